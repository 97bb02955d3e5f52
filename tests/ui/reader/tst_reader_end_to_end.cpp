// The reader over a library synced with a real sorvel-server: a shared PDF is imported,
// converted by the server, downloaded, opened, scrolled by hand and closed; the progress
// reaches the server.
#include "data/api_client.h"
#include "data/auth_api.h"
#include "data/local_store.h"
#include "l10n/locale_controller.h"
#include "reader/article_view.h"
#include "reader/picture_loader.h"
#include "reader/reader_screen.h"
#include "shell/screen_context.h"
#include "state/library_controller.h"
#include "state/settings.h"
#include "support/await.h"
#include "support/memory_secure_store.h"
#include "support/server_process.h"
#include "theme/motion.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "theme/theme_scope.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

class TestReaderEndToEnd : public QObject {
    Q_OBJECT

    std::unique_ptr<ServerProcess> m_server;
    QString m_token;

private Q_SLOTS:
    void initTestCase() {
#ifndef SORVEL_SERVER_BIN
        QSKIP("the reference server is not built");
#endif
        loadSorvelFonts();
        setMotionEnabled(false);
        m_server = std::make_unique<ServerProcess>(QStringList{QStringLiteral("--dev")});
        QVERIFY2(m_server->start(), qPrintable(m_server->log()));
        AuthApi auth(m_server->baseUrl());
        await(auth.registerAccount(QStringLiteral("reader@example.org"), QStringLiteral("Reader"),
                                   QStringLiteral("a long enough password")));
        m_token = await(auth.login(QStringLiteral("reader@example.org"),
                                   QStringLiteral("a long enough password")))
                      .accessToken;
        QVERIFY(!m_token.isEmpty());
    }
    void cleanupTestCase() {
        m_server.reset();
    }

    void importConvertOpenScrollClose() {
        QTemporaryDir dir;
        LocalStore store(dir.path() + QStringLiteral("/library"));
        QSettings prefs(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        MemorySecureStore secure;
        auto settings = await(AppSettings::load(&prefs, &secure));
        settings->setAppLocale(QStringLiteral("en"));
        LocaleController locale(settings.get());
        auto api = std::make_shared<ApiClient>(m_server->baseUrl(), m_token);
        LibraryController library(api, &store);
        await(library.init());

        const QString pdf = QStringLiteral(SORVEL_SHARED_TESTDATA "/pdfs/MVT_Rnews.pdf");
        QVERIFY(await(library.importFiles({{pdf, QStringLiteral("mvt.pdf")}})).isEmpty());
        await(library.sync().wait());
        QCOMPARE(library.library().articles.size(), 1);
        const QString id = (*library.library().articles.begin())->meta.id;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 90000) {
            await(library.sync().wait());
            const LocalArticlePtr article = library.byId(id);
            QVERIFY(article && article->meta.status != ArticleStatus::error);
            if (article->downloadedConvertedAt && QFileInfo::exists(store.contentFile(id)))
                break;
            QTest::qWait(300);
        }
        QVERIFY2(library.byId(id)->downloadedConvertedAt, qPrintable(m_server->log()));

        QWidget window;
        ThemeScope::install(&window, SorvelPalette::light());
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        ScreenContext context;
        context.library = &library;
        context.settings = settings.get();
        context.locale = &locale;
        QPointer<ReaderScreen> reader = new ReaderScreen(context, id, std::nullopt, &window);
        layout->addWidget(reader);
        window.resize(1000, 760);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(reader->isLoaded());
        QVERIFY(reader->view()->blockCount() > 10);
        QVERIFY(library.library().openInReader.contains(id));

        // Scrolling by hand: the wheel, twenty notches.
        ArticleView* view = reader->view();
        for (int i = 0; i < 20; ++i) {
            QWheelEvent wheel(QPointF(200, 200), view->viewport()->mapToGlobal(QPointF(200, 200)),
                              QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(view->viewport(), &wheel);
            QTest::qWait(5);
        }
        QVERIFY(reader->userScrolled());
        QTRY_VERIFY(reader->pendingProgress());
        const Progress pending = *reader->pendingProgress();
        QVERIFY(pending.blockIndex > 0 || pending.charOffset > 0);
        QVERIFY(pending.percent > 0);

        // Closing saves the position and ends the reading session, whose sync carries it.
        delete reader.data();
        QTRY_VERIFY(!library.library().openInReader.contains(id));
        QTRY_VERIFY(library.byId(id)->progress);
        while (library.runningSync())
            await(library.runningSync()->wait());
        await(library.sync().wait());
        const Article onServer = await(api->getArticle(id));
        QVERIFY(onServer.progress);
        QCOMPARE(onServer.progress->blockIndex, pending.blockIndex);
        QCOMPARE(onServer.progress->charOffset, pending.charOffset);
        PictureLoader::instance()->waitForIdle();
    }
};

QTEST_MAIN(TestReaderEndToEnd)
#include "tst_reader_end_to_end.moc"
