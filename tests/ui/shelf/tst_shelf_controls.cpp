/*
 * Qt Test cases for the shelf's controls: the reading-state dots, the journal and topic choosers,
 * the reading-state picker, the selection actions bar, the view-mode button and the two-digit
 * summary count. Each slot builds widgets on the stack or under a local parent, drives them with
 * simulated clicks and keys, and checks their geometry, focus, labels and the ShelfQuery values
 * handed to a callback. A three-article sample shelf supplies the data for the filter tests.
 * initTestCase turns motion off so state changes land at once, and the one animation test switches
 * it on and back off itself. Sheets and pickers open asynchronously, so the tests wait with QTRY_
 * macros before looking them up by object name.
 */
#include "l10n/app_localizations.h"
#include "shelf/selection_actions_bar.h"
#include "shelf/shelf_filters.h"
#include "shelf/state_dot.h"
#include "shelf/view_mode_button.h"
#include "state/settings.h"
#include "support/await.h"
#include "support/memory_secure_store.h"
#include "theme/motion.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "theme/theme_scope.h"
#include "widgets/button.h"
#include "widgets/chip.h"
#include "widgets/dialog.h"
#include "widgets/text_field.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Returns the English localization; widgets take it by pointer, so the tests pass &en() and
// compare against the English strings.
const AppLocalizations& en() {
    return AppLocalizations::english();
}

// Builds a ready article whose filename is the id plus .pdf. A reading mark is attached only when
// a state is given, so an article without a state has no mark at all.
LocalArticlePtr shelfArticle(const QString& id, const QString& title,
                             std::optional<QString> publisher, std::optional<QString> journal,
                             QStringList topics, std::optional<ReadingState> state = {}) {
    auto article = std::make_shared<LocalArticle>();
    article->meta.id = id;
    article->meta.filename = id + QStringLiteral(".pdf");
    article->meta.title = title;
    article->meta.publisher = std::move(publisher);
    article->meta.journal = std::move(journal);
    article->meta.topics = std::move(topics);
    article->meta.status = ArticleStatus::ready;
    if (state)
        article->mark = std::make_shared<const ReadingMark>(ReadingMark{*state, 1, false});
    return article;
}

// Three articles that exercise the filters. Articles 1 and 3 are read and article 2 has no state.
// Article 1 has a publisher and a journal, article 2 only a publisher and article 3 only a
// journal. Topic C appears twice, A and B once each. The titles differ in case, accent and
// spelling, which the search test relies on.
std::vector<LocalArticlePtr> sampleShelf() {
    return {
        shelfArticle(QStringLiteral("1"), QStringLiteral("Café society"),
                     QStringLiteral("springer"), QStringLiteral("Nature"),
                     {QStringLiteral("C"), QStringLiteral("A")}, ReadingState::read),
        shelfArticle(QStringLiteral("2"), QStringLiteral("CAFE"), QStringLiteral("Elsevier"), {},
                     {QStringLiteral("C")}),
        shelfArticle(QStringLiteral("3"), QStringLiteral("caffeine"), {},
                     QStringLiteral("Lonely journal"), {QStringLiteral("B")}, ReadingState::read),
    };
}

// Stores the picker's answer in out so the test can poll for it. The outer optional stays empty
// until the picker answers, and an empty inner optional means it was dismissed without a choice.
QCoro::Task<> pickInto(QWidget* context, std::optional<std::optional<ReadingState>>* out) {
    *out = co_await pickReadingState(context, &AppLocalizations::english());
}

} // namespace

class TestShelfControls : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Loads the app's fonts before any widget measures text, and turns motion off so that progress
    // values are final right after each change.
    void initTestCase() {
        loadSorvelFonts();
        setMotionEnabled(false);
    }

    // With motion off, a selected dot's progress is 1 and an unselected one's is 0, and only a
    // selected dot shows its label. The unselected All dot is 32 px wide.
    void stateDotStartsAsCreated() {
        StateDot selected(ReadingState::reading, true, &en());
        QCOMPARE(selected.progress(), 1.0);
        QVERIFY(selected.showsLabel());
        QCOMPARE(selected.label(), QStringLiteral("Reading"));
        StateDot all(std::nullopt, false, &en());
        QCOMPARE(all.progress(), 0.0);
        QVERIFY(!all.showsLabel());
        QCOMPARE(all.label(), QStringLiteral("All"));
        QCOMPARE(all.bodyWidth(), 32.0);
        // Selecting without motion shows the label at once, and the body widens past 32 px to hold
        // it.
        all.setSelected(true);
        QVERIFY(all.showsLabel());
        QVERIFY(all.bodyWidth() > 32.0);
    }

    // Every dot names its state (tooltip and accessible name) and its small dot stands out from
    // the unselected body in both themes.
    void stateDotsAreLabelledAndVisible_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void stateDotsAreLabelledAndVisible() {
        QFETCH(bool, dark);
        QWidget holder;
        const SorvelPalette& palette = dark ? SorvelPalette::dark() : SorvelPalette::light();
        // The dots are children of the holder, so they are themed by the installed palette and
        // deleted together with it.
        ThemeScope::install(&holder, palette);
        for (const ReadingState state :
             {ReadingState::notStarted, ReadingState::want, ReadingState::reading,
              ReadingState::read, ReadingState::abandoned}) {
            auto* dot = new StateDot(state, false, &en(), &holder);
            QVERIFY(!dot->label().isEmpty());
            QCOMPARE(dot->toolTip(), dot->label());
            QCOMPARE(dot->accessibleName(), dot->label());
            // Each state's dot colour must reach at least a 3:1 contrast ratio against the
            // palette's neutral colour. The failure message names the state that fell short.
            QVERIFY2(contrastRatio(dot->dotColor(), palette.neutral) >= 3.0,
                     qPrintable(dot->label()));
        }
    }

    // Motion is on here. While the dot animates towards selected its label stays hidden. When it
    // is deselected part way, it must shrink back to 0 without the label ever appearing.
    void stateDotTurnsBackBeforeTheLabel() {
        setMotionEnabled(true);
        StateDot dot(ReadingState::want, false, &en());
        dot.show();
        dot.setSelected(true);
        // After 100 ms the animation has started (progress above 0), but the label is still
        // expected to be hidden.
        QTest::qWait(100);
        QVERIFY(dot.progress() > 0.0);
        QVERIFY(!dot.showsLabel());
        dot.setSelected(false);
        bool labelSeen = false;
        QElapsedTimer timer;
        timer.start();
        // Polls every 5 ms for up to 2 s and records whether the label showed at any point on the
        // way back to 0.
        while (dot.progress() > 0.0 && timer.elapsed() < 2000) {
            labelSeen = labelSeen || dot.showsLabel();
            QTest::qWait(5);
        }
        // Motion is switched off before the checks, because a failing QCOMPARE returns from the
        // slot and would otherwise leave it on for later tests.
        setMotionEnabled(false);
        QCOMPARE(dot.progress(), 0.0);
        QVERIFY(!labelSeen);
    }

    // The picker is opened twice. The first round clicks the abandoned row and expects that state
    // back. The second dismisses with Escape and expects an answer that carries no state.
    void pickReadingStateAnswers() {
        QWidget window;
        window.resize(500, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        std::optional<std::optional<ReadingState>> result;
        pickInto(&window, &result);
        QAbstractButton* line = nullptr;
        // Assigning inside the doubled parentheses lets QTRY_VERIFY wait for the row to appear and
        // also keep the pointer for the click.
        QTRY_VERIFY((line = window.findChild<QAbstractButton*>(
                         QStringLiteral("selection-state-abandoned"))));
        // The other four state rows must exist as well, each named selection-state- plus its
        // state.
        for (const char* name : {"notStarted", "want", "reading", "read"})
            QVERIFY(window.findChild<QWidget*>(QStringLiteral("selection-state-") +
                                               QLatin1String(name)));
        QTest::mouseClick(line, Qt::LeftButton);
        QTRY_VERIFY(result.has_value());
        QCOMPARE(*result, std::optional<ReadingState>(ReadingState::abandoned));

        // result is reset so that the next QTRY_VERIFY waits for the second answer instead of
        // passing on the first one.
        result.reset();
        pickInto(&window, &result);
        QTRY_VERIFY(window.findChild<QWidget*>(QStringLiteral("selection-state-read")));
        // Escape goes to the focused widget, falling back to the window when nothing has focus,
        // because keyClick needs a target.
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : &window, Qt::Key_Escape);
        QTRY_VERIFY(result.has_value());
        // Dismissal gives a set outer optional holding an empty state, which is distinct from
        // having no answer at all.
        QCOMPARE(*result, std::optional<ReadingState>());
    }

    // The journal, topic and reading-state choices are bottom sheets on narrow windows and
    // dialogs from the wide breakpoint on.
    void shelfSheetsAreDialogsOnWideWindows_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("which");
        QTest::addColumn<bool>("dialog");
        // Each of the three choices is tried at 800 px, expecting a sheet, and at 1200 px,
        // expecting a dialog, giving six rows.
        for (const char* which : {"source", "topic", "state"}) {
            QTest::addRow("%s, 800 px", which) << 800 << QString::fromLatin1(which) << false;
            QTest::addRow("%s, 1200 px", which) << 1200 << QString::fromLatin1(which) << true;
        }
    }
    void shelfSheetsAreDialogsOnWideWindows() {
        QFETCH(int, width);
        QFETCH(QString, which);
        QFETCH(bool, dialog);
        QWidget window;
        window.resize(width, 800);
        auto* filters = new ShelfFilters(
            sampleShelf(), ShelfQuery{}, &en(), [](const ShelfQuery&) {}, &window);
        filters->resize(width, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The state picker has no chip here, so it is started directly and its task is held in
        // picking. The source and topic sheets open from chips named with a -chip suffix.
        std::optional<QCoro::Task<std::optional<ReadingState>>> picking;
        if (which == QLatin1String("state"))
            picking.emplace(pickReadingState(&window, &en()));
        else
            QTest::mouseClick(window.findChild<Chip*>(which + QStringLiteral("-chip")),
                              Qt::LeftButton);
        BottomSheet* sheet = nullptr;
        QTRY_VERIFY((sheet = window.findChild<BottomSheet*>()));
        QCOMPARE(sheet->isShownAsDialog(), dialog);
        // The sheet is dismissed, and the test waits until no BottomSheet child is left under the
        // window.
        sheet->dismiss();
        QTRY_VERIFY(!window.findChild<BottomSheet*>());
    }

    // Each action appends its own name, so the final comparison checks both that every button
    // fires its own callback and that the clicks arrived in order.
    void selectionBarActions() {
        QWidget window;
        window.resize(500, 700);
        QStringList calls;
        SelectionActionsBar::Actions actions;
        actions.changeState = [&calls] { calls << QStringLiteral("state"); };
        actions.reconvert = [&calls] { calls << QStringLiteral("reconvert"); };
        actions.download = [&calls] { calls << QStringLiteral("download"); };
        actions.deleteSelected = [&calls] { calls << QStringLiteral("delete"); };
        auto* bar = new SelectionActionsBar(actions, &en(), &window);
        window.show();
        // The bar sits 12 px above the window's bottom edge and 16 px from its left. With a 700 px
        // tall window, the expected bottom() is 700 - 12 - 1 = 687, because QRect::bottom is the
        // last row inside the rectangle.
        QCOMPARE(bar->geometry().bottom(), 700 - 12 - 1);
        QCOMPARE(bar->geometry().left(), 16);
        for (const char* name : {"state", "reconvert", "download", "delete"})
            QTest::mouseClick(window.findChild<QAbstractButton*>(QStringLiteral("selection-") +
                                                                 QLatin1String(name)),
                              Qt::LeftButton);
        QCOMPARE(calls, (QStringList{"state", "reconvert", "download", "delete"}));
    }

    // Settings are loaded from an INI file in a temporary directory plus an in-memory secure
    // store, so the stored view lives only for this test.
    void viewModeStoresTheChoice() {
        QTemporaryDir dir;
        QSettings store(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        MemorySecureStore secure;
        // owned is declared before window, so it is destroyed after the button that points into
        // it.
        const std::unique_ptr<AppSettings> owned = await(AppSettings::load(&store, &secure));
        AppSettings& settings = *owned;
        QWidget window;
        window.resize(600, 600);
        // Only list and grid are offered, so no collections entry may appear in the menu.
        auto* button =
            new ViewModeButton(&settings, &en(), {ShelfView::list, ShelfView::grid}, &window);
        button->move(500, 10);
        window.show();
        // Fresh settings start in grid, and the button's glyph shows the current view.
        QCOMPARE(button->button()->glyph().name(), QStringLiteral("grid_view"));
        QTest::mouseClick(button->button(), Qt::LeftButton);
        QVERIFY(button->isMenuOpen());
        QAbstractButton* list = nullptr;
        // The menu's entries appear asynchronously. The current view, grid, is the checked one.
        QTRY_VERIFY((list = window.findChild<QAbstractButton*>(QStringLiteral("view-mode-list"))));
        QVERIFY(!list->isChecked());
        QVERIFY(window.findChild<QAbstractButton*>(QStringLiteral("view-mode-grid"))->isChecked());
        QVERIFY(!window.findChild<QWidget*>(QStringLiteral("view-mode-collections")));
        // Picking list stores it in settings, closes the menu and switches the glyph to view_list.
        QTest::mouseClick(list, Qt::LeftButton);
        QCOMPARE(settings.libraryView(), ShelfView::list);
        QVERIFY(!button->isMenuOpen());
        QCOMPARE(button->button()->glyph().name(), QStringLiteral("view_list"));
        // Choosing the current view again stores it and closes the menu.
        QTest::mouseClick(button->button(), Qt::LeftButton);
        QVERIFY(button->isMenuOpen());
        button->choose(ShelfView::list);
        QVERIFY(!button->isMenuOpen());
        QCOMPARE(settings.libraryView(), ShelfView::list);
    }

    // Counts below ten get a leading zero, and three-digit counts such as 123 are kept whole
    // rather than cut to two digits.
    void summaryCountsWithTwoDigits_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0 << "00";
        QTest::newRow("seven") << 7 << "07";
        QTest::newRow("forty-two") << 42 << "42";
        QTest::newRow("a hundred and twenty-three") << 123 << "123";
    }

    void summaryCountsWithTwoDigits() {
        QFETCH(int, count);
        QFETCH(QString, text);
        QCOMPARE(ShelfFilters::two(count), text);
    }

    // The state dots say what they are (tooltip, accessible name, their label beside them), and
    // selecting one moves none of them, so that a second click lands where it was aimed.
    void stateDotsStayWhereTheyAre() {
        const auto articles = sampleShelf();
        // filters is an optional so that the callback can refer to it before it is constructed.
        // The lambda captures the optional by reference and feeds each reported query back through
        // setQuery.
        std::optional<ShelfFilters> filters;
        filters.emplace(articles, ShelfQuery{}, &en(),
                        [&](const ShelfQuery& query) { filters->setQuery(articles, query); });
        filters->resize(1200, 300);
        filters->show();
        QVERIFY(QTest::qWaitForWindowExposed(&*filters));
        const QStringList names{QStringLiteral("all"),  QStringLiteral("reading"),
                                QStringLiteral("want"), QStringLiteral("not_started"),
                                QStringLiteral("read"), QStringLiteral("abandoned")};
        // Collects each dot's rectangle in filters' coordinates, in the fixed order of names, so
        // two snapshots compare position by position.
        auto places = [&] {
            QList<QRect> rects;
            for (const QString& name : names) {
                auto* dot = filters->findChild<StateDot*>(QStringLiteral("state-dot-") + name);
                rects << QRect(dot->mapTo(&*filters, QPoint(0, 0)), dot->size());
            }
            return rects;
        };
        for (const QString& name : names) {
            auto* dot = filters->findChild<StateDot*>(QStringLiteral("state-dot-") + name);
            QVERIFY2(dot, qPrintable(name));
            QVERIFY(!dot->toolTip().isEmpty());
            QCOMPARE(dot->accessibleName(), dot->toolTip());
        }
        const QList<QRect> before = places();
        QTest::mouseClick(filters->findChild<StateDot*>(QStringLiteral("state-dot-reading")),
                          Qt::LeftButton);
        // Without motion, the clicked dot is fully selected right after the click.
        QCOMPARE(filters->findChild<StateDot*>(QStringLiteral("state-dot-reading"))->progress(),
                 1.0);
        // Flushes pending layout requests so that any relayout caused by the selection has
        // happened before the positions are compared.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCOMPARE(places(), before);
        QTest::mouseClick(filters->findChild<StateDot*>(QStringLiteral("state-dot-read")),
                          Qt::LeftButton);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCOMPARE(places(), before);
        QVERIFY(filters->findChild<StateDot*>(QStringLiteral("state-dot-read"))->isSelected());
    }

    // The callback only records queries and never calls setQuery, so the summary changes here come
    // from the filters' own handling of each click. The summary starts at 03 for the three sample
    // articles.
    void filtersReportQueries() {
        QList<ShelfQuery> reported;
        const auto articles = sampleShelf();
        ShelfFilters filters(articles, ShelfQuery{}, &en(),
                             [&reported](const ShelfQuery& query) { reported << query; });
        filters.resize(600, 300);
        filters.show();
        QCOMPARE(filters.summaryCount(), QStringLiteral("03"));
        QCOMPARE(filters.summaryState(), QStringLiteral("All"));
        QVERIFY(!filters.isSearching());

        // The read dot selects, tapping it again returns to all states; "All" never selects.
        auto* read = filters.findChild<QAbstractButton*>(QStringLiteral("state-dot-read"));
        QTest::mouseClick(read, Qt::LeftButton);
        QCOMPARE(reported.last().state, std::optional<ReadingState>(ReadingState::read));
        // Two of the sample articles are read, hence 02 and the Read summary.
        QCOMPARE(filters.summaryCount(), QStringLiteral("02"));
        QCOMPARE(filters.summaryState(), QStringLiteral("Read"));
        QTest::mouseClick(filters.findChild<QAbstractButton*>(QStringLiteral("state-dot-read")),
                          Qt::LeftButton);
        QCOMPARE(reported.last().state, std::optional<ReadingState>());
        QTest::mouseClick(filters.findChild<QAbstractButton*>(QStringLiteral("state-dot-all")),
                          Qt::LeftButton);
        QCOMPARE(reported.last().state, std::optional<ReadingState>());

        // Search: every keystroke reports; closing clears the text. The filters keep their
        // height, so that what stands below does not jump.
        const int height = filters.sizeHint().height();
        QTest::mouseClick(filters.findChild<QAbstractButton*>(QStringLiteral("shelf-search")),
                          Qt::LeftButton);
        QVERIFY(filters.isSearching());
        // Events are processed so that the search panel's layout settles before the height is
        // measured again.
        QApplication::processEvents();
        QCOMPARE(filters.sizeHint().height(), height);
        auto* edit =
            filters.findChild<TextField*>(QStringLiteral("search"))->findChild<QLineEdit*>();
        QVERIFY(edit);
        // insert changes the edit's text, and the query is reported with the text exactly as
        // typed, spaces included. The count of 02 shows that the match ignores case, accent and
        // surrounding spaces for Café society and CAFE, while caffeine is left out.
        edit->insert(QStringLiteral(" café "));
        QCOMPARE(reported.last().text, QStringLiteral(" café "));
        QCOMPARE(filters.summaryCount(), QStringLiteral("02"));
        QTest::mouseClick(filters.findChild<QAbstractButton*>(QStringLiteral("close-search")),
                          Qt::LeftButton);
        // Closing the search reports an empty text and brings the count back to all three
        // articles.
        QCOMPARE(reported.last().text, QString());
        QVERIFY(!filters.isSearching());
        QCOMPARE(filters.summaryCount(), QStringLiteral("03"));

        // A query that excludes everything shows 00.
        filters.setQuery(articles, ShelfQuery{}.withText(QStringLiteral("zzz")));
        QCOMPARE(filters.summaryCount(), QStringLiteral("00"));
        QVERIFY(filters.isSearching() == false); // the flag is only set when the panel is made
    }

    // The dots and the chips are one Tab stop each: Tab lands on the selected dot, the arrows
    // move inside a group, the next Tab leaves it and Shift+Tab comes back where it was.
    void filtersAreOneTabStopPerGroup() {
        // The query starts with read selected, so Tab from the search button lands on the read dot
        // rather than the first dot.
        QWidget window;
        auto* filters = new ShelfFilters(
            sampleShelf(), ShelfQuery{}.withState(ReadingState::read), &en(),
            [](const ShelfQuery&) {}, &window);
        filters->resize(600, 300);
        window.show();
        // The window must be active for focus to move with the simulated keys.
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const auto focused = [] {
            QWidget* focus = QApplication::focusWidget();
            return focus ? focus->objectName() : QString();
        };
        // Keys go to whatever has focus at that moment, so each press follows wherever the
        // previous one moved the focus.
        const auto press = [](int key, Qt::KeyboardModifiers modifiers = {}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);
        };
        filters->findChild<QWidget*>(QStringLiteral("shelf-search"))->setFocus(Qt::TabFocusReason);
        press(Qt::Key_Tab);
        QCOMPARE(focused(), QStringLiteral("state-dot-read"));
        press(Qt::Key_Right);
        QCOMPARE(focused(), QStringLiteral("state-dot-abandoned"));
        press(Qt::Key_Right); // the last one stays
        QCOMPARE(focused(), QStringLiteral("state-dot-abandoned"));
        // Home jumps to the first dot, all.
        press(Qt::Key_Home);
        QCOMPARE(focused(), QStringLiteral("state-dot-all"));
        press(Qt::Key_Right);
        QCOMPARE(focused(), QStringLiteral("state-dot-reading"));
        press(Qt::Key_Tab);
        QCOMPARE(focused(), QStringLiteral("source-chip"));
        press(Qt::Key_Right);
        QCOMPARE(focused(), QStringLiteral("topic-chip"));
        // Backtab returns to reading, the dot that last held focus in its group, not to the
        // selected read dot.
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(focused(), QStringLiteral("state-dot-reading"));
        // Space selects the dot under the focus, which stays there.
        press(Qt::Key_Space);
        QCOMPARE(focused(), QStringLiteral("state-dot-reading"));
        // Tab lands on topic-chip, the chip last focused in its group, rather than on the first
        // chip.
        press(Qt::Key_Tab);
        QCOMPARE(focused(), QStringLiteral("topic-chip"));
    }

    // Read is selected from the start, and the test checks that this state is kept when a source
    // is chosen.
    void sourceAndTopicSheets() {
        QWidget window;
        window.resize(600, 800);
        QList<ShelfQuery> reported;
        auto* filters = new ShelfFilters(
            sampleShelf(), ShelfQuery{}.withState(ReadingState::read), &en(),
            [&reported](const ShelfQuery& q) { reported << q; }, &window);
        filters->resize(600, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* sourceChip = window.findChild<Chip*>(QStringLiteral("source-chip"));
        // With no source chosen, the chip shows the generic Journal label.
        QCOMPARE(sourceChip->text(), QStringLiteral("Journal"));
        QTest::mouseClick(sourceChip, Qt::LeftButton);
        QAbstractButton* none = nullptr;
        QTRY_VERIFY(
            (none = window.findChild<QAbstractButton*>(QStringLiteral("source-option-none"))));
        // Publishers Elsevier then springer, then the journal Nature, then "No journal" (1).
        QCOMPARE(window.findChild<QAbstractButton*>(QStringLiteral("source-option-0"))->text(),
                 QStringLiteral("Elsevier"));
        QCOMPARE(window.findChild<QAbstractButton*>(QStringLiteral("source-option-1"))->text(),
                 QStringLiteral("springer"));
        QCOMPARE(window.findChild<QAbstractButton*>(QStringLiteral("source-option-2"))->text(),
                 QStringLiteral("Nature"));
        QTest::mouseClick(none, Qt::LeftButton);
        // Choosing No journal reports a source marked as no source, keeps the read state, and
        // drops the summary to 01.
        QTRY_COMPARE(reported.size(), 1);
        QVERIFY(reported.last().source && reported.last().source->isNoSource());
        QCOMPARE(reported.last().state, std::optional<ReadingState>(ReadingState::read));
        QCOMPARE(filters->summaryCount(), QStringLiteral("01"));
        // The chip is fetched again rather than reused, and its label is polled until it names the
        // choice and the chip shows as checked.
        sourceChip = window.findChild<Chip*>(QStringLiteral("source-chip"));
        QTRY_COMPARE(sourceChip->text(), QStringLiteral("No journal"));
        QVERIFY(sourceChip->isChecked());
        // Clearing through the chip's remove button reports a query with no source.
        QTest::mouseClick(sourceChip->removeButton(), Qt::LeftButton);
        QTRY_COMPARE(reported.size(), 2);
        QVERIFY(!reported.last().source);

        // Topics C ×2, then A and B by code order.
        QTest::mouseClick(window.findChild<Chip*>(QStringLiteral("topic-chip")), Qt::LeftButton);
        QAbstractButton* topicA = nullptr;
        QTRY_VERIFY(
            (topicA = window.findChild<QAbstractButton*>(QStringLiteral("topic-option-A"))));
        // Choosing topic A reports it as the query's topic, and the chip then takes its name.
        QTest::mouseClick(topicA, Qt::LeftButton);
        QTRY_COMPARE(reported.size(), 3);
        QCOMPARE(reported.last().topic, std::optional<QString>(QStringLiteral("A")));
        QTRY_COMPARE(window.findChild<Chip*>(QStringLiteral("topic-chip"))->text(),
                     QStringLiteral("A"));
    }
};

// QTEST_MAIN provides main() with a QApplication, which these widget tests need.
QTEST_MAIN(TestShelfControls)
#include "tst_shelf_controls.moc"
