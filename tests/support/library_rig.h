#pragma once

#include "data/local_store.h"
#include "l10n/locale_controller.h"
#include "state/library_controller.h"
#include "state/settings.h"
#include "support/await.h"
#include "support/fake_library_server.h"
#include "support/library_tap.h"
#include "support/memory_secure_store.h"
#include "support/seeded_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <optional>

// Where a rig's library lives: the real sorvel-server (behind a LibraryTap that records the
// requests and makes them fail on demand), or the in-memory stand-in for what the real server
// cannot be made to hold on demand (translations).
enum class RigServer { real, fake };

// A signed-in library for screen tests: a library controller over a library server, a store in
// a temporary folder, the settings and the language the window gets (English).
//
// The real server is started once per test binary, by the first rig, with a pool of empty
// accounts; each rig signs in to one of its own. Tests name their articles "a", "b"…: id("a")
// is the article's id on the server (32 hexadecimal digits, as the server makes them), and
// add() puts the article on the server too (POST /dev/articles), so a sync pass keeps it.
struct LibraryRig {
    // Rigs made in one test binary, at most.
    static constexpr int kAccounts = 400;

    RigServer kind;
    QTemporaryDir dir;
    const ServerSeed::Account* account = nullptr; // real server only
    QString token;
    std::unique_ptr<LibraryTap> tap;
    LibraryTap& server;
    LocalStore store{dir.path() + QStringLiteral("/library")};
    QSettings prefs{dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat};
    MemorySecureStore secure;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<LocaleController> locale;
    std::unique_ptr<LibraryController> controller;

    explicit LibraryRig(RigServer kind = RigServer::real)
        : kind(kind), tap(makeTap(kind, account, token)), server(*tap) {
        settings = await(AppSettings::load(&prefs, &secure));
        settings->setAppLocale(QStringLiteral("en"));
        locale = std::make_unique<LocaleController>(settings.get());
        controller = std::make_unique<LibraryController>(server.client(token), &store);
        await(controller->init());
    }
    ~LibraryRig() { finishSync(); }

    // The real server all rigs of the test binary share.
    static SeededServer& realServer() {
        static SeededServer* shared = nullptr;
        static QTemporaryDir* data = nullptr;
        if (!shared) {
            // Its data in memory where the system offers a folder there: every article added
            // is a database commit, and the disk's flushes would cost more than the tests.
            if (QFileInfo(QStringLiteral("/dev/shm")).isWritable())
                data = new QTemporaryDir(QStringLiteral("/dev/shm/sorvel-rig-XXXXXX"));
            ServerSeed seed;
            seed.pool(QStringLiteral("rig"), kAccounts, [](ServerSeed::Account&) {});
            // Searches never leave the machine: the search services are a closed local port.
            const QString nowhere = QStringLiteral("http://127.0.0.1:9");
            shared = new SeededServer(std::move(seed),
                                      {{QStringLiteral("conversion_workers"), 0},
                                       {QStringLiteral("openalex_base_url"), nowhere},
                                       {QStringLiteral("arxiv_base_url"), nowhere},
                                       {QStringLiteral("crossref_base_url"), nowhere},
                                       {QStringLiteral("semanticscholar_base_url"), nowhere}},
                                      {}, data && data->isValid() ? data->path() : QString());
            if (!shared->start())
                qFatal("the library server did not start: %s", qPrintable(shared->log()));
            // Stopped with the application, while Qt can still wait for the process.
            qAddPostRoutine([] {
                delete shared;
                shared = nullptr;
                delete data;
                data = nullptr;
            });
        }
        return *shared;
    }

    // The stand-in server of a rig made with RigServer::fake.
    FakeLibraryServer& fake() {
        if (kind != RigServer::fake)
            qFatal("this rig runs on the real server");
        return static_cast<FakeLibraryServer&>(server);
    }

    // The article id of a short name.
    [[nodiscard]] QString id(const QString& name) const {
        return account ? account->id(name) : name;
    }
    [[nodiscard]] QStringList ids(const QStringList& names) const {
        QStringList out;
        for (const QString& name : names)
            out << id(name);
        return out;
    }

    // Waits until no pass runs.
    void finishSync() {
        using namespace std::chrono_literals;
        while (controller && controller->runningSync())
            await(controller->runningSync()->waitFor(10s));
    }

    // An article named `name` (see id()) with a title, older than the ones added before it:
    // the shelf (newest first) shows them in the order they were added.
    static Article article(const QString& name, const QString& title,
                           ArticleStatus status = ArticleStatus::ready,
                           std::optional<QString> error = std::nullopt) {
        Article meta;
        meta.id = name;
        meta.filename = name + QStringLiteral(".pdf");
        meta.title = title;
        meta.status = status;
        meta.error = std::move(error);
        return meta;
    }
    LocalArticlePtr add(const QString& name, const QString& title, bool downloaded = true,
                        ArticleStatus status = ArticleStatus::ready,
                        std::optional<QString> error = std::nullopt) {
        return add(article(name, title, status, std::move(error)), downloaded);
    }
    // `meta` as article() makes it, perhaps with more of the record filled in (its title,
    // file name, state, error and bibliographic data reach the server).
    LocalArticlePtr add(Article meta, bool downloaded = true) {
        auto local = std::make_shared<LocalArticle>();
        meta.createdAt = 1000 - qint64(controller->library().articles.size());
        if (kind == RigServer::fake) {
            local->meta = meta;
            fake().putArticle(meta);
        } else {
            local->meta = addOnServer(meta);
        }
        if (downloaded)
            local->downloadedConvertedAt = 1;
        controller->library().articles.insert(local->meta.id, local);
        return local;
    }

    // Asks the real server directly (not through the tap), signed in as the rig's account, as
    // another device of the account would; answers the JSON of a 2xx answer.
    QJsonDocument request(const std::string& method, const std::string& path,
                          const QJsonObject& body = {}) {
        if (!account)
            qFatal("this rig runs on the stand-in server");
        const QUrl base = realServer().baseUrl();
        httplib::Client client(base.host().toStdString(), base.port());
        httplib::Request sent;
        sent.method = method;
        sent.path = path;
        sent.headers.emplace("Authorization", "Bearer " + token.toStdString());
        sent.body = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
        sent.set_header("Content-Type", "application/json");
        const httplib::Result result = client.send(sent);
        if (!result || result->status / 100 != 2)
            qFatal("%s %s: %d %s\n%s", method.c_str(), path.c_str(), result ? result->status : 0,
                   result ? result->body.c_str() : "no answer",
                   qPrintable(realServer().log().right(2000)));
        return QJsonDocument::fromJson(QByteArray::fromStdString(result->body));
    }

    // Puts a file at a path, creating its folder.
    static void write(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }

    // Puts an article (as article() makes it) on the real server only, not in the library;
    // answers it as the server lists it. Ready ones count as converted at 1, the conversion a
    // downloaded article holds.
    Article addOnServer(const Article& meta) {
        const QJsonObject given = meta.toJson();
        QJsonObject record{{QStringLiteral("id"), id(meta.id)}};
        for (const char* key : {"filename", "title", "status", "error", "csl", "created_at"}) {
            const QString name = QString::fromLatin1(key);
            if (given.contains(name) && !given.value(name).isNull())
                record.insert(name, given.value(name));
        }
        if (meta.status == ArticleStatus::ready)
            record.insert(QStringLiteral("converted_at"), 1);
        const QJsonArray added =
            request("POST", "/dev/articles",
                    QJsonObject{{QStringLiteral("articles"), QJsonArray{record}}})
                .array();
        return Article::fromJson(added.first().toObject());
    }

private:
    static std::unique_ptr<LibraryTap> makeTap(RigServer kind, const ServerSeed::Account*& account,
                                               QString& token) {
        if (kind == RigServer::fake) {
            token = QStringLiteral("tok");
            return std::make_unique<FakeLibraryServer>();
        }
        SeededServer& real = realServer();
        account = &real.take(QStringLiteral("rig"));
        token = real.signIn(account->email).accessToken;
        return std::make_unique<LibraryTap>(real.baseUrl());
    }
};
