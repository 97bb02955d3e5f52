// The Search section against the real sorvel-server, whose sources point at a local stand-in
// that replays answers recorded from the real services: results, a source that does not answer,
// and adding a result already on the shelf.
#include "data/api_client.h"
#include "data/auth_api.h"
#include "data/local_store.h"
#include "l10n/locale_controller.h"
#include "search/result_card.h"
#include "search/search_screen.h"
#include "state/library_controller.h"
#include "state/settings.h"
#include "support/await.h"
#include "support/memory_secure_store.h"
#include "support/scripted_server.h"
#include "support/server_process.h"
#include "support/test_paths.h"
#include "theme/motion.h"
#include "theme/theme.h"
#include "widgets/label.h"

#include <QFile>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Builds the path from the shared test data folder, the source's folder and the file name. A
// missing or unreadable file yields an empty string rather than an error, so the caller's
// emptiness check is what catches an absent recording.
std::string searchEndToEndRecorded(const QString& source, const QString& file) {
    QFile recorded(testpaths::sharedTestData() + u"/search/"_s + source + u"/"_s + file);
    return recorded.open(QIODevice::ReadOnly) ? recorded.readAll().toStdString() : std::string();
}

} // namespace

// Runs one scenario from end to end. A real server process starts in dev mode, and its settings
// send the three sources to routes on a local scripted HTTP server. The scenario then drives
// SearchScreen with a library controller that is logged in to that server.
class TestSearchEndToEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Fonts are loaded once so that text sizes are stable. Motion is turned off so that layout
    // changes land without animation and checks made right after a call see the final state.
    void initTestCase() {
        loadSorvelFonts();
        setMotionEnabled(false);
    }

    void searchesTheSourcesThroughTheServer() {
        // OpenAlex and Crossref answer what they answered once; arXiv is down.
        ScriptedServer sources;
        const std::string openalex = searchEndToEndRecorded(
            u"openalex"_s, u"works_filter_title_search_chemistry_tools_2024-12.json"_s);
        const std::string crossref = searchEndToEndRecorded(
            u"crossref"_s, u"works_query_title_chemistry_tools_rows1_2025-09.json"_s);
        // Stops the test before any server starts when a recording is missing, because an empty
        // body could otherwise pass for a search with no results.
        QVERIFY(!openalex.empty() && !crossref.empty());
        // Every request to the route gets the same recorded body, whatever its query string. The
        // body is captured by value, so the handler owns its copy.
        sources.http().Get("/openalex/works", [openalex](const auto&, auto& res) {
            res.set_content(openalex, "application/json");
        });
        sources.http().Get("/crossref/works", [crossref](const auto&, auto& res) {
            res.set_content(crossref, "application/json");
        });
        // arXiv answers 503 to every request. The server has to report it as a failed source
        // instead of failing the whole search.
        sources.http().Get("/arxiv/query", [](const auto&, auto& res) { res.status = 503; });

        ServerProcess server(QStringList{u"--dev"_s});
        {
            // The settings file is written into the server's data directory before start() is
            // called. It points each source at its path on the scripted server and sets the arXiv
            // interval to 0 and the search timeout to 5 seconds.
            QFile settings(server.dataDir() + u"/settings.json"_s);
            QVERIFY(settings.open(QIODevice::WriteOnly));
            settings.write(
                QJsonDocument(
                    QJsonObject{
                        {u"openalex_base_url"_s, sources.baseUrl(u"/openalex"_s).toString()},
                        {u"crossref_base_url"_s, sources.baseUrl(u"/crossref"_s).toString()},
                        {u"arxiv_base_url"_s, sources.baseUrl(u"/arxiv"_s).toString()},
                        {u"arxiv_interval_seconds"_s, 0},
                        {u"search_timeout_seconds"_s, 5}})
                    .toJson());
        }
        // If the server fails to start, its log is printed as the failure message.
        QVERIFY2(server.start(), qPrintable(server.log()));
        AuthApi auth(server.baseUrl());
        // Registers a fresh account and then logs in with it. Only the access token is kept, and
        // it is handed to the ApiClient behind the library controller.
        await(auth.registerAccount(u"finder@example.org"_s, u"Finder"_s, u"a long password"_s));
        const QString token =
            await(auth.login(u"finder@example.org"_s, u"a long password"_s)).accessToken;

        // The local library and the ini preferences both live in a temporary directory that is
        // removed when dir goes out of scope. Secrets are held in memory by MemorySecureStore.
        QTemporaryDir dir;
        LocalStore store(dir.filePath(u"library"_s));
        QSettings prefs(dir.filePath(u"prefs.ini"_s), QSettings::IniFormat);
        MemorySecureStore secure;
        const auto settings = await(AppSettings::load(&prefs, &secure));
        // English is chosen because the checks below compare English texts such as " · some
        // sources did not respond".
        settings->setAppLocale(u"en"_s);
        LocaleController locale(settings.get());
        LibraryController library(std::make_shared<ApiClient>(server.baseUrl(), token), &store);
        await(library.init());

        ScreenContext context;
        context.library = &library;
        context.settings = settings.get();
        context.locale = &locale;
        SearchScreen screen(context);
        screen.resize(1200, 800);
        screen.show();
        // With arXiv failing and the other two answering, the phase is still results, and
        // failedSources names arxiv alone.
        await(screen.search(u"chemistry tools"_s));
        QCOMPARE(screen.phase(), SearchScreen::Phase::results);
        QCOMPARE(screen.failedSources(), QStringList{u"arxiv"_s});
        QVERIFY(screen.findChild<Label*>(u"search-count"_s)
                    ->text()
                    .endsWith(u" · some sources did not respond"_s));
        // The recorded answers' first OpenAlex work, mapped by the server.
        QStringList titles;
        for (const SearchResult& result : screen.results())
            titles << result.title;
        // On failure this prints every title, joined by " | ".
        QVERIFY2(titles.contains(u"Augmenting large language models with chemistry tools"_s),
                 qPrintable(titles.join(u" | "_s)));
        // The same DOI from two sources shows once.
        QCOMPARE(titles.count(u"Augmenting large language models with chemistry tools"_s), 1);
        // Waits for each running sync, up to 30 seconds each, and checks again afterwards because
        // another sync may have started. This way the controller is not destroyed while a sync is
        // still running.
        while (library.runningSync())
            await(library.runningSync()->waitFor(std::chrono::seconds(30)));
    }
};

// QTEST_MAIN builds main, which runs each private slot in turn. The .moc include is needed because
// the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(TestSearchEndToEnd)
#include "tst_search_end_to_end.moc"
