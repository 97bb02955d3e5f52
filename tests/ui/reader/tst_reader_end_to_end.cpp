// The reader over a library synced with a real sorvel-server: a shared PDF is imported,
// converted by the server, downloaded, opened, marked, scrolled by hand and closed; the progress,
// the highlight and the excerpt reach the server and a second device.
#include "data/api_client.h"
#include "data/auth_api.h"
#include "data/local_store.h"
#include "l10n/locale_controller.h"
#include "reader/article_view.h"
#include "reader/picture_loader.h"
#include "reader/reader_screen.h"
#include "shell/screen_context.h"
#include "state/annotations_controller.h"
#include "state/library_controller.h"
#include "state/settings.h"
#include "support/await.h"
#include "support/memory_secure_store.h"
#include "support/server_process.h"
#include "support/test_paths.h"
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

// Runs one full round trip against a single server process that is shared by the test case, and
// stores the account's bearer token so that both simulated devices sign in as the same account.
class TestReaderEndToEnd : public QObject {
    Q_OBJECT

    std::unique_ptr<ServerProcess> m_server;
    // The access token from the login in initTestCase; both ApiClients use it, so the second
    // device sees the same library.
    QString m_token;

private Q_SLOTS:
    void initTestCase() {
#ifndef SORVEL_SERVER_FROM_TESTS
        // Without the server built into the test tree, the whole test case is skipped before any
        // server is started.
        QSKIP("the reference server is not built");
#endif
        loadSorvelFonts();
        // Animations are off so that the reader's layout and scrolling settle at once and the
        // checks do not race them.
        setMotionEnabled(false);
        m_server = std::make_unique<ServerProcess>(QStringList{QStringLiteral("--dev")});
        // If the server does not start, its log is printed as the failure message.
        QVERIFY2(m_server->start(), qPrintable(m_server->log()));
        AuthApi auth(m_server->baseUrl());
        // The account is registered, then logged in; an empty token fails the whole case here,
        // before any test slot runs.
        await(auth.registerAccount(QStringLiteral("reader@example.org"), QStringLiteral("Reader"),
                                   QStringLiteral("a long enough password")));
        m_token = await(auth.login(QStringLiteral("reader@example.org"),
                                   QStringLiteral("a long enough password")))
                      .accessToken;
        QVERIFY(!m_token.isEmpty());
    }
    void cleanupTestCase() {
        // Releases the server process after every slot has run.
        m_server.reset();
    }

    void importConvertOpenScrollClose() {
        // Store, preferences and secure store all live in a temporary directory, so each run
        // starts from an empty library.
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

        const QString pdf = (testpaths::sharedTestData() + QStringLiteral("/pdfs/MVT_Rnews.pdf"));
        // An empty result from importFiles is what the test counts as success; one sync later
        // exactly one article is expected.
        QVERIFY(await(library.importFiles({{pdf, QStringLiteral("mvt.pdf")}})).isEmpty());
        await(library.sync().wait());
        QCOMPARE(library.library().articles.size(), 1);
        const QString id = (*library.library().articles.begin())->meta.id;
        QElapsedTimer timer;
        timer.start();
        // Polls for up to 90,000 ms. Each round syncs and fails at once on an error status. It
        // stops once the converted timestamp is set and the content file exists on disk; otherwise
        // it waits 300 ms and tries again.
        while (timer.elapsed() < 90000) {
            await(library.sync().wait());
            const LocalArticlePtr article = library.byId(id);
            // The null check comes before the next line dereferences the article.
            QVERIFY(article && article->meta.status != ArticleStatus::error);
            if (article->downloadedConvertedAt && QFileInfo::exists(store.contentFile(id)))
                break;
            QTest::qWait(300);
        }
        // Still unset after the loop means the wait timed out; the server log explains why.
        QVERIFY2(library.byId(id)->downloadedConvertedAt, qPrintable(m_server->log()));

        AnnotationsController annotations(&library);
        // The work exists before the reader opens, so reference(false) below can save straight
        // into it.
        const Work work = annotations.createWork(QStringLiteral("Thesis"), CitationStyle::apa);
        QWidget window;
        ThemeScope::install(&window, SorvelPalette::light());
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        ScreenContext context;
        context.library = &library;
        context.settings = settings.get();
        context.locale = &locale;
        context.annotations = &annotations;
        // A QPointer, because the reader is deleted by hand later and must not be used after that.
        QPointer<ReaderScreen> reader = new ReaderScreen(context, id, std::nullopt, &window);
        layout->addWidget(reader);
        window.resize(1000, 760);
        window.show();
        // Waits until the window is shown and laid out, so the block and visibility checks see a
        // real viewport.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(reader->isLoaded());
        QVERIFY(reader->view()->blockCount() > 10);
        // Opening the article registers it in openInReader; closing must clear it again, which the
        // check after delete confirms.
        QVERIFY(library.library().openInReader.contains(id));

        // A highlight and an excerpt from passages of the converted text in view: the first
        // and the last stretch of forty characters of a long paragraph.
        ArticleView* view = reader->view();
        QTRY_VERIFY(!view->visibleItems().isEmpty());
        int paragraph = -1;
        for (const VisibleItem& item : view->visibleItems()) {
            const Block& block = view->content().blocks[item.index];
            // Picks the first visible block that lies wholly on screen and holds more than 120
            // characters, so the two 40-character stretches cannot overlap. For a length of 130
            // they are 0–40 and 90–130.
            if (item.leadingEdge >= 0 && item.trailingEdge <= 1 && block.textLength() > 120) {
                paragraph = item.index;
                break;
            }
        }
        QVERIFY2(paragraph >= 0, "a long paragraph in view");
        const int length = view->content().blocks[paragraph].textLength();
        view->select({paragraph, 0}, {paragraph, 40});
        reader->highlight();
        QCOMPARE(annotations.highlightsOf(id).size(), 1);
        view->select({paragraph, length - 40}, {paragraph, length});
        reader->reference(false); // the panel is shown on this wide window: straight in
        QCOMPARE(annotations.excerptsOf(work.id).size(), 1);
        const Highlight highlight = annotations.highlightsOf(id).first();
        const Excerpt excerpt = annotations.excerptsOf(work.id).first();
        // The highlight and the excerpt sit in the same paragraph, so its mark list holds both.
        QCOMPARE(reader->marks().value(paragraph).size(), 2);

        // Scrolling by hand: the wheel, twenty notches.
        for (int i = 0; i < 20; ++i) {
            // Each event is one wheel notch downward (angle delta −120). The 5 ms wait between
            // notches lets the view handle each scroll.
            QWheelEvent wheel(QPointF(200, 200), view->viewport()->mapToGlobal(QPointF(200, 200)),
                              QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(view->viewport(), &wheel);
            QTest::qWait(5);
        }
        QVERIFY(reader->userScrolled());
        // The pending progress may be computed after the scroll ends, hence the retrying check.
        QTRY_VERIFY(reader->pendingProgress());
        const Progress pending = *reader->pendingProgress();
        // The position must have moved past the very start; the percent must also be above zero.
        QVERIFY(pending.blockIndex > 0 || pending.charOffset > 0);
        QVERIFY(pending.percent > 0);

        // Closing saves the position and ends the reading session, whose sync carries it.
        delete reader.data();
        QTRY_VERIFY(!library.library().openInReader.contains(id));
        QTRY_VERIFY(library.byId(id)->progress);
        // Waits out every sync that is already running, including the one closing starts, then
        // runs one more, so the saved position has reached the server.
        while (library.runningSync())
            await(library.runningSync()->wait());
        await(library.sync().wait());
        // Reads the article straight from the server; block and character offset must equal the
        // pending progress captured before closing.
        const Article onServer = await(api->getArticle(id));
        QVERIFY(onServer.progress);
        QCOMPARE(onServer.progress->blockIndex, pending.blockIndex);
        QCOMPARE(onServer.progress->charOffset, pending.charOffset);

        // A second device signs in and finds both marks as they were made.
        QTemporaryDir otherDir;
        LocalStore otherStore(otherDir.path() + QStringLiteral("/library"));
        LibraryController other(std::make_shared<ApiClient>(m_server->baseUrl(), m_token),
                                &otherStore);
        await(other.init());
        AnnotationsController otherAnnotations(&other);
        await(other.sync().wait());
        const QList<Highlight> highlights = otherAnnotations.highlightsOf(id);
        QCOMPARE(highlights.size(), 1);
        QCOMPARE(highlights[0].text, highlight.text);
        // Equal anchors show that the marks kept their exact position through the server.
        QCOMPARE(highlights[0].anchor, highlight.anchor);
        const QList<Excerpt> excerpts = otherAnnotations.excerptsOf(work.id);
        QCOMPARE(excerpts.size(), 1);
        QCOMPARE(excerpts[0].text, excerpt.text);
        QCOMPARE(excerpts[0].anchor, excerpt.anchor);
        // Both controllers are disposed and the picture loader drained before the locals go out of
        // scope.
        otherAnnotations.dispose();
        annotations.dispose();
        PictureLoader::instance()->waitForIdle();
    }
};

QTEST_MAIN(TestReaderEndToEnd)
#include "tst_reader_end_to_end.moc"
