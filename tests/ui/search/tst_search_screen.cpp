/*
 * Checks SearchScreen, SourcesScreen and resultByline against the scripted HTTP server that
 * LibraryRig holds. Each search test scripts the answer to GET /search, builds a screen from the
 * rig's context, awaits a search and then reads the screen's phase, labels, buttons and cards.
 * SearchRig adds a navigator that records pushed pages and an openUrl callback whose result the
 * test can switch. Data-driven tests pair a _data slot, which declares columns and rows, with a
 * slot of the same name that reads the current row through QFETCH.
 */
#include "search/result_card.h"
#include "search/search_screen.h"
#include "search/sources_screen.h"
#include "support/library_rig.h"
#include "support/search_answers.h"
#include "theme/motion.h"
#include "theme/theme.h"
#include "widgets/dialog.h"
#include "widgets/label.h"
#include "widgets/selection_controls.h"
#include "widgets/snack_bar.h"
#include "widgets/text_field.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Extends LibraryRig with what the screens ask of the window. Pages pushed through the navigator
// are kept in pushed and close removes them from it. openedLinks records every URL handed to
// openUrl, and linksOpen is the value openUrl returns, so a test can make opening a page fail.
struct SearchRig : LibraryRig {
    QList<QWidget*> pushed;
    QList<QUrl> openedLinks;
    bool linksOpen = true;

    // Every callback captures this, so the returned context and any screen built from it must not
    // outlive the rig.
    ScreenContext context() {
        ScreenContext context;
        context.library = controller.get();
        context.settings = settings.get();
        context.locale = locale.get();
        context.navigator.push = [this](QWidget* page) { pushed << page; };
        context.navigator.close = [this](QWidget* page) { pushed.removeAll(page); };
        context.platform.openUrl = [this](QUrl url) {
            openedLinks << url;
            return linksOpen;
        };
        return context;
    }
    // Deletes only the pages still listed in pushed. A page closed through navigator.close has
    // already been removed from the list, so it is not deleted here.
    ~SearchRig() { qDeleteAll(pushed); }
};

// Returns an empty string when no label named search-count exists, so a comparison fails with a
// readable value instead of dereferencing null.
QString searchTestCount(SearchScreen& screen) {
    auto* count = screen.findChild<Label*>(u"search-count"_s);
    return count ? count->text() : QString();
}

} // namespace

class TestSearchScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Fonts are loaded once so that text sizes are stable across tests. Motion is turned off so
    // that layout changes land without animation and checks made right after a call see the final
    // state.
    void initTestCase() {
        loadSorvelFonts();
        setMotionEnabled(false);
    }

    // "   " trims to nothing, so no request is sent and the phase stays initial. "  deep reading "
    // is trimmed before it is sent, shown in the box and stored as the most recent search. The
    // scripted page of two results then reads "2 results".
    void blankQueriesDoNothingAndQueriesAreTrimmed() {
        SearchRig rig;
        rig.server.answerRaw("GET", "/search", searchTestPage(searchTestResults(2, u"r"_s)));
        SearchScreen screen(rig.context());
        screen.resize(800, 700);
        screen.show();
        await(screen.search(u"   "_s));
        QCOMPARE(screen.phase(), SearchScreen::Phase::initial);
        QCOMPARE(rig.server.count("GET", "/search"), 0);
        await(screen.search(u"  deep reading "_s));
        QCOMPARE(screen.phase(), SearchScreen::Phase::results);
        QCOMPARE(screen.searchBox()->text(), u"deep reading"_s);
        QCOMPARE(rig.settings->recentSearches().first(), u"deep reading"_s);
        QCOMPARE(searchTestCount(screen), u"2 results"_s);
    }

    // Rows on each side of a full page. With 20 results the screen offers more, and with 19 it
    // does not.
    void pagesOfTwentyOfferMore_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("more");
        QTest::newRow("20 results") << 20 << true;
        QTest::newRow("19 results") << 19 << false;
    }

    void pagesOfTwentyOfferMore() {
        QFETCH(int, count);
        QFETCH(bool, more);
        SearchRig rig;
        rig.server.answerRaw("GET", "/search", searchTestPage(searchTestResults(count, u"r"_s)));
        SearchScreen screen(rig.context());
        screen.resize(800, 700);
        screen.show();
        await(screen.search(u"query"_s));
        QCOMPARE(screen.hasMore(), more);
        // The load-more button exists only when hasMore is true, so in the 19-result row its
        // absence is checked as well.
        QCOMPARE(screen.findChild<QAbstractButton*>(u"search-load-more"_s) != nullptr, more);
    }

    // Twenty results make the content taller than the 600 px window, so the bar can reach 400.
    // QTRY_VERIFY waits for the layout to grow the range before the value is set, because setValue
    // clamps to the current maximum.
    void aRedrawKeepsTheScrollPlace() {
        SearchRig rig;
        rig.server.answerRaw("GET", "/search", searchTestPage(searchTestResults(20, u"r"_s)));
        SearchScreen screen(rig.context());
        screen.resize(800, 600);
        screen.show();
        await(screen.search(u"query"_s));
        // Looks the scroll bar up again on each call rather than keeping a pointer, so every check
        // reads the scroll area the screen holds at that moment.
        const auto bar = [&screen] {
            return screen.findChild<QScrollArea*>(u"search-content"_s)->verticalScrollBar();
        };
        QTRY_VERIFY(bar()->maximum() > 400);
        bar()->setValue(400);
        // A sync notification draws the screen again: the results stay where they were.
        Q_EMIT rig.controller->changed();
        QTRY_COMPARE(bar()->value(), 400);
        // A new search starts at the top.
        await(screen.search(u"other"_s));
        QCOMPARE(bar()->value(), 0);
        // The search box keeps the keyboard through redraws, and Escape clears it.
        QVERIFY(QTest::qWaitForWindowActive(&screen));
        screen.searchBox()->lineEdit()->setFocus();
        Q_EMIT rig.controller->changed();
        QVERIFY(screen.searchBox()->lineEdit()->hasFocus());
        // Escape returns the screen to the initial phase, and the check after it shows that focus
        // is still in the search box.
        QTest::keyClick(screen.searchBox()->lineEdit(), Qt::Key_Escape);
        QCOMPARE(screen.phase(), SearchScreen::Phase::initial);
        QVERIFY(screen.searchBox()->lineEdit()->hasFocus());
    }

    // Phase is stored as an int because the column type must be one QTest can hold. The rows: all
    // three sources failing with nothing found gives offline, one failing with nothing found gives
    // empty, and one failing with results still gives results.
    void failedSources_data() {
        QTest::addColumn<QStringList>("failed");
        QTest::addColumn<bool>("withResults");
        QTest::addColumn<int>("phase");
        QTest::newRow("every source failed, nothing found")
            << QStringList{u"openalex"_s, u"arxiv"_s, u"crossref"_s} << false
            << int(SearchScreen::Phase::offline);
        QTest::newRow("one source failed, nothing found")
            << QStringList{u"arxiv"_s} << false << int(SearchScreen::Phase::empty);
        QTest::newRow("one source failed, results")
            << QStringList{u"arxiv"_s} << true << int(SearchScreen::Phase::results);
    }

    void failedSources() {
        QFETCH(QStringList, failed);
        QFETCH(bool, withResults);
        QFETCH(int, phase);
        SearchRig rig;
        // The page carries 3 or 0 results together with the row's list of failed sources.
        rig.server.answerRaw(
            "GET", "/search",
            searchTestPage(searchTestResults(withResults ? 3 : 0, u"r"_s), failed));
        SearchScreen screen(rig.context());
        screen.resize(800, 700);
        screen.show();
        await(screen.search(u"query"_s));
        QCOMPARE(int(screen.phase()), phase);
        // A partial failure appends " · some sources did not respond" to the count, so 3 results
        // read as "3 results · some sources did not respond".
        if (withResults)
            QCOMPARE(searchTestCount(screen), u"3 results · some sources did not respond"_s);
    }

    void serverErrorsAndNoConnection() {
        SearchRig rig;
        // The 422 answer carries its own message text. The error phase must show that text as it
        // came, so the test looks for it among all labels of the screen.
        rig.server.fail("GET", "/search", 422, "A consulta é curta demais.");
        SearchScreen screen(rig.context());
        screen.resize(800, 700);
        screen.show();
        await(screen.search(u"x"_s));
        QCOMPARE(screen.phase(), SearchScreen::Phase::error);
        QStringList texts;
        for (auto* label : screen.findChildren<QLabel*>())
            texts << label->text();
        QVERIFY(texts.contains(u"A consulta é curta demais."_s));
    }

    // A search the server does not answer: "can't reach the server" while the network is up,
    // "no internet connection" when the computer is off the network.
    void serverDownIsNotNoInternet_data() {
        QTest::addColumn<bool>("onNetwork");
        QTest::addColumn<QString>("title");
        QTest::newRow("network up") << true << u"Can't reach the server"_s;
        QTest::newRow("no network") << false << u"No internet connection"_s;
    }

    // Stopping the server makes the search fail to connect. The onNetwork override decides which
    // title the offline phase shows: the server title when the network is up, the no-internet
    // title when it is down.
    void serverDownIsNotNoInternet() {
        QFETCH(bool, onNetwork);
        QFETCH(QString, title);
        SearchRig rig;
        rig.server.stop();
        ScreenContext context = rig.context();
        context.platform.onNetwork = [onNetwork] { return onNetwork; };
        SearchScreen screen(context);
        screen.resize(800, 700);
        screen.show();
        await(screen.search(u"query"_s));
        QCOMPARE(screen.phase(), SearchScreen::Phase::offline);
        QStringList texts;
        for (auto* label : screen.findChildren<QLabel*>())
            texts << label->text();
        // On failure this prints every label text, joined by " | ", to show what the screen said
        // instead.
        QVERIFY2(texts.contains(title), qPrintable(texts.join(u" | "_s)));
    }

    // The shelved article's DOI is lower case while the result's DOI is upper case, yet that card
    // still reads "✓ In library", so matching against the shelf ignores case. A result with a PDF
    // link offers "+ Library", and one with neither a DOI on the shelf nor a link offers "Open
    // page".
    void resultsOnTheShelfAndJustAdded() {
        SearchRig rig;
        Article shelved = LibraryRig::article(u"a1"_s, u"Shelved"_s);
        shelved.csl = QJsonObject{{u"DOI"_s, u"10.1000/shelf"_s}};
        rig.add(shelved);
        // The server would fetch the free PDF from the web: the tap answers with the article
        // it would make, made on the server ahead.
        const Article fetched =
            rig.addOnServer(LibraryRig::article(u"free"_s, u"Free"_s, ArticleStatus::queued));
        rig.server.answerRaw(
            "POST", "/articles/from-url",
            QJsonDocument(fetched.toJson()).toJson(QJsonDocument::Compact).toStdString());
        QJsonArray results;
        results.append(searchTestResult(u"Shelved"_s, u"10.1000/SHELF"_s));
        results.append(searchTestResult(u"Free"_s, {}, u"https://example.org/free.pdf"_s));
        results.append(searchTestResult(u"Closed"_s));
        rig.server.answerRaw("GET", "/search", searchTestPage(results));
        SearchScreen screen(rig.context());
        screen.resize(800, 700);
        screen.show();
        await(screen.search(u"query"_s));
        // The action of each card, in the order of the results.
        const auto actions = [&screen] {
            QStringList texts;
            for (const QString& title : {u"Shelved"_s, u"Free"_s, u"Closed"_s}) {
                QString text;
                for (auto* card : screen.findChildren<ResultCard*>()) {
                    if (card->findChild<QLabel*>(u"result-title"_s)->text() == title)
                        text = card->action()->text();
                }
                texts << text;
            }
            return texts;
        };
        QCOMPARE(actions(), (QStringList{u"✓ In library"_s, u"+ Library"_s, u"Open page"_s}));
        // The arrows walk the cards; Enter on a card presses its button.
        const auto cards = screen.findChildren<ResultCard*>();
        cards[0]->setFocus();
        QTest::keyClick(cards[0], Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), cards[1]);
        QTest::keyClick(cards[1], Qt::Key_Return);
        QTRY_COMPARE(actions(),
                     (QStringList{u"✓ In library"_s, u"✓ In library"_s, u"Open page"_s}));
        QCOMPARE(rig.server.count("POST", "/articles/from-url"), 1);
        // openPage goes through platform.openUrl, which records the link. Once linksOpen is false,
        // openUrl returns false and the screen shows "Could not open the page" in a snack bar.
        screen.openPage(screen.results()[2]);
        QCOMPARE(rig.openedLinks.size(), 1);
        rig.linksOpen = false;
        screen.openPage(screen.results()[2]);
        QCOMPARE(SnackBar::current(&screen)->message(), u"Could not open the page"_s);
    }

    // With openalex and crossref turned off, arxiv is the only enabled source, so its toggle is
    // disabled. Every other toggle stays enabled, including semanticscholar, which is off.
    // Enabling semanticscholar appends it after arxiv in enabledSources, and the arxiv toggle then
    // becomes enabled again. QTRY_VERIFY waits for the screen to redraw.
    void theLastSourceStaysOn() {
        SearchRig rig;
        for (const QString& id : {u"openalex"_s, u"crossref"_s})
            rig.settings->setSourceEnabled(id, false);
        QCOMPARE(rig.settings->enabledSources(), QStringList{u"arxiv"_s});
        SourcesScreen screen(rig.context());
        screen.show();
        QVERIFY(!screen.findChild<QAbstractButton*>(u"source-arxiv"_s)->isEnabled());
        for (const QString& id : {u"openalex"_s, u"crossref"_s, u"semanticscholar"_s})
            QVERIFY(screen.findChild<QAbstractButton*>(u"source-"_s + id)->isEnabled());
        screen.findChild<QAbstractButton*>(u"source-semanticscholar"_s)->click();
        QCOMPARE(rig.settings->enabledSources(), (QStringList{u"arxiv"_s, u"semanticscholar"_s}));
        QTRY_VERIFY(screen.findChild<QAbstractButton*>(u"source-arxiv"_s)->isEnabled());
    }

    // The rows sit on each side of the width where the sources open as a dialog (1000 px) rather
    // than as a pushed page (999 px).
    void sourcesShowAsDialogOrPage_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("dialog");
        QTest::newRow("1000 px: a dialog") << 1000 << true;
        QTest::newRow("999 px: a page") << 999 << false;
    }

    // The host window's width decides the form. openSources returns a task that is awaited only
    // after the dialog has been dismissed or the page checked. In the page case the pushed page,
    // named "sources", is deleted by the SearchRig destructor.
    void sourcesShowAsDialogOrPage() {
        QFETCH(int, width);
        QFETCH(bool, dialog);
        SearchRig rig;
        QWidget window;
        window.resize(width, 800);
        window.show();
        ScreenContext context = rig.context();
        auto opening = openSources(&window, context);
        QCOMPARE(window.findChild<Dialog*>(u"sources-dialog"_s) != nullptr, dialog);
        QCOMPARE(rig.pushed.size(), dialog ? 0 : 1);
        if (dialog)
            window.findChild<Dialog*>(u"sources-dialog"_s)->dismiss();
        else
            QCOMPARE(rig.pushed.first()->objectName(), u"sources"_s);
        await(std::move(opening));
    }

    // Rows: up to three authors are joined by ", " and followed by " · year". Four authors keep
    // the first three and add " et al.", with no year because the year is 0. A year alone is shown
    // by itself, and nothing at all gives a null QString.
    void bylines_data() {
        QTest::addColumn<QStringList>("authors");
        QTest::addColumn<int>("year");
        QTest::addColumn<QString>("byline");
        QTest::newRow("three authors and a year")
            << QStringList{u"A"_s, u"B"_s, u"C"_s} << 2020 << u"A, B, C · 2020"_s;
        QTest::newRow("four authors")
            << QStringList{u"A"_s, u"B"_s, u"C"_s, u"D"_s} << 0 << u"A, B, C et al."_s;
        QTest::newRow("a year alone") << QStringList{} << 1999 << u"1999"_s;
        QTest::newRow("nothing") << QStringList{} << 0 << QString();
    }

    void bylines() {
        QFETCH(QStringList, authors);
        QFETCH(int, year);
        QFETCH(QString, byline);
        SearchResult result;
        result.authors = authors;
        // A year of 0 is never assigned, so the result keeps its default year and the byline has
        // no year part.
        if (year)
            result.year = year;
        QCOMPARE(resultByline(result), byline);
    }
};

// QTEST_MAIN builds main, which creates the application and runs each private slot in turn. The
// .moc include is needed because the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(TestSearchScreen)
#include "tst_search_screen.moc"
