// A library shown while the server converts an uploaded PDF: the article is followed with light
// state requests and downloaded as soon as the server is done, not at the next periodic sync;
// once nothing is being worked on, nothing more is asked.
#include "data/api_client.h"
#include "data/auth_api.h"
#include "data/local_store.h"
#include "state/article_follower.h"
#include "state/library_controller.h"
#include "support/await.h"
#include "support/library_tap.h"
#include "support/server_process.h"
#include "support/test_paths.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace {

// A library shown on a device: its own folder and controller, the server behind a tap that counts
// the requests; the periodic pass is far too rare to explain a quick arrival.
struct ShownLibrary {
    LibraryTap tap;
    QTemporaryDir dir;
    LocalStore store{dir.path() + QStringLiteral("/library")};
    LibraryController controller;

    ShownLibrary(const QUrl& server, const QString& token)
        : tap(server), controller(tap.client(token), &store) {
        await(controller.init());
        controller.setAutoSyncInterval(600s);
    }
    ~ShownLibrary() {
        controller.stopAutoSync();
        while (controller.runningSync())
            await(controller.runningSync()->waitFor(30s));
    }
};

} // namespace

class TestArticleFollower : public QObject {
    Q_OBJECT

    std::unique_ptr<ServerProcess> m_server;
    QString m_token;

private Q_SLOTS:
    void initTestCase() {
        m_server = std::make_unique<ServerProcess>(QStringList{QStringLiteral("--dev")});
        QVERIFY2(m_server->start(), qPrintable(m_server->log()));
        AuthApi auth(m_server->baseUrl());
        const QString password = QStringLiteral("a long enough password");
        await(auth.registerAccount(QStringLiteral("follow@example.org"), QStringLiteral("F"),
                                   password));
        m_token = await(auth.login(QStringLiteral("follow@example.org"), password)).accessToken;
        QVERIFY(!m_token.isEmpty());
    }
    void cleanupTestCase() { m_server.reset(); }

    void aConvertedUploadArrivesBeforeThePeriodicSync() {
        ShownLibrary shown(m_server->baseUrl(), m_token);
        LibraryTap& tap = shown.tap;
        LocalStore& store = shown.store;
        LibraryController& controller = shown.controller;
        const QString pdf = testpaths::sharedTestData() + QStringLiteral("/pdfs/zoo-design.pdf");
        QVERIFY(await(controller.importFiles({{pdf, QStringLiteral("zoo-design.pdf")}})).isEmpty());
        controller.startAutoSync();
        QTRY_COMPARE_WITH_TIMEOUT(controller.articles().size(), size_t(1), 20000);
        const QString id = controller.articles().front()->meta.id;
        const auto downloaded = [&] {
            const LocalArticlePtr article = controller.byId(id);
            return article && article->meta.status == ArticleStatus::ready &&
                   article->downloadedConvertedAt && QFileInfo::exists(store.contentFile(id));
        };
        QTRY_VERIFY_WITH_TIMEOUT(downloaded(), 60000);
        QVERIFY(tap.count("GET", "/articles/status") >= 1);
        // Nothing is worked on any more: nothing more is asked.
        QTRY_VERIFY(!controller.follower()->isFollowing());
        const int asked = tap.count("GET", "/articles/status");
        QTest::qWait(3000);
        QCOMPARE(tap.count("GET", "/articles/status"), asked);
    }

    // A server that does not answer is asked less and less often.
    void failuresSlowTheRequestsDown() {
        ShownLibrary shown(m_server->baseUrl(), m_token);
        LibraryController& controller = shown.controller;
        auto local = std::make_shared<LocalArticle>();
        local->meta.id = QStringLiteral("0123456789abcdef0123456789abcdef");
        local->meta.filename = QStringLiteral("x.pdf");
        local->meta.status = ArticleStatus::converting;
        controller.library().articles.insert(local->meta.id, local);
        controller.follower()->setPace({100ms, 60s, 1s, 800ms});
        shown.tap.fail("GET", "/articles", 503);
        controller.startAutoSync();
        QTRY_VERIFY(controller.follower()->currentWait() >= 400ms);
        QVERIFY(controller.follower()->currentWait() <= 800ms);
    }
};

QTEST_GUILESS_MAIN(TestArticleFollower)
#include "tst_article_follower.moc"
