// A synchronisation pass over HTTPS, the way a library server is reached in real use: the real
// sorvel-server behind nginx, with a certificate made for the run and trusted by the client as
// a site's own authority is (beside the system's authorities, nothing ignored).
#include "data/api_client.h"
#include "data/local_store.h"
#include "data/sync_service.h"
#include "support/await.h"
#include "support/seeded_server.h"
#include "support/tls_proxy.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int kHttpsArticles = 12;
const QString kHttpsReader = QStringLiteral("reader@example.org");
const QString kHttpsRenewed = QStringLiteral("renewed@example.org");
const QStringList kHttpsPictures = {QStringLiteral("fig1.png"), QStringLiteral("large.png")};

// Bytes that differ per article and per file, so a file swapped with another one is noticed.
QByteArray httpsBytes(const QString& name, int article, qsizetype size) {
    QByteArray bytes;
    bytes.reserve(size);
    const QByteArray seed = name.toUtf8() + QByteArray::number(article);
    while (bytes.size() < size)
        bytes += seed + QByteArray::number(bytes.size());
    bytes.truncate(size);
    return bytes;
}

SeedFiles httpsFiles(int i) {
    SeedFiles files;
    QJsonArray blocks;
    blocks.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("paragraph")},
                              {QStringLiteral("text"), QStringLiteral("article %1").arg(i)}});
    for (const QString& picture : kHttpsPictures)
        blocks.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("figure")},
                                  {QStringLiteral("image"), picture}});
    files.content = QJsonObject{{QStringLiteral("blocks"), blocks}};
    // A large picture takes many TLS records and frames of a stream.
    files.assets.insert(kHttpsPictures[0], httpsBytes(kHttpsPictures[0], i, 3000));
    files.assets.insert(kHttpsPictures[1], httpsBytes(kHttpsPictures[1], i, 1500 * 1024 + i));
    files.cover = httpsBytes(QStringLiteral("cover"), i, 20000);
    files.pdf = "%PDF-1.4\n" + httpsBytes(QStringLiteral("pdf"), i, 200000);
    return files;
}

void httpsFill(ServerSeed::Account& account) {
    for (int i = 0; i < kHttpsArticles; ++i) {
        Article article;
        article.id = QStringLiteral("a%1").arg(i);
        article.filename = article.id + QStringLiteral(".pdf");
        article.status = ArticleStatus::ready;
        article.createdAt = 1700000000000 - i;
        article.convertedAt = 100;
        article.coverAt = 5;
        const QJsonObject record = article.toJson();
        account.article(record, httpsFiles(i));
    }
}

QByteArray httpsRead(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Files of a download still under way (".part" files, ".partial" folders).
QStringList httpsLeftovers(const QString& root) {
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(QLatin1String(".part")) || path.endsWith(QLatin1String(".partial")))
            found.append(path);
    }
    return found;
}

// A fresh library of its own, synced with the server behind the proxy.
struct HttpsDevice {
    QTemporaryDir dir;
    LocalStore store{dir.path() + QStringLiteral("/library")};
    std::shared_ptr<ApiClient> api;
    SyncService service;
    std::shared_ptr<LocalLibrary> library = std::make_shared<LocalLibrary>();

    HttpsDevice(const QUrl& base, const QString& token)
        : api(std::make_shared<ApiClient>(base, token)), service(api, &store) {}
    SyncOutcome pass() { return await(service.sync(library, {})); }
};

} // namespace

class TestSyncHttps : public QObject {
    Q_OBJECT

    std::unique_ptr<SeededServer> m_server;
    std::unique_ptr<TlsProxy> m_proxy;

    // Every article of the account on disk, each file as the server holds it.
    void verifyDownloaded(const ServerSeed::Account& account, const LocalStore& store,
                          const LocalLibrary& library) {
        QCOMPARE(library.articles.size(), kHttpsArticles);
        for (int i = 0; i < kHttpsArticles; ++i) {
            const QString id = account.id(QStringLiteral("a%1").arg(i));
            const LocalArticlePtr article = library.articles.value(id);
            QVERIFY2(article && article->isDownloaded(), qPrintable(id));
            QCOMPARE(article->downloadedCoverAt, std::optional<qint64>(5));
            const SeedFiles files = httpsFiles(i);
            QCOMPARE(QJsonDocument::fromJson(httpsRead(store.contentFile(id))).object(),
                     *files.content);
            for (const QString& picture : kHttpsPictures)
                QVERIFY2(httpsRead(store.assetFile(id, picture)) == files.assets.value(picture),
                         qPrintable(id + QLatin1Char('/') + picture));
            QVERIFY(httpsRead(store.coverFile(id)) == files.cover);
            QVERIFY(httpsRead(store.pdfFile(id)) == files.pdf);
        }
        QCOMPARE(httpsLeftovers(store.root()), QStringList());
    }

private Q_SLOTS:
    void initTestCase() {
        if (!TlsProxy::available())
            QSKIP("nginx or openssl is not installed (scripts/deps.sh installs them)");
        ServerSeed seed;
        httpsFill(seed.account(kHttpsReader));
        httpsFill(seed.account(kHttpsRenewed));
        m_server = std::make_unique<SeededServer>(std::move(seed));
        QVERIFY2(m_server->start(), qPrintable(m_server->log()));
        m_proxy = std::make_unique<TlsProxy>(m_server->process().port());
        QVERIFY2(m_proxy->start(), qPrintable(m_proxy->log()));
    }
    void cleanupTestCase() {
        m_proxy.reset();
        m_server.reset();
    }

    // Runs first: until the run's authority is trusted, its certificate is refused and the
    // pass writes nothing.
    void unknownAuthorityIsRefused() {
        HttpsDevice device(m_proxy->baseUrl(), m_server->signIn(kHttpsReader).accessToken);
        QCOMPARE(device.pass(), SyncOutcome::offline);
        QVERIFY(device.library->articles.isEmpty());
        const QString articles = device.store.articlesDir();
        QVERIFY(!QFileInfo::exists(articles) ||
                QDir(articles).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
    }

    void firstPassDownloadsEverything() {
        m_proxy->trustInApplication();
        HttpsDevice device(m_proxy->baseUrl(), m_server->signIn(kHttpsReader).accessToken);
        const ServerSeed::Account& account = m_server->account(kHttpsReader);
        QCOMPARE(device.pass(), SyncOutcome::ok);
        verifyDownloaded(account, device.store, *device.library);

        // What was written is what a restart reads.
        LocalStore reopened(device.store.root());
        const LocalLibrary reloaded = await(reopened.load());
        verifyDownloaded(account, device.store, reloaded);

        // A second pass has nothing to fetch and keeps everything.
        QCOMPARE(device.pass(), SyncOutcome::ok);
        verifyDownloaded(account, device.store, *device.library);
    }

    // A session refused midway is renewed once and every request, downloads included, is made
    // again with the new token over the same connections.
    void refusedSessionIsRenewed() {
        m_proxy->trustInApplication();
        HttpsDevice device(m_proxy->baseUrl(), QStringLiteral("expired"));
        const QString token = m_server->signIn(kHttpsRenewed).accessToken;
        int renewals = 0;
        ApiClient* client = device.api.get();
        device.api->onUnauthorized = [client, token, &renewals]() -> QCoro::Task<bool> {
            ++renewals;
            client->setToken(token);
            co_return true;
        };
        QCOMPARE(device.pass(), SyncOutcome::ok);
        QVERIFY(renewals >= 1);
        verifyDownloaded(m_server->account(kHttpsRenewed), device.store, *device.library);
    }
};

QTEST_GUILESS_MAIN(TestSyncHttps)
#include "tst_sync_https.moc"
