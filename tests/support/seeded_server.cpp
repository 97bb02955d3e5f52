/*
 * Turns a test's seed into the JSON file the server starts from and gives tests the seeded
 * accounts. ServerSeed gathers accounts, their articles and annotations, and which accounts belong
 * to which pool. The SeededServer constructor calls prepare(), which writes seed.json (and
 * settings.json) before start() launches the process. After that, take() hands out pool accounts
 * in order, and signIn()/client() log in with an account's stored password.
 */
#include "support/seeded_server.h"

#include "data/api_client.h"
#include "support/await.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>

#include <stdexcept>

namespace {

// A seeded file travels inside the JSON as its bytes in base64, under the key "base64".
QJsonObject seedFileEntry(const QByteArray& bytes) {
    return QJsonObject{{QStringLiteral("base64"), QString::fromLatin1(bytes.toBase64())}};
}

// A failed open or a short write ends the whole test run through qFatal, since the server would
// start from a partial seed.
void seedWrite(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

} // namespace

// MD5 of "email/name" as hex gives the 32 digits. The same short name in two accounts yields two
// different ids, and the same pair always yields the same id.
QString seedArticleId(const QString& email, const QString& name) {
    return QString::fromLatin1(QCryptographicHash::hash((email + QLatin1Char('/') + name).toUtf8(),
                                                        QCryptographicHash::Md5)
                                   .toHex());
}

// The record is taken by value, so replacing the short-name "id" leaves the caller's object
// untouched. Parts left empty are not written at all, so the server's defaults apply.
ServerSeed::Account& ServerSeed::Account::article(QJsonObject record, const SeedFiles& files) {
    const QString name = record.value(QStringLiteral("id")).toString();
    record.insert(QStringLiteral("id"), id(name));
    if (files.content)
        record.insert(QStringLiteral("content"), *files.content);
    if (!files.pdf.isEmpty())
        record.insert(QStringLiteral("pdf"), seedFileEntry(files.pdf));
    if (!files.cover.isEmpty())
        record.insert(QStringLiteral("cover"), seedFileEntry(files.cover));
    if (!files.assets.isEmpty()) {
        QJsonObject assets;
        for (auto it = files.assets.begin(); it != files.assets.end(); ++it)
            assets.insert(it.key(), seedFileEntry(it.value()));
        record.insert(QStringLiteral("assets"), assets);
    }
    articles.append(record);
    return *this;
}

ServerSeed::Account& ServerSeed::Account::annotation(const QString& kind, QJsonObject record) {
    record.insert(QStringLiteral("kind"), kind);
    annotations.append(record);
    return *this;
}

ServerSeed::Account& ServerSeed::account(const QString& email) {
    Account& added = m_accounts.emplace_back();
    added.email = email;
    added.name = email.section(QLatin1Char('@'), 0, 0);
    return added;
}

// Numbering starts at the pool's current size, so pool("p", 2) followed by pool("p", 1) makes p-0,
// p-1 and p-2.
void ServerSeed::pool(const QString& pool, int count, const std::function<void(Account&)>& fill) {
    QStringList& members = m_pools[pool];
    for (int i = 0; i < count; ++i) {
        const QString email =
            QStringLiteral("%1-%2@seed.example.org").arg(pool).arg(members.size());
        fill(account(email));
        members.append(email);
    }
}

QByteArray ServerSeed::toJson() const {
    QJsonArray accounts;
    for (const Account& account : m_accounts) {
        QJsonObject json{{QStringLiteral("email"), account.email},
                         {QStringLiteral("name"), account.name},
                         {QStringLiteral("password"), account.password},
                         {QStringLiteral("locale"), account.locale},
                         {QStringLiteral("terms_accepted"), account.termsAccepted},
                         {QStringLiteral("articles"), account.articles},
                         {QStringLiteral("annotations"), account.annotations}};
        accounts.append(json);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("accounts"), accounts}})
        .toJson(QJsonDocument::Compact);
}

// A linear search; nullptr when no account has that e-mail.
const ServerSeed::Account* ServerSeed::find(const QString& email) const {
    for (const Account& account : m_accounts) {
        if (account.email == email)
            return &account;
    }
    return nullptr;
}

// settings.json is written only for non-empty settings, so passing {} leaves the server's own
// defaults.
void SeededServer::prepare(const QJsonObject& settings) {
    seedWrite(m_dir.filePath(QStringLiteral("seed.json")), m_seed.toJson());
    if (!settings.isEmpty())
        seedWrite(m_process->dataDir() + QStringLiteral("/settings.json"),
                  QJsonDocument(settings).toJson());
}

bool SeededServer::start(int timeoutMs) {
    return m_process->start(timeoutMs);
}

// The counter goes up before the check. With a pool of two accounts, the third take() reads index
// 2 and stops the run.
const ServerSeed::Account& SeededServer::take(const QString& pool) {
    const QStringList members = m_seed.poolMembers(pool);
    const int next = m_taken[pool]++;
    if (next >= members.size())
        qFatal("the seed's pool \"%s\" has only %d accounts: give it more", qPrintable(pool),
               int(members.size()));
    return account(members.at(next));
}

const ServerSeed::Account& SeededServer::account(const QString& email) const {
    const ServerSeed::Account* found = m_seed.find(email);
    if (!found)
        qFatal("no seeded account %s", qPrintable(email));
    return *found;
}

AuthTokens SeededServer::signIn(const QString& email) const {
    AuthApi auth(baseUrl());
    return await(auth.login(email, account(email).password));
}

// Every call signs in afresh, so each client has its own session, with 10-second limits.
std::shared_ptr<ApiClient> SeededServer::client(const QString& email) const {
    ApiClientLimits limits;
    limits.json = std::chrono::seconds(10);
    limits.transfer = std::chrono::seconds(10);
    limits.copy = std::chrono::seconds(10);
    return std::make_shared<ApiClient>(baseUrl(), signIn(email).accessToken, limits);
}
