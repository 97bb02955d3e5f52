#pragma once

#include "data/local_store.h"
#include "l10n/locale_controller.h"
#include "state/library_controller.h"
#include "state/settings.h"
#include "support/await.h"
#include "support/fake_library_server.h"
#include "support/memory_secure_store.h"
#include "support/seeded_server.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <optional>

// A signed-in library for screen tests: a library controller, a store in a temporary folder,
// the settings and the language the window gets (English).
//
// By default it runs over the fake library server, and articles added here are put on it too,
// so a sync pass keeps them. Over the real server (a seeded account, through a tap that records
// and shapes the traffic) the server's articles are the account's seeded ones (seed()), and
// add() puts the same article into the local library under the account's id for the name (id()).
struct LibraryRig {
    QTemporaryDir dir;
    std::optional<ServerSeed::Account> account;
    std::unique_ptr<LibraryTap> tap;
    LibraryTap& server;
    LocalStore store{dir.path() + QStringLiteral("/library")};
    QSettings prefs{dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat};
    MemorySecureStore secure;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<LocaleController> locale;
    std::unique_ptr<LibraryController> controller;

    LibraryRig() : tap(std::make_unique<FakeLibraryServer>()), server(*tap) {
        start(QStringLiteral("tok"));
    }
    LibraryRig(SeededServer& real, const QString& email)
        : account(real.account(email)), tap(std::make_unique<LibraryTap>(real.baseUrl())),
          server(*tap) {
        const AuthTokens tokens = real.signIn(email);
        start(tokens.accessToken);
        await(settings->setServer(server.baseUrl(), tokens.accessToken, tokens.refreshToken));
    }
    ~LibraryRig() { finishSync(); }

    void start(const QString& token) {
        settings = await(AppSettings::load(&prefs, &secure));
        settings->setAppLocale(QStringLiteral("en"));
        locale = std::make_unique<LocaleController>(settings.get());
        controller = std::make_unique<LibraryController>(server.client(token), &store);
        await(controller->init());
    }

    // Waits until no pass runs.
    void finishSync() {
        using namespace std::chrono_literals;
        while (controller && controller->runningSync())
            await(controller->runningSync()->waitFor(10s));
    }

    // The article id of a name: the name itself on the fake server, the account's id for it on
    // the real one.
    [[nodiscard]] QString id(const QString& name) const {
        return account ? account->id(name) : name;
    }

    // The record add() makes, for seeding the same article into an account of the real server
    // (`order` as add()'s: the number of articles added before it).
    static Article record(const QString& id, const QString& name, const QString& title, int order,
                          ArticleStatus status = ArticleStatus::ready,
                          std::optional<QString> error = std::nullopt) {
        Article meta;
        meta.id = id;
        meta.filename = name + QStringLiteral(".pdf");
        meta.title = title;
        meta.status = status;
        meta.error = std::move(error);
        meta.createdAt = 1000 - qint64(order);
        return meta;
    }
    static void seed(ServerSeed::Account& account, const QString& name, const QString& title,
                     ArticleStatus status = ArticleStatus::ready,
                     std::optional<QString> error = std::nullopt) {
        Article meta = record(name, name, title, int(account.articles.size()), status, error);
        if (status == ArticleStatus::ready)
            meta.convertedAt = 1;
        account.article(meta.toJson());
    }

    // An article, older than the ones added before it: the shelf (newest first) shows them in the
    // order they were added.
    LocalArticlePtr add(const QString& name, const QString& title, bool downloaded = true,
                        ArticleStatus status = ArticleStatus::ready,
                        std::optional<QString> error = std::nullopt) {
        auto local = std::make_shared<LocalArticle>();
        local->meta = record(id(name), name, title, int(controller->library().articles.size()),
                             status, std::move(error));
        if (downloaded)
            local->downloadedConvertedAt = 1;
        controller->library().articles.insert(local->meta.id, local);
        if (!account)
            static_cast<FakeLibraryServer&>(server).putArticle(local->meta);
        return local;
    }

    // Puts a file at a path, creating its folder.
    static void write(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }
};
