/*
 * Exercises the application shell: how the window width picks between the side rail and the
 * floating bottom bar, and how clicks, keys and calls switch sections. It also covers the
 * selection mode that hides the bar, reader pages pushed over a section, Tab order and focus on
 * the navigation, the keyboard reaching an opened article, and retranslation when the locale
 * changes. Each test builds an AppShellRig and hands its ScreenContext to a fresh AppShell, so no
 * state carries between tests beyond what initTestCase sets once before all of them.
 */
#include "l10n/app_localizations.h"
#include "reader/article_view.h"
#include "reader/reader_screen.h"
#include "shelf/lazy_shelf_view.h"
#include "shelf/library_screen.h"
#include "shell/app_shell.h"
#include "state/annotations_controller.h"
#include "support/library_rig.h"
#include "theme/motion.h"
#include "theme/theme.h"
#include "widgets/label.h"
#include "widgets/navigation.h"
#include "widgets/page_stack.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScrollBar>
#include <QTest>

namespace {

// The label texts of a page, in order.
QStringList appShellTestTexts(QWidget* page) {
    // findChildren searches recursively, so labels nested inside sub-widgets of the page are
    // collected too; the callers only test membership with contains, so the order does not matter
    // to them.
    QStringList texts;
    for (auto* label : page->findChildren<Label*>())
        texts << label->text();
    return texts;
}

// A signed-in library with its annotations, and what its window hands the shell.
struct AppShellRig : LibraryRig {
    // Built from controller.get(), which is valid here because the LibraryRig base is constructed
    // before this member.
    AnnotationsController annotations{controller.get()};

    // The destructor body runs before members and the base are destroyed, so the annotations are
    // disposed while the library controller they were built on still exists.
    ~AppShellRig() { annotations.dispose(); }

    // The context holds raw pointers into the rig, so the rig must outlive any shell built from
    // it; every test declares the rig before the shell, which destroys the shell first.
    ScreenContext context() {
        ScreenContext context;
        context.library = controller.get();
        context.annotations = &annotations;
        context.settings = settings.get();
        context.locale = locale.get();
        return context;
    }
};

} // namespace

class TestAppShell : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        loadSorvelFonts();
        // With motion off, the tests check visibility and focus right after each call or click
        // rather than waiting for transitions.
        setMotionEnabled(false);
    }

    void wideAndNarrow_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wide");
        // These two rows pin the boundary: 1000 is the smallest wide width and 999 the largest
        // narrow one.
        QTest::newRow("1000 px is wide") << 1000 << true;
        QTest::newRow("999 px is narrow") << 999 << false;
        QTest::newRow("small window") << 420 << false;
        QTest::newRow("large window") << 1800 << true;
    }

    void wideAndNarrow() {
        QFETCH(int, width);
        QFETCH(bool, wide);
        AppShellRig rig;
        AppShell shell(rig.context());
        // Height stays at 700 in every row, so only the width decides the layout.
        shell.resize(width, 700);
        shell.show();
        QCOMPARE(shell.isWide(), wide);
        QCOMPARE(shell.rail()->isVisible(), wide);
        QCOMPARE(shell.floatingBar()->isVisible(), !wide);
        if (!wide) {
            QCOMPARE(shell.floatingBar()->objectName(), QStringLiteral("floating-nav"));
            // Kept 16 pixels from the sides and 12 from the bottom.
            const QRect bar = shell.floatingBar()->geometry();
            QVERIFY(bar.left() >= 16);
            QVERIFY(bar.right() <= shell.width() - 16);
            QVERIFY(bar.bottom() <= shell.height() - 12);
        }
        // Crossing the boundary keeps the section.
        shell.select(AppShell::references);
        // Moves to the other side of the boundary: the "1000 px is wide" row resizes to 999 and
        // now expects narrow, and the narrow rows resize to 1000 and expect wide.
        shell.resize(wide ? 999 : 1000, 700);
        QCOMPARE(shell.isWide(), !wide);
        QCOMPARE(shell.selectedSection(), int(AppShell::references));
        QCOMPARE(shell.rail()->isVisible(), !wide);
    }

    void navigationSwitchesSections() {
        AppShellRig rig;
        rig.add(QStringLiteral("a"), QStringLiteral("One"));
        AppShell shell(rig.context());
        // 600 is under the 1000 boundary, so the floating bar is the navigation clicked below.
        shell.resize(600, 800);
        shell.show();
        QCOMPARE(shell.selectedSection(), int(AppShell::library));
        QVERIFY(shell.sectionAs<LibraryScreen>());
        // The library keeps its query while another section is shown.
        shell.sectionAs<LibraryScreen>()->setQuery(ShelfQuery{}.withText(QStringLiteral("one")));
        QTest::mouseClick(shell.floatingBar()->destinations()->button(AppShell::home),
                          Qt::LeftButton);
        QCOMPARE(shell.selectedSection(), int(AppShell::home));
        // sectionAs gives null while a section of another type is shown.
        QVERIFY(!shell.sectionAs<LibraryScreen>());
        // Home: its title and the library's article.
        QWidget* home = shell.findChild<QWidget*>(QStringLiteral("home-screen"));
        QVERIFY(home && home->isVisible());
        QVERIFY(appShellTestTexts(shell.sectionBody()).contains(QStringLiteral("Home")));
        // Home lists the added article as a widget named "recent-" plus the rig's id for it.
        QVERIFY(home->findChild<QWidget*>(QStringLiteral("recent-") + rig.id(QStringLiteral("a"))));
        // The other sections show their titles.
        const QList<QPair<int, QString>> titles{
            {AppShell::search, QStringLiteral("Search articles")},
            {AppShell::references, QStringLiteral("My references")},
            {AppShell::profile, QStringLiteral("Profile")}};
        // The same enum values index the bar's buttons, and home must stay hidden after every
        // switch.
        for (const auto& [index, title] : titles) {
            QTest::mouseClick(shell.floatingBar()->destinations()->button(index), Qt::LeftButton);
            QCOMPARE(shell.selectedSection(), index);
            QVERIFY2(appShellTestTexts(shell.sectionBody()).contains(title), qPrintable(title));
            QVERIFY(!home->isVisible());
        }
        shell.select(AppShell::library);
        QVERIFY(shell.sectionAs<LibraryScreen>());
        QCOMPARE(shell.sectionAs<LibraryScreen>()->query().text, QStringLiteral("one"));
        // The rail does the same on wide windows.
        shell.resize(1200, 800);
        QTest::mouseClick(shell.rail()->destinations()->button(AppShell::profile), Qt::LeftButton);
        QCOMPARE(shell.selectedSection(), int(AppShell::profile));
    }

    void selectionHidesTheBottomBar() {
        AppShellRig rig;
        rig.add(QStringLiteral("a"), QStringLiteral("One"));
        AppShell shell(rig.context());
        // 700 is narrow, so the floating bar is visible before any selection.
        shell.resize(700, 800);
        shell.show();
        LibraryScreen* screen = shell.sectionAs<LibraryScreen>();
        QVERIFY(screen);
        QVERIFY(shell.floatingBar()->isVisible());
        // Selecting an article puts the library into selection mode, which the shell answers by
        // hiding its navigation and showing the selection actions.
        screen->actions().select(rig.controller->byId(rig.id(QStringLiteral("a"))));
        QVERIFY(shell.isNavigationHidden());
        QVERIFY(!shell.floatingBar()->isVisible());
        QVERIFY(shell.findChild<QWidget*>(QStringLiteral("selection-actions"))->isVisible());
        // Leaving by the close button shows the bar again.
        QTest::mouseClick(screen->findChild<QAbstractButton*>(QStringLiteral("exit-selection")),
                          Qt::LeftButton);
        QVERIFY(!shell.isNavigationHidden());
        QVERIFY(shell.floatingBar()->isVisible());
        // Selecting the section already selected clears the flag and the selection too.
        screen->actions().select(rig.controller->byId(rig.id(QStringLiteral("a"))));
        QVERIFY(shell.isNavigationHidden());
        // Re-selecting the section that is already shown clears both the shell's flag and the
        // screen's selection mode.
        shell.select(AppShell::library);
        QVERIFY(!shell.isNavigationHidden());
        QVERIFY(shell.floatingBar()->isVisible());
        QVERIFY(!shell.sectionAs<LibraryScreen>()->inSelectionMode());
        // On a wide window the flag has no effect on the rail.
        shell.resize(1100, 800);
        shell.sectionAs<LibraryScreen>()->actions().select(
            rig.controller->byId(rig.id(QStringLiteral("a"))));
        QVERIFY(shell.rail()->isVisible());
        QVERIFY(!shell.floatingBar()->isVisible());
    }

    void openingAnArticlePushesTheReaderPage() {
        AppShellRig rig;
        rig.add(QStringLiteral("a"), QStringLiteral("Downloaded one"));
        AppShell shell(rig.context());
        shell.resize(1100, 800);
        shell.show();
        // Waits until the window is exposed so the card can take the click.
        QVERIFY(QTest::qWaitForWindowExposed(&shell));
        // A tap on a downloaded article in the library.
        auto* card = shell.findChild<QAbstractButton*>(QStringLiteral("cover-") +
                                                       rig.id(QStringLiteral("a")));
        QVERIFY(card);
        QTest::mouseClick(card, Qt::LeftButton);
        QWidget* page = shell.currentPage();
        QVERIFY(page && page->isVisible());
        QCOMPARE(page->objectName(), QStringLiteral("reader"));
        QCOMPARE(page->property("argument").toString(), rig.id(QStringLiteral("a")));
        // Opening from the library passes no block, so the page has no startBlock property at all.
        QVERIFY(!page->property("startBlock").isValid());
        QVERIFY(appShellTestTexts(page).contains(QStringLiteral("Downloaded one")));
        // Escape closes it; the section is unchanged.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!shell.currentPage());
        QCOMPARE(shell.selectedSection(), int(AppShell::library));
        QVERIFY(shell.sectionAs<LibraryScreen>()->isVisible());

        // Another section opens an article at a block.
        shell.select(AppShell::home);
        // openAt with block 4 is expected to set startBlock to 4 on the pushed reader page.
        shell.openAt(rig.id(QStringLiteral("a")), 4);
        page = shell.currentPage();
        QVERIFY(page);
        QCOMPARE(page->objectName(), QStringLiteral("reader"));
        QCOMPARE(page->property("argument").toString(), rig.id(QStringLiteral("a")));
        QCOMPARE(page->property("startBlock").toInt(), 4);
        // Popping through the page stack directly also returns to the section that was shown, here
        // home.
        shell.pages()->pop();
        QVERIFY(!shell.currentPage());
        QCOMPARE(shell.selectedSection(), int(AppShell::home));
    }

    // From the window's start, Tab reaches the first article through one stop per group: the
    // navigation (on the selected section), the app bar's buttons (the library's menu among them),
    // the search button, the state dots and the filter chips.
    void tabReachesTheFirstArticle_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("wide window") << 1280;
        QTest::newRow("narrow window") << 700;
    }

    void tabReachesTheFirstArticle() {
        QFETCH(int, width);
        AppShellRig rig;
        // Three articles, with "a" expected first in the shelf, whose cover ends the walk.
        for (const char* name : {"a", "b", "c"})
            rig.add(QString::fromLatin1(name), QStringLiteral("Paper ") + QLatin1String(name));
        AppShell shell(rig.context());
        shell.resize(width, 800);
        shell.show();
        // The window must be active for focus and Tab to work.
        QApplication::setActiveWindow(&shell);
        QVERIFY(QTest::qWaitForWindowActive(&shell));
        const QString first = QStringLiteral("cover-") + rig.id(QStringLiteral("a"));
        // Where the focus is when the window opens, then after each press.
        QStringList stops{QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                                      : QString()};
        // Stops at 40 entries if the first cover is never reached, so a broken tab chain fails the
        // comparison below instead of looping forever.
        while (stops.size() < 40 && !stops.contains(first)) {
            QWidget* focus = QApplication::focusWidget();
            QTest::keyClick(focus ? focus : &shell, Qt::Key_Tab);
            focus = QApplication::focusWidget();
            stops.append(focus ? focus->objectName() : QString());
        }
        // Replaces the generated id with "a" so the expected list can use fixed names.
        stops.replaceInStrings(rig.id(QStringLiteral("a")), QStringLiteral("a"));
        // The first entry is the focus before any press, so both widths start on the library
        // destination.
        const QStringList expected{
            QStringLiteral("nav-library"),  QStringLiteral("profile-button"),
            QStringLiteral("refresh"),      QStringLiteral("view-mode"),
            QStringLiteral("import"),       QStringLiteral("library-options"),
            QStringLiteral("shelf-search"), QStringLiteral("state-dot-all"),
            QStringLiteral("source-chip"),  QStringLiteral("cover-a")};
        QCOMPARE(stops.join(QStringLiteral(", ")), expected.join(QStringLiteral(", ")));
        // The navigation's focus ring follows the selection: on narrow windows the bar comes
        // after the shelf; from it, Shift+Tab goes back and Tab forth to the selected section.
        QAbstractButton* selected =
            (width >= 1000 ? shell.rail()->destinations() : shell.floatingBar()->destinations())
                ->button(AppShell::library);
        // Only the selected destination may accept Tab focus, so Tab enters the navigation group
        // at exactly one button.
        selected->setFocus(Qt::TabFocusReason);
        const QList<QWidget*> destinations =
            (width >= 1000 ? shell.rail()->destinations() : shell.floatingBar()->destinations())
                ->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        for (QWidget* destination : destinations)
            QCOMPARE(bool(destination->focusPolicy() & Qt::TabFocus), destination == selected);
    }

    // The arrows inside the navigation select, and the keyboard focus (and its ring) stays on the
    // selected destination, whatever selects it.
    void navigationFocusFollowsTheSelection() {
        AppShellRig rig;
        AppShell shell(rig.context());
        shell.resize(1280, 800);
        shell.show();
        QApplication::setActiveWindow(&shell);
        QVERIFY(QTest::qWaitForWindowActive(&shell));
        NavigationDestinations* rail = shell.rail()->destinations();
        // The window opens with the focus on the selected destination, and Shift+Tab from the
        // app bar comes back to it.
        QCOMPARE(QApplication::focusWidget(), rail->button(AppShell::library));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), rail->button(AppShell::library));
        // True only when the selected destination holds focus and no other destination does.
        const auto onlySelectedFocused = [&] {
            for (int i = 0; i < rail->count(); ++i) {
                if (rail->button(i)->hasFocus() != (i == shell.selectedSection()))
                    return false;
            }
            return true;
        };
        // Up from the library lands on search, Home goes to home and End to profile, each moving
        // focus with the selection.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QCOMPARE(shell.selectedSection(), int(AppShell::search));
        QVERIFY(onlySelectedFocused());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
        QCOMPARE(shell.selectedSection(), int(AppShell::home));
        QVERIFY(onlySelectedFocused());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
        QCOMPARE(shell.selectedSection(), int(AppShell::profile));
        QVERIFY(onlySelectedFocused());
        // A programmatic select must move the focus just as the arrow keys do.
        shell.select(AppShell::library);
        QVERIFY(onlySelectedFocused());
    }

    // The article takes the keyboard when it opens and again when its PDF page closes: Space
    // scrolls at once, without a click in the text first.
    void theOpenedArticleTakesTheKeyboard() {
        AppShellRig rig;
        rig.add(QStringLiteral("a"), QStringLiteral("Long one"));
        const QString id = rig.id(QStringLiteral("a"));
        // 40 paragraphs of 120 words each make an article much taller than the 800 pixel window,
        // so it can scroll; 40 blocks of weight 600 add up to the 24000 total_weight written
        // below.
        QJsonArray blocks;
        for (int i = 0; i < 40; ++i) {
            blocks.append(QJsonObject{
                {QStringLiteral("index"), i},
                {QStringLiteral("type"), QStringLiteral("paragraph")},
                {QStringLiteral("text"), QString(QStringLiteral("word ")).repeated(120)},
                {QStringLiteral("weight"), 600}});
        }
        // The content file's directory may not exist yet, so it is created before the file is
        // opened for writing.
        QDir().mkpath(QFileInfo(rig.store.contentFile(id)).absolutePath());
        QFile content(rig.store.contentFile(id));
        QVERIFY(content.open(QIODevice::WriteOnly));
        content.write(
            QJsonDocument(QJsonObject{{QStringLiteral("title"), QStringLiteral("Long one")},
                                      {QStringLiteral("total_weight"), 24000},
                                      {QStringLiteral("blocks"), blocks}})
                .toJson());
        content.close();
        // The shell is built after the content is written, so opening the card finds the blocks.
        AppShell shell(rig.context());
        shell.resize(1100, 800);
        shell.show();
        QApplication::setActiveWindow(&shell);
        QVERIFY(QTest::qWaitForWindowActive(&shell));
        auto* card = shell.findChild<QAbstractButton*>(QStringLiteral("cover-") + id);
        QVERIFY(card);
        QTest::mouseClick(card, Qt::LeftButton);
        auto* reader = qobject_cast<ReaderScreen*>(shell.currentPage());
        QVERIFY(reader);
        ArticleView* view = reader->view();
        // Retried because the focus may reach the view only after queued events run.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(view));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QTRY_VERIFY(view->verticalScrollBar()->value() > 0);
        // Back from the original PDF, the text has the keyboard again.
        reader->openPdf();
        QVERIFY(shell.currentPage() != reader);
        shell.pages()->pop();
        QCOMPARE(shell.currentPage(), reader);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(view));
        // Space has already scrolled the view, so Page Down is compared against the current value,
        // not zero.
        const int before = view->verticalScrollBar()->value();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
        QTRY_VERIFY(view->verticalScrollBar()->value() > before);
    }

    void followsTheLanguage() {
        AppShellRig rig;
        AppShell shell(rig.context());
        shell.resize(1100, 800);
        shell.show();
        QCOMPARE(shell.rail()->destinations()->button(AppShell::library)->text(),
                 QStringLiteral("Library"));
        // A QPointer becomes null if its widget is deleted, which lets the check below tell a
        // rebuilt section from one retranslated in place.
        const QPointer<QWidget> library = shell.sectionBody();
        rig.settings->setAppLocale(QStringLiteral("pt"));
        // Retried until the new text appears, so the locale change may be applied through the
        // event loop.
        QTRY_COMPARE(shell.rail()->destinations()->button(AppShell::library)->text(),
                     QStringLiteral("Estante"));
        QCOMPARE(shell.rail()->destinations()->button(AppShell::home)->text(),
                 QStringLiteral("Início"));
        QCOMPARE(shell.selectedSection(), int(AppShell::library));
        // The section is retranslated in place, not built anew.
        QVERIFY(library);
        QCOMPARE(shell.sectionBody(), library.data());
    }
};

// QTEST_MAIN creates the application and runs the private slots, with initTestCase before the
// tests; the moc include is needed because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestAppShell)
#include "tst_app_shell.moc"
