#pragma once

// The real sorvel-server for client tests, started with a seed (--dev --seed FILE): accounts
// whose articles carry prepared content (no conversion runs) and annotations, so a test finds
// the library it needs on the real server and signs in to it.
//
//     ServerSeed seed;
//     ServerSeed::Account& ana = seed.account(QStringLiteral("ana@example.org"));
//     ana.article(someArticle.toJson(), {.content = blocks, .pdf = "%PDF-1.4 …"});
//     SeededServer server(seed);
//     QVERIFY2(server.start(), qPrintable(server.log()));
//     auto client = server.client(QStringLiteral("ana@example.org"));
//
// A test class starts one server in initTestCase and gives each test its own account: article
// ids are unique across the server, so each account's ids are made from its e-mail and a short
// name (seedArticleId). Pools of accounts with the same library serve tests that each need a
// fresh copy of it (take()).

#include "data/auth_api.h"
#include "support/server_process.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class ApiClient;

// The password of every seeded account unless one is given.
inline const QString kSeedPassword = QStringLiteral("seeded account password");

// The article id (32 hexadecimal digits, as the server makes them) of `name` in an account.
[[nodiscard]] QString seedArticleId(const QString& email, const QString& name);

// What an article's folder holds besides its record; absent parts take the server's defaults
// (no blocks, a small placeholder PDF, no cover, no pictures).
struct SeedFiles {
    std::optional<QJsonObject> content;
    QByteArray pdf;
    QByteArray cover;
    QMap<QString, QByteArray> assets;
};

class ServerSeed {
public:
    struct Account {
        QString email;
        QString name;
        QString password = kSeedPassword;
        QString locale = QStringLiteral("en");
        bool termsAccepted = true;
        QJsonArray articles;
        QJsonArray annotations;

        // The id of the short name `name` in this account.
        [[nodiscard]] QString id(const QString& name) const { return seedArticleId(email, name); }
        // An article given as the record the server lists (Article::toJson()); its "id" is a
        // short name, turned into this account's id. Status "ready" is stored as converted.
        Account& article(QJsonObject record, const SeedFiles& files = {});
        // An annotation record (its JSON as the client sends it) of one kind.
        Account& annotation(const QString& kind, QJsonObject record);
    };

    // Adds an account (its name defaults to the e-mail's local part).
    Account& account(const QString& email);
    // Adds `count` accounts made alike by `fill`, handed out one by one by
    // SeededServer::take(pool).
    void pool(const QString& pool, int count, const std::function<void(Account&)>& fill);

    [[nodiscard]] QByteArray toJson() const;
    [[nodiscard]] const Account* find(const QString& email) const;
    [[nodiscard]] QStringList poolMembers(const QString& pool) const { return m_pools.value(pool); }

private:
    std::deque<Account> m_accounts;
    QHash<QString, QStringList> m_pools;
};

class SeededServer {
public:
    // `settings` go into the data folder's settings.json; by default conversion is paused, so a
    // seeded "queued" article stays queued and a reconverted one waits.
    // `dataDir` is the server's data folder (default: a temporary one, removed at the end).
    // (Made here, in the test's own code, so that the process is the server its build made.)
    explicit SeededServer(ServerSeed seed,
                          const QJsonObject& settings = {{QStringLiteral("conversion_workers"), 0}},
                          const QStringList& extraArgs = {}, const QString& dataDir = {})
        : m_seed(std::move(seed)),
          m_process(std::make_unique<ServerProcess>(
              QStringList{QStringLiteral("--dev"), QStringLiteral("--seed"),
                          m_dir.filePath(QStringLiteral("seed.json"))} +
                  extraArgs,
              dataDir)) {
        prepare(settings);
    }

    bool start(int timeoutMs = 15000);
    [[nodiscard]] QString log() const { return m_process->log(); }
    [[nodiscard]] QUrl baseUrl() const { return m_process->baseUrl(); }
    ServerProcess& process() { return *m_process; }
    [[nodiscard]] const ServerSeed& seed() const { return m_seed; }

    // The next unused account of a pool; fails the test when the pool is used up.
    [[nodiscard]] const ServerSeed::Account& take(const QString& pool);
    [[nodiscard]] const ServerSeed::Account& account(const QString& email) const;

    // Signs in through the account interface: a fresh session of its own.
    [[nodiscard]] AuthTokens signIn(const QString& email) const;
    // A client of the server itself, signed in as the account (for looking at, or changing,
    // what the server holds behind the back of the client under test).
    [[nodiscard]] std::shared_ptr<ApiClient> client(const QString& email) const;

private:
    void prepare(const QJsonObject& settings);

    ServerSeed m_seed;
    QTemporaryDir m_dir;
    std::unique_ptr<ServerProcess> m_process;
    QHash<QString, int> m_taken;
};
