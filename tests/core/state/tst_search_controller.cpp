/*
 * Tests the search controller against the rig's fake server. Each test scripts the /search
 * answers: a fixed page, a failure, a stopped server, or a hook that swaps the answer per request.
 * It then drives search, loadMore, clear or add, and checks phase, results, sources and recent
 * searches. The hook's counters are std::atomic and the test polls them with QTRY_VERIFY, because
 * the hook may run on a thread other than the test's. A search returns an awaitable, so a test
 * that holds it unawaited can see the loading phase and interleave a clear or a second search.
 */
#include "data/api_exception.h"
#include "state/search_controller.h"
#include "support/library_rig.h"
#include "support/search_answers.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A signed-in library and a search over it.
struct SearchControllerRig : LibraryRig {
    // Base-class members are built before this one, so the search gets the controller and settings
    // the LibraryRig has already made.
    SearchController search{controller.get(), settings.get()};
};

} // namespace

class TestSearchController : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A query of only spaces must leave the phase initial, send no request and record nothing. The
    // later query must be trimmed both in query() and as the newest recent search.
    void blankQueriesDoNothingAndQueriesAreTrimmed() {
        SearchControllerRig rig;
        rig.server.answerRaw("GET", "/search", searchTestPage(searchTestResults(2, u"r"_s)));
        await(rig.search.search(u"   "_s));
        QCOMPARE(rig.search.phase(), SearchController::Phase::initial);
        QCOMPARE(rig.server.count("GET", "/search"), 0);
        QVERIFY(rig.settings->recentSearches().isEmpty());
        await(rig.search.search(u"  deep reading "_s));
        QCOMPARE(rig.search.phase(), SearchController::Phase::results);
        QCOMPARE(rig.search.query(), u"deep reading"_s);
        QCOMPARE(rig.search.results().size(), 2);
        QCOMPARE(rig.settings->recentSearches().first(), u"deep reading"_s);
    }

    // The phase after the first page: results, nothing found, or offline when every source
    // failed; a full page offers more.
    void firstPage_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("failed");
        QTest::addColumn<int>("phase");
        QTest::addColumn<bool>("more");
        // Twenty results is a full page, so hasMore is true; nineteen is one short, so it is
        // false.
        QTest::newRow("20 results")
            << 20 << QStringList{} << int(SearchController::Phase::results) << true;
        QTest::newRow("19 results")
            << 19 << QStringList{} << int(SearchController::Phase::results) << false;
        // Offline needs all three searched sources failed and nothing found; a single failed
        // source gives empty or results depending on the count.
        QTest::newRow("every source failed, nothing found")
            << 0 << QStringList{u"openalex"_s, u"arxiv"_s, u"crossref"_s}
            << int(SearchController::Phase::offline) << false;
        QTest::newRow("one source failed, nothing found")
            << 0 << QStringList{u"arxiv"_s} << int(SearchController::Phase::empty) << false;
        QTest::newRow("one source failed, results")
            << 3 << QStringList{u"arxiv"_s} << int(SearchController::Phase::results) << false;
    }

    void firstPage() {
        QFETCH(int, count);
        QFETCH(QStringList, failed);
        QFETCH(int, phase);
        QFETCH(bool, more);
        SearchControllerRig rig;
        rig.server.answerRaw("GET", "/search",
                             searchTestPage(searchTestResults(count, u"r"_s), failed));
        // The spy is connected before the search starts, so it catches the loading emission as
        // well as the answer.
        QSignalSpy changes(&rig.search, &SearchController::changed);
        await(rig.search.search(u"query"_s));
        QCOMPARE(int(rig.search.phase()), phase);
        QCOMPARE(rig.search.hasMore(), more);
        QCOMPARE(rig.search.failedSources(), failed);
        QCOMPARE(rig.search.searchedSources(),
                 (QStringList{u"openalex"_s, u"arxiv"_s, u"crossref"_s}));
        // Loading, then the answer.
        QCOMPARE(changes.size(), 2);
    }

    void failuresEndTheSearch() {
        SearchControllerRig rig;
        // A server refusal ends in the error phase carrying its status and detail. Stopping the
        // server then gives offline with no status, which separates no answer from a refused one.
        rig.server.fail("GET", "/search", 422, "A consulta é curta demais.");
        await(rig.search.search(u"x"_s));
        QCOMPARE(rig.search.phase(), SearchController::Phase::error);
        QCOMPARE(rig.search.errorStatus(), 422);
        QCOMPARE(rig.search.errorDetail(), u"A consulta é curta demais."_s);
        rig.server.stop();
        await(rig.search.search(u"x"_s));
        QCOMPARE(rig.search.phase(), SearchController::Phase::offline);
        QCOMPARE(rig.search.errorStatus(), std::nullopt);
    }

    void loadMoreDropsDuplicates() {
        SearchControllerRig rig;
        // Eighteen plus the two appended make twenty, a full first page, so loadMore is allowed to
        // ask for another.
        QJsonArray first = searchTestResults(18, u"first "_s);
        first.append(searchTestResult(u"With DOI"_s, u"10.1000/ABC"_s));
        first.append(searchTestResult(u"Ação Rápida"_s));
        QJsonArray second;
        // This DOI matches the first page's only after trimming and ignoring case, and the next
        // title matches only after ignoring accents, case and repeated spaces. Both are dropped,
        // while the two empty titles are both kept, so 20 becomes 23.
        second.append(searchTestResult(u"Same DOI other title"_s, u"  10.1000/abc "_s));
        second.append(searchTestResult(u"acao   rapida"_s));
        second.append(searchTestResult(QString()));
        second.append(searchTestResult(QString()));
        second.append(searchTestResult(u"New one"_s));
        std::atomic<int> calls = 0;
        rig.server.answerRaw("GET", "/search", searchTestPage(first));
        // The second /search request is the loadMore, so only it receives page two, which also
        // reports arxiv as failed.
        rig.server.setHook([&](const std::string&, const std::string& path) {
            if (path == "/search" && ++calls == 2)
                rig.server.answerRaw("GET", "/search", searchTestPage(second, {u"arxiv"_s}));
        });
        await(rig.search.search(u"query"_s));
        QCOMPARE(rig.search.results().size(), 20);
        QCOMPARE(await(rig.search.loadMore()), std::nullopt);
        QStringList added;
        for (qsizetype i = 20; i < rig.search.results().size(); ++i)
            added << rig.search.results()[i].title;
        // Only the three survivors follow the first twenty, in page order.
        QCOMPARE(added, (QStringList{QString(), QString(), u"New one"_s}));
        QCOMPARE(rig.search.failedSources(), QStringList{u"arxiv"_s});
        // Page two held five results, short of a full page, so no further page is offered.
        QVERIFY(!rig.search.hasMore());
    }

    void aFailedPageKeepsTheResults() {
        SearchControllerRig rig;
        rig.server.answerRaw("GET", "/search", searchTestPage(searchTestResults(20, u"r"_s)));
        await(rig.search.search(u"query"_s));
        // A failed loadMore returns the ApiException instead of ending the search. The twenty
        // results stay, the loading flag clears and hasMore stays true, so the page can be asked
        // for again.
        rig.server.fail("GET", "/search", 500, "boom");
        const std::optional<ApiException> failure = await(rig.search.loadMore());
        QVERIFY(failure);
        QCOMPARE(failure->status(), 500);
        QCOMPARE(rig.search.results().size(), 20);
        QVERIFY(!rig.search.isLoadingMore());
        QVERIFY(rig.search.hasMore());
    }

    // Only the latest search counts: a clear or a newer search drops an answer still on its way.
    void aLateAnswerIsDropped_data() {
        QTest::addColumn<bool>("searchAgain");
        QTest::newRow("cleared") << false;
        QTest::newRow("searched again") << true;
    }

    void aLateAnswerIsDropped() {
        QFETCH(bool, searchAgain);
        SearchControllerRig rig;
        // This default answer covers requests the hook does not replace before it runs.
        rig.server.answerRaw("GET", "/search", searchTestPage(searchTestResults(3, u"slow"_s)));
        std::atomic<int> calls = 0;
        // The first answer comes late and carries the slow results whatever came in between;
        // the second carries the fast ones.
        rig.server.setHook([&](const std::string&, const std::string& path) {
            if (path != "/search")
                return;
            if (++calls == 1) {
                // Only the first request sleeps, so its answer arrives after anything sent in the
                // meantime.
                std::this_thread::sleep_for(300ms);
                rig.server.answerRaw("GET", "/search",
                                     searchTestPage(searchTestResults(3, u"slow"_s)));
            } else {
                rig.server.answerRaw("GET", "/search",
                                     searchTestPage(searchTestResults(1, u"fast"_s)));
            }
        });
        auto running = rig.search.search(u"slow"_s);
        // The loading phase is set before the awaitable is awaited, so the clear or newer search
        // below happens mid-request.
        QCOMPARE(rig.search.phase(), SearchController::Phase::loading);
        if (searchAgain) {
            // The newer search starts once the first request is at the server, so that the
            // late answer is surely the first one.
            QTRY_VERIFY(calls.load() >= 1);
            auto second = rig.search.search(u"fast"_s);
            // The slow search is awaited too, so the check runs after its late answer has arrived
            // and been ignored.
            await(std::move(running));
            await(std::move(second));
            QCOMPARE(rig.search.phase(), SearchController::Phase::results);
            QCOMPARE(rig.search.query(), u"fast"_s);
            QCOMPARE(rig.search.results().size(), 1);
            QCOMPARE(rig.search.results().first().title, u"fast0"_s);
        } else {
            // Clearing while the first request is pending must leave the initial phase and no
            // results even once the slow answer lands.
            rig.search.clear();
            await(std::move(running));
            QCOMPARE(rig.search.phase(), SearchController::Phase::initial);
            QVERIFY(rig.search.results().isEmpty());
        }
    }

    void addingAResult() {
        SearchControllerRig rig;
        Article shelved = LibraryRig::article(u"a1"_s, u"Shelved"_s);
        // The shelved article's DOI is lower case while the search result's is upper case, so
        // library membership ignores DOI case.
        shelved.csl = QJsonObject{{u"DOI"_s, u"10.1000/shelf"_s}};
        rig.add(shelved);
        const Article fetched =
            rig.addOnServer(LibraryRig::article(u"free"_s, u"Free"_s, ArticleStatus::queued));
        rig.server.answerRaw(
            "POST", "/articles/from-url",
            QJsonDocument(fetched.toJson()).toJson(QJsonDocument::Compact).toStdString());
        QJsonArray results;
        results.append(searchTestResult(u"Shelved"_s, u"10.1000/SHELF"_s));
        // Only this result carries a PDF URL. Adding it posts to /articles/from-url, whose
        // scripted answer is the queued article already put on the server.
        results.append(searchTestResult(u"Free"_s, {}, u"https://example.org/free.pdf"_s));
        results.append(searchTestResult(u"Closed"_s));
        rig.server.answerRaw("GET", "/search", searchTestPage(results));
        await(rig.search.search(u"query"_s));
        const QList<SearchResult> found = rig.search.results();
        QVERIFY(rig.search.isInLibrary(found[0]));
        QVERIFY(!rig.search.isInLibrary(found[1]));
        // While the add is in flight, isAdding reports it; once it finishes, the result counts as
        // in the library.
        auto adding = rig.search.add(found[1]);
        QVERIFY(rig.search.isAdding(found[1]));
        QCOMPARE(await(std::move(adding)), std::nullopt);
        QVERIFY(!rig.search.isAdding(found[1]));
        QVERIFY(rig.search.isInLibrary(found[1]));
        // A result without a PDF has nothing to add.
        QCOMPARE(await(rig.search.add(found[2])), std::nullopt);
        QVERIFY(!rig.search.isInLibrary(found[2]));
        QCOMPARE(rig.server.count("POST", "/articles/from-url"), 1);
    }
};

QTEST_GUILESS_MAIN(TestSearchController)
#include "tst_search_controller.moc"
