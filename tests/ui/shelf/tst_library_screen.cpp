/*
 * Checks LibraryScreen through ScreenRig, a LibraryRig whose context records picked files, saved
 * files, opened articles and entries into and out of selection mode, so no real file dialogs or
 * window navigation run. Each test adds articles, builds and shows a screen, drives it by direct
 * calls, clicks or keys, and then checks the shelf widgets, the selection, the snack bar message
 * and the requests the scripted server received. Widgets are mostly found by object name, and
 * dialog buttons by their visible text. Server failures come from stopping the server or from
 * scripting an error status for one method and path.
 */
#include "annotations/biblio_dialog.h"
#include "l10n/app_localizations.h"
#include "l10n/error_messages.h"
#include "shelf/lazy_shelf_view.h"
#include "shelf/library_screen.h"
#include "shelf/shelf_filters.h"
#include "shelf/shelf_grid.h"
#include "support/library_rig.h"
#include "theme/motion.h"
#include "theme/theme.h"
#include "widgets/dialog.h"
#include "widgets/label.h"
#include "widgets/list_tile.h"
#include "widgets/snack_bar.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QJsonArray>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {

// Coroutines that complete at once with the given value. They let the platform callbacks return
// the QCoro task types the screen awaits without doing any real file work.
QCoro::Task<QStringList> libraryScreenTestPaths(QStringList list) {
    co_return list;
}
QCoro::Task<> libraryScreenTestDone() {
    co_return;
}
QCoro::Task<std::optional<QString>> libraryScreenTestSaved(QString path) {
    co_return path;
}

// The library rig with the file actions and callbacks the window would give the screen.
struct ScreenRig : LibraryRig {
    // The paths the file chooser callback returns. An empty list acts as a chooser the user
    // cancelled.
    QStringList picked;
    QStringList saved;
    // How many times clearPickerCopies was called.
    int clearedCopies = 0;
    // The ids passed to navigator.openArticle, in the order the articles were opened.
    QStringList opened;
    // The values of selectionModeChanged in the order they arrived: true on entering selection
    // mode, false on leaving it.
    QList<bool> selectionChanges;

    // Every callback captures this, and picked is read when the chooser is called rather than when
    // the context is built. Clearing picked later therefore changes what the next import receives.
    // openArticle ignores its optional second argument.
    ScreenContext context() {
        ScreenContext in;
        in.library = controller.get();
        in.settings = settings.get();
        in.locale = locale.get();
        in.platform.pickFiles = [this](QWidget*, QString, QString) {
            return libraryScreenTestPaths(picked);
        };
        in.platform.clearPickerCopies = [this] {
            ++clearedCopies;
            return libraryScreenTestDone();
        };
        // Records the request and then answers as if the file had been saved under the suggested
        // name.
        in.platform.saveFile = [this](QWidget*, QString file, QString name) {
            saved << file + QStringLiteral(" as ") + name;
            return libraryScreenTestSaved(name);
        };
        in.navigator.openArticle = [this](QString id, std::optional<int>) { opened << id; };
        return in;
    }

    // Notes when the screen enters and leaves selection mode.
    void watch(LibraryScreen* screen) {
        // The screen is the connection's context object, so the connection ends when the screen is
        // destroyed and cannot write into a rig that is gone.
        QObject::connect(screen, &LibraryScreen::selectionModeChanged, screen,
                         [this](bool active) { selectionChanges << active; });
    }

    // Returns an empty string when no snack bar is current, so a test can compare against
    // QString() to prove that no message was shown.
    static QString message(QWidget* screen) {
        SnackBar* bar = SnackBar::current(screen);
        return bar ? bar->message() : QString();
    }
};

// Counts the messages shown in a window.
class SnackCounter : public QObject {
public:
    // The number of ChildPolished events seen whose child is a SnackBar.
    int count = 0;

protected:
    // Installed on a window, so it only sees snack bars added directly as children of that window.
    // It always returns false, so every event still reaches its target.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ChildPolished) {
            if (qobject_cast<SnackBar*>(static_cast<QChildEvent*>(event)->child()))
                ++count;
        }
        return false;
    }
};

// The visible button of an open dialog or sheet with this text (the dialog's own buttons have
// no object name).
QAbstractButton* libraryScreenDialogButton(QWidget* window, const QString& text) {
    // Returns the first visible button with exactly this text and an empty object name, or null.
    // The empty-name rule skips the screen's own named buttons that carry the same text, and the
    // visibility rule skips dialogs that are closing or hidden.
    for (auto* button : window->findChildren<QAbstractButton*>()) {
        if (button->text() == text && button->isVisible() && button->objectName().isEmpty())
            return button;
    }
    return nullptr;
}

} // namespace

class TestLibraryScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Fonts are loaded once so that measured widths are stable. Motion is turned off so that
    // layout changes land without animation.
    void initTestCase() {
        loadSorvelFonts();
        setMotionEnabled(false);
    }

    // The rows sit on each side of the widths where the grid changes from three to four columns
    // and from six to seven.
    void gridColumnsOverTheController_data() {
        QTest::addColumn<int>("innerWidth");
        QTest::addColumn<int>("columns");
        QTest::newRow("599 px: three columns") << 599 << 3;
        QTest::newRow("600 px: four columns") << 600 << 4;
        QTest::newRow("1699 px: six columns") << 1699 << 6;
        QTest::newRow("1700 px: seven columns") << 1700 << 7;
    }

    // The screen is first shown at 900 px to measure around, the part of its width that does not
    // reach the grid. It is then resized so that the grid's width minus its 16 px margins on each
    // side equals the row's inner width. For 600 this gives a screen width of 600 + 32 + around.
    // processEvents lets the layout apply the resize before the widths are read.
    void gridColumnsOverTheController() {
        QFETCH(int, innerWidth);
        QFETCH(int, columns);
        ScreenRig rig;
        for (int i = 0; i < 20; ++i)
            rig.add(QStringLiteral("a%1").arg(i), QStringLiteral("Article %1").arg(i));
        LibraryScreen screen(rig.context());
        rig.watch(&screen);
        screen.resize(900, 700);
        screen.show();
        auto* grid = qobject_cast<ShelfGrid*>(screen.shelfView());
        QVERIFY(grid);
        QCOMPARE(grid->itemCount(), 20);
        // The grid's margins are 16 pixels at each side; the rest of the screen's width goes to
        // the scrolling area around it.
        const int around = screen.width() - grid->width();
        screen.resize(innerWidth + 32 + around, 700);
        QCoreApplication::processEvents();
        QCOMPARE(grid->width() - 32, innerWidth);
        QCOMPARE(grid->columns(), columns);
    }

    // Three titles that differ in case, accent and spelling. The query " café " is trimmed and
    // matches "Café society" and "CAFE" but not "Caffeine", so the filter ignores case and the
    // accent.
    void selectAllAfterFiltering() {
        ScreenRig rig;
        rig.add(QStringLiteral("a"), QStringLiteral("Café society"));
        rig.add(QStringLiteral("b"), QStringLiteral("Caffeine"));
        rig.add(QStringLiteral("c"), QStringLiteral("CAFE"));
        LibraryScreen screen(rig.context());
        rig.watch(&screen);
        screen.resize(800, 700);
        screen.show();
        // Select b by its menu, then filter to the cafés and select all visible.
        screen.actions().select(rig.controller->byId(rig.id(QStringLiteral("b"))));
        QCOMPARE(rig.selectionChanges, QList<bool>{true});
        screen.setQuery(ShelfQuery{}.withText(QStringLiteral(" café ")));
        QCOMPARE(screen.shelf().size(), std::size_t(2));
        auto* filters = screen.findChild<ShelfFilters*>(QStringLiteral("shelf-filters"));
        QVERIFY(filters);
        // The summary count is padded to two digits, so two matches read "02".
        QCOMPARE(filters->summaryCount(), QStringLiteral("02"));
        QTest::mouseClick(screen.findChild<QAbstractButton*>(QStringLiteral("select-all")),
                          Qt::LeftButton);
        // Select all adds the visible a and c to the b already chosen. b comes first because it
        // was selected first.
        QCOMPARE(screen.selection(),
                 rig.ids({QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("c")}));
        QVERIFY(screen.findChild<QWidget*>(QStringLiteral("selection-app-bar")));
        // A filter that excludes everything: "No articles found." and select all adds nothing.
        screen.setQuery(ShelfQuery{}.withText(QStringLiteral("zzz")));
        QVERIFY(screen.findChild<QWidget*>(QStringLiteral("no-articles"))->isVisible());
        QCOMPARE(filters->summaryCount(), QStringLiteral("00"));
        // With every article filtered out, selectAll adds nothing and the three earlier picks
        // remain selected.
        screen.selectAll();
        QCOMPARE(screen.selection().size(), 3);
        // Escape (the desktop's back) leaves selection mode and stays on the screen.
        QTest::keyClick(&screen, Qt::Key_Escape);
        QVERIFY(!screen.inSelectionMode());
        QCOMPARE(rig.selectionChanges, (QList<bool>{true, false}));
        // Escape ends selection mode, recorded as true then false. back() is checked to return
        // false once selection mode has ended.
        QVERIFY(!screen.back());
    }

    // A narrow 420 px screen and three change notifications in a row. Each notification redraws
    // the filter panel, and afterwards the source and topic chips must both be visible, must not
    // overlap, and the source chip must start 16 px from the left.
    void filterChipsKeepTheirPlacesOverRedraws() {
        ScreenRig rig;
        rig.add(QStringLiteral("a"), QStringLiteral("One"));
        LibraryScreen screen(rig.context());
        rig.watch(&screen);
        screen.resize(420, 800);
        screen.show();
        // Every notification of the controller redraws the panel at the same width.
        for (int i = 0; i < 3; ++i)
            Q_EMIT rig.controller->changed();
        auto* source = screen.findChild<QWidget*>(QStringLiteral("source-chip"));
        auto* topic = screen.findChild<QWidget*>(QStringLiteral("topic-chip"));
        QVERIFY(source && topic);
        QVERIFY(source->isVisible() && topic->isVisible());
        // On failure this prints both chips' positions.
        QVERIFY2(!source->geometry().intersects(topic->geometry()),
                 qPrintable(QStringLiteral("source %1,%2 topic %3,%4")
                                .arg(source->x())
                                .arg(source->y())
                                .arg(topic->x())
                                .arg(topic->y())));
        QCOMPARE(source->x(), 16);
    }

    void redrawsKeepTheShelfInPlace_data() {
        QTest::addColumn<bool>("uploadAbove");
        QTest::newRow("notifications with a tile focused") << false;
        QTest::newRow("an upload tile above dismissed") << true;
    }
    // Sixty articles make the shelf scroll. In the upload row, a staged file and a PendingUpload
    // carrying an error code are put straight into the library, so the shelf opens with a
    // dismissable upload tile above the articles.
    void redrawsKeepTheShelfInPlace() {
        QFETCH(bool, uploadAbove);
        ScreenRig rig;
        for (int i = 0; i < 60; ++i)
            rig.add(QStringLiteral("a%1").arg(i), QStringLiteral("Article %1").arg(i));
        const QString staged = rig.store.uploadsDir() + QStringLiteral("/u1.pdf");
        if (uploadAbove) {
            LibraryRig::write(staged, "%PDF");
            rig.controller->library().uploads.append(
                PendingUpload{staged, QStringLiteral("big.pdf"), QStringLiteral("file_too_large")});
        }
        LibraryScreen screen(rig.context());
        screen.resize(900, 700);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        LazyShelfView* view = screen.shelfView();
        QScrollArea* area = nullptr;
        // Walks up from the shelf view to the nearest QScrollArea ancestor.
        for (QWidget* w = view->parentWidget(); w && !area; w = w->parentWidget())
            area = qobject_cast<QScrollArea*>(w);
        QVERIFY(area);
        // Scrolled so that a row is cut by the bottom edge, a tile of the first row in view
        // focused as a click leaves it.
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum() / 3);
        QCoreApplication::processEvents();
        const QRect viewport = area->viewport()->rect();
        // Maps an item's rectangle from shelf view coordinates into viewport coordinates, so a
        // negative bottom means the item lies wholly above the visible area.
        auto placeOf = [&](int index) {
            return QRect(view->mapTo(area->viewport(), view->itemRect(index).topLeft()),
                         view->itemRect(index).size());
        };
        // Finds the first tile with any part at or below the top of the viewport, then focuses it
        // with MouseFocusReason, as a click would. Its top is saved as the place to keep.
        int first = 0;
        while (placeOf(first).bottom() < 0)
            ++first;
        view->ensureItem(first)->setFocus(Qt::MouseFocusReason);
        const int before = placeOf(first).top();

        // Dismissing the upload removes a tile above the articles. The tile must not move even
        // though content above it went away.
        if (uploadAbove) {
            QTest::mouseClick(screen.findChild<QAbstractButton*>(QStringLiteral("dismiss-upload")),
                              Qt::LeftButton);
            QTRY_VERIFY(rig.controller->uploads().isEmpty());
        }
        // Three notifications 5 ms apart, then a 20 ms wait, give any deferred redraws time to run
        // before the tile's place is compared.
        for (int i = 0; i < 3; ++i) {
            Q_EMIT rig.controller->changed();
            QTest::qWait(5);
        }
        QTest::qWait(20);
        QCOMPARE(placeOf(first).top(), before);
        // Every tile at least partly in view is there.
        for (int i = 0; i < view->itemCount(); ++i) {
            if (placeOf(i).intersects(viewport))
                QVERIFY2(view->itemWidget(i) && view->itemWidget(i)->isVisible(),
                         qPrintable(QString::number(i)));
        }
    }

    // Every button of the shelf, in both views and in selection mode, has a name for screen
    // readers (icon-only ones included).
    void everyButtonHasAName_data() {
        QTest::addColumn<bool>("list");
        QTest::newRow("grid") << false;
        QTest::newRow("list") << true;
    }
    // The view, grid or list, is set in the settings before the screen is built. Article b is in
    // the error state with a code, so its error controls are covered too. The second round runs in
    // selection mode after selectAll.
    void everyButtonHasAName() {
        QFETCH(bool, list);
        ScreenRig rig;
        rig.settings->setLibraryView(list ? ShelfView::list : ShelfView::grid);
        rig.add(QStringLiteral("a"), QStringLiteral("Alpha"));
        rig.add(QStringLiteral("b"), QStringLiteral("Beta"), false, ArticleStatus::error,
                QStringLiteral("pdf_no_selectable_text"));
        LibraryScreen screen(rig.context());
        screen.resize(900, 700);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        for (int round = 0; round < 2; ++round) {
            if (round == 1)
                screen.selectAll(); // selection mode: checks and the actions bar
            QCoreApplication::processEvents();
            // Only buttons visible within the window are checked, and each must expose an
            // accessible name that is not blank after trimming. On failure the button's object
            // name and class are printed.
            for (QAbstractButton* button : screen.window()->findChildren<QAbstractButton*>()) {
                if (!button->isVisibleTo(screen.window()))
                    continue;
                QAccessibleInterface* face = QAccessible::queryAccessibleInterface(button);
                QVERIFY(face);
                QVERIFY2(!face->text(QAccessible::Name).trimmed().isEmpty(),
                         qPrintable(button->objectName() + QLatin1Char(' ') +
                                    QString::fromLatin1(button->metaObject()->className())));
            }
        }
    }

    // "Select all" chosen from the keyboard keeps the focus in the screen: Escape then leaves
    // selection mode.
    void escapeLeavesSelectionFromSelectAll() {
        // An extra button sits before the screen in the window, so the focus has somewhere outside
        // the screen to go. The test proves that it stays inside the screen instead.
        ScreenRig rig;
        rig.add(QStringLiteral("a"), QStringLiteral("Alpha"));
        rig.add(QStringLiteral("b"), QStringLiteral("Beta"));
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* before = new QPushButton(QStringLiteral("elsewhere"), &window);
        layout->addWidget(before);
        auto* screen = new LibraryScreen(rig.context(), &window);
        layout->addWidget(screen);
        window.resize(900, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Toggling one article enters selection mode and brings up the select-all button.
        screen->toggle(rig.controller->byId(rig.id(QStringLiteral("a"))));
        QVERIFY(screen->inSelectionMode());
        auto* all = screen->findChild<QAbstractButton*>(QStringLiteral("select-all"));
        QVERIFY(all);
        all->setFocus(Qt::TabFocusReason);
        // Space on the select-all button, focused as Tab would focus it, selects both articles.
        // The focus must stay inside the screen, so the following Escape reaches the screen and
        // ends selection mode.
        QTest::keyClick(all, Qt::Key_Space);
        QTRY_COMPARE(screen->selection().size(), 2);
        QVERIFY(screen->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!screen->inSelectionMode());
    }

    void keyboard() {
        ScreenRig rig;
        rig.add(QStringLiteral("a"), QStringLiteral("Alpha"));
        rig.add(QStringLiteral("b"), QStringLiteral("Beta"));
        rig.add(QStringLiteral("c"), QStringLiteral("Gamma"));
        LibraryScreen screen(rig.context());
        rig.watch(&screen);
        screen.resize(800, 700);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        // Ctrl+A selects what the filters leave visible.
        screen.setQuery(ShelfQuery{}.withText(QStringLiteral("a")));
        QCOMPARE(screen.shelf().size(), std::size_t(3));
        screen.setQuery(ShelfQuery{}.withText(QStringLiteral("alpha")));
        screen.setFocus();
        QTest::keyClick(&screen, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(screen.selection(), rig.ids({QStringLiteral("a")}));
        // Space on a focused tile toggles it in selection mode; Enter does not open then.
        screen.setQuery(ShelfQuery{});
        LazyShelfView* view = screen.shelfView();
        // Item 1 is Beta. Space adds it to the selection. Return on the same tile removes it
        // again, because in selection mode Return toggles the tile instead of opening the article,
        // so opened stays empty.
        view->focusItem(1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(screen.selection(), rig.ids({QStringLiteral("a"), QStringLiteral("b")}));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(screen.selection(), rig.ids({QStringLiteral("a")}));
        QVERIFY(rig.opened.isEmpty());
        // Delete asks before deleting the selection (not only the focused article); Cancel
        // keeps everything.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
        QAbstractButton* cancel = nullptr;
        QTRY_VERIFY((cancel = libraryScreenDialogButton(&screen, QStringLiteral("Cancel"))));
        QVERIFY(libraryScreenDialogButton(&screen, QStringLiteral("Delete")));
        QTest::mouseClick(cancel, Qt::LeftButton);
        QTRY_VERIFY(!libraryScreenDialogButton(&screen, QStringLiteral("Cancel")));
        QCOMPARE(screen.selection(), rig.ids({QStringLiteral("a")}));
        QVERIFY(rig.controller->byId(rig.id(QStringLiteral("a"))));
        // Outside selection mode Enter opens the focused article; F5 asks for a sync.
        screen.clearSelection();
        view->focusItem(2);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(rig.opened, rig.ids({QStringLiteral("c")}));
        QVERIFY(!rig.controller->isSyncing());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
        QVERIFY(rig.controller->isSyncing());
        rig.finishSync();
    }

    // Status is stored as an int so QTest can hold it. downloaded and offline set up the article
    // and the library, veiled is whether a veil covers the cover, and tap is what a click should
    // lead to: "open", "reconvert", "declined", or nothing for the empty string.
    void tapOpensRetriesOrDoesNothing_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("downloaded");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<bool>("veiled");
        QTest::addColumn<QString>("tap");
        const int ready = int(ArticleStatus::ready);
        const int error = int(ArticleStatus::error);
        const int queued = int(ArticleStatus::queued);
        QTest::newRow("downloaded opens") << ready << true << false << false << "open";
        QTest::newRow("downloaded opens offline too") << ready << true << true << false << "open";
        QTest::newRow("ready, still downloading: no veil, no tap")
            << ready << false << false << false << "";
        QTest::newRow("ready, not here and offline: veiled, no tap")
            << ready << false << true << true << "";
        QTest::newRow("conversion error retries once agreed")
            << error << false << false << true << "reconvert";
        QTest::newRow("conversion error: retry declined")
            << error << false << false << true << "declined";
        QTest::newRow("queued: veiled, no tap") << queued << false << false << true << "";
    }

    // Only an article in the error state gets an error message, "bad scan", which the retry dialog
    // must repeat.
    void tapOpensRetriesOrDoesNothing() {
        QFETCH(int, status);
        QFETCH(bool, downloaded);
        QFETCH(bool, offline);
        QFETCH(bool, veiled);
        QFETCH(QString, tap);
        ScreenRig rig;
        rig.add(QStringLiteral("x"), QStringLiteral("Tapped"), downloaded, ArticleStatus(status),
                ArticleStatus(status) == ArticleStatus::error
                    ? std::optional<QString>(QStringLiteral("bad scan"))
                    : std::nullopt);
        // Stopping the server and running one full sync puts the controller in the offline state
        // before the screen is built.
        if (offline) {
            rig.server.stop();
            rig.controller->sync();
            rig.finishSync();
            QVERIFY(rig.controller->isOffline());
        }
        LibraryScreen screen(rig.context());
        rig.watch(&screen);
        screen.resize(800, 700);
        screen.show();
        QCOMPARE(screen.findChild<QWidget*>(QStringLiteral("offline-banner"))->isVisible(),
                 offline);
        QCOMPARE(screen.findChild<QWidget*>(QStringLiteral("cover-veil-") +
                                            rig.id(QStringLiteral("x"))) != nullptr,
                 veiled);
        auto* card = screen.findChild<QAbstractButton*>(QStringLiteral("cover-") +
                                                        rig.id(QStringLiteral("x")));
        QVERIFY(card);
        // A click on the cover: the outcome depends on the row.
        QTest::mouseClick(card, Qt::LeftButton);
        // A failed conversion is tried again only once the user agreed, told why it failed.
        if (tap == QLatin1String("reconvert") || tap == QLatin1String("declined")) {
            QAbstractButton* answer = nullptr;
            const QString text = tap == QLatin1String("reconvert") ? QStringLiteral("Convert again")
                                                                   : QStringLiteral("Cancel");
            // Waits for the dialog button that the row's answer needs, checks that one of the
            // dialog's labels contains "bad scan", and presses that button.
            QTRY_VERIFY((answer = libraryScreenDialogButton(&screen, text)));
            QVERIFY(screen.findChild<Dialog*>()->findChildren<QLabel*>().size() > 0);
            bool saysWhy = false;
            for (QLabel* label : screen.findChild<Dialog*>()->findChildren<QLabel*>())
                saysWhy = saysWhy || label->text().contains(QStringLiteral("bad scan"));
            QVERIFY(saysWhy);
            answer->click();
        }
        rig.finishSync();
        // Only the "open" rows open the article.
        QCOMPARE(rig.opened,
                 tap == QLatin1String("open") ? rig.ids({QStringLiteral("x")}) : QStringList());
        const std::string reconvert =
            "/articles/" + rig.id(QStringLiteral("x")).toStdString() + "/reconvert";
        // A reconvert request is sent once after agreement. The other online rows must send none,
        // and offline rows do not check the count.
        if (tap == QLatin1String("reconvert"))
            QTRY_COMPARE(rig.server.count("POST", reconvert), 1);
        else if (!offline)
            QCOMPARE(rig.server.count("POST", reconvert), 0);
    }

    // The banner says why the library is offline: the computer is off the network, or the
    // network is up and the server does not answer.
    void offlineBannerSaysWhy_data() {
        QTest::addColumn<bool>("onNetwork");
        QTest::addColumn<QString>("banner");
        QTest::newRow("network up, server down")
            << true
            << "Can't reach the server · you can still read downloaded articles. Progress syncs "
               "when it answers again.";
        QTest::newRow("no network")
            << false
            << "Offline · you can still read downloaded articles. Progress syncs when you're "
               "back online.";
    }

    // Stopping the server and running one sync makes the library offline. The onNetwork override
    // alone decides which banner text is shown.
    void offlineBannerSaysWhy() {
        QFETCH(bool, onNetwork);
        QFETCH(QString, banner);
        ScreenRig rig;
        rig.add(QStringLiteral("a"), QStringLiteral("One"));
        rig.server.stop();
        rig.controller->sync();
        rig.finishSync();
        QVERIFY(rig.controller->isOffline());
        ScreenContext context = rig.context();
        context.platform.onNetwork = [onNetwork] { return onNetwork; };
        LibraryScreen screen(context);
        rig.watch(&screen);
        screen.resize(800, 700);
        screen.show();
        auto* shown = screen.findChild<Label*>(QStringLiteral("offline-banner"));
        QVERIFY(shown && shown->isVisible());
        QCOMPARE(shown->text(), banner);
    }

    void invalidSessionBanner() {
        ScreenRig rig;
        rig.add(QStringLiteral("a"), QStringLiteral("One"));
        // Every GET / answers 401. The invalid-session banner stays hidden until a refresh runs a
        // sync that receives that answer.
        rig.server.fail("GET", "/", 401);
        LibraryScreen screen(rig.context());
        rig.watch(&screen);
        screen.resize(800, 700);
        screen.show();
        auto* banner = screen.findChild<QWidget*>(QStringLiteral("invalid-token-banner"));
        QVERIFY(!banner->isVisible());
        // The sync runs with the progress line under the app bar while it lasts.
        screen.refresh();
        QVERIFY(rig.controller->isSyncing());
        rig.finishSync();
        // A 401 marks the session invalid and shows its banner, while the offline banner stays
        // hidden.
        QVERIFY(rig.controller->isSessionInvalid());
        QVERIFY(banner->isVisible());
        QVERIFY(!screen.findChild<QWidget*>(QStringLiteral("offline-banner"))->isVisible());
    }

    // Three articles with the server stopped, so every delete fails for lack of a connection.
    // SnackCounter, installed on the host window, counts every snack bar the screen puts there.
    void bulkDeleteOfflineShowsOneMessage() {
        ScreenRig rig;
        for (const char* id : {"a", "b", "c"})
            rig.add(QLatin1String(id), QStringLiteral("Article ") + QLatin1String(id));
        rig.server.stop();
        QWidget window;
        window.resize(800, 700);
        SnackCounter counter;
        window.installEventFilter(&counter);
        auto* screen = new LibraryScreen(rig.context(), &window);
        rig.watch(screen);
        screen->resize(800, 700);
        window.show();
        screen->selectAll();
        QCOMPARE(screen->selection().size(), 3);
        QVERIFY(window.findChild<QWidget*>(QStringLiteral("selection-actions")));
        // The task is started before the dialog exists. Delete is then pressed in the
        // confirmation, and the task is awaited until the whole bulk action ends.
        auto task = screen->deleteSelected();
        QAbstractButton* confirm = nullptr;
        QTRY_VERIFY((confirm = libraryScreenDialogButton(&window, QStringLiteral("Delete"))));
        QTest::mouseClick(confirm, Qt::LeftButton);
        await(std::move(task));
        QVERIFY(!screen->inSelectionMode());
        QVERIFY(!window.findChild<QWidget*>(QStringLiteral("selection-actions")));
        // The bulk action ends selection mode and removes the actions bar. It shows the localized
        // needs_connection message exactly once, not once per article, and keeps all three
        // articles.
        QCOMPARE(ScreenRig::message(screen), localizeErrorCode(AppLocalizations::english(),
                                                               QStringLiteral("needs_connection")));
        QCOMPARE(counter.count, 1);
        QCOMPARE(rig.controller->articles().size(), std::size_t(3));
    }

    void deleteOneAfterConfirmation() {
        ScreenRig rig;
        const auto article = rig.add(QStringLiteral("a"), QStringLiteral("Doomed"));
        rig.add(QStringLiteral("b"), QStringLiteral("Kept"));
        LibraryScreen screen(rig.context());
        rig.watch(&screen);
        screen.resize(800, 700);
        screen.show();
        // Dismissing the dialog means no.
        auto first = screen.confirmDelete(article);
        QTRY_VERIFY(libraryScreenDialogButton(&screen, QStringLiteral("Delete")));
        QTest::keyClick(screen.findChild<Dialog*>(), Qt::Key_Escape);
        await(std::move(first));
        QVERIFY(rig.controller->byId(rig.id(QStringLiteral("a"))));
        QCOMPARE(rig.server.count("DELETE", "/articles/"), 0);
        // Confirming deletes it on the server and here, without a message.
        auto second = screen.confirmDelete(article);
        QAbstractButton* confirm = nullptr;
        QTRY_VERIFY((confirm = libraryScreenDialogButton(&screen, QStringLiteral("Delete"))));
        QTest::mouseClick(confirm, Qt::LeftButton);
        await(std::move(second));
        QVERIFY(!rig.controller->byId(rig.id(QStringLiteral("a"))));
        QCOMPARE(
            rig.server.count("DELETE", "/articles/" + rig.id(QStringLiteral("a")).toStdString()),
            1);
        QCOMPARE(screen.shelfView()->itemCount(), 1);
        QCOMPARE(ScreenRig::message(&screen), QString());
    }

    // With the server stopped, the read state is still set on each selected article locally.
    // Neither the change nor the following sync shows a message.
    void changeStateOfSelectionShowsNoMessage() {
        ScreenRig rig;
        rig.add(QStringLiteral("a"), QStringLiteral("One"));
        rig.add(QStringLiteral("b"), QStringLiteral("Two"));
        rig.server.stop(); // the marks stay local; still no message
        LibraryScreen screen(rig.context());
        rig.watch(&screen);
        screen.resize(800, 700);
        screen.show();
        screen.selectAll();
        // changeSelectedState waits for a choice, so the task is started first and the read option
        // is clicked once it is visible.
        auto task = screen.changeSelectedState();
        QAbstractButton* line = nullptr;
        QTRY_VERIFY(
            (line = screen.findChild<QAbstractButton*>(QStringLiteral("selection-state-read"))) &&
            line->isVisible());
        QTest::mouseClick(line, Qt::LeftButton);
        await(std::move(task));
        QVERIFY(!screen.inSelectionMode());
        QCOMPARE(rig.selectionChanges, (QList<bool>{true, false}));
        for (const char* id : {"a", "b"}) {
            const LocalArticlePtr article = rig.controller->byId(rig.id(QLatin1String(id)));
            QVERIFY(article->mark);
            QCOMPARE(article->mark->state, ReadingState::read);
        }
        rig.finishSync();
        QCOMPARE(ScreenRig::message(&screen), QString());
    }

    // good.pdf is written to disk and gone.pdf is never created. Stopping the server keeps the
    // good file as a pending upload instead of sending it.
    void importNamesTheFilesThatFailed() {
        ScreenRig rig;
        const QString good = rig.dir.filePath(QStringLiteral("good.pdf"));
        LibraryRig::write(good, "%PDF-1.4");
        rig.picked = {good, rig.dir.filePath(QStringLiteral("gone.pdf"))};
        LibraryScreen screen(rig.context());
        rig.watch(&screen);
        screen.resize(800, 700);
        screen.show();
        rig.server.stop(); // the upload waits for the next pass
        await(screen.importFiles());
        // The message names only the file that could not be read. The chooser's copies are cleared
        // once, and only good.pdf becomes an upload.
        QCOMPARE(ScreenRig::message(&screen), QStringLiteral("Could not import: gone.pdf"));
        QCOMPARE(rig.clearedCopies, 1);
        QCOMPARE(rig.controller->uploads().size(), 1);
        QCOMPARE(rig.controller->uploads().first().filename, QStringLiteral("good.pdf"));
        // The shelf shows the upload tile waiting, and no filters without articles.
        rig.finishSync();
        auto* tile = screen.findChild<ListTile*>(QStringLiteral("upload-good.pdf"));
        QVERIFY(tile && tile->isVisible());
        QCOMPARE(tile->subtitle(), QStringLiteral("Waiting to upload"));
        QVERIFY(!screen.findChild<QWidget*>(QStringLiteral("dismiss-upload")));
        QVERIFY(!screen.findChild<QWidget*>(QStringLiteral("shelf-empty"))->isVisible());
        auto* filters = screen.findChild<QWidget*>(QStringLiteral("shelf-filters"));
        QVERIFY(!filters || !filters->isVisible());
        // A cancelled chooser imports nothing.
        rig.picked.clear();
        await(screen.importFiles());
        QCOMPARE(rig.controller->uploads().size(), 1);
    }

    void failedUploadIsDismissed() {
        ScreenRig rig;
        // An upload that failed with the code file_too_large is put straight into the library,
        // with its staged file on disk, before the screen is built.
        const QString staged = rig.store.uploadsDir() + QStringLiteral("/u1.pdf");
        LibraryRig::write(staged, "%PDF");
        rig.controller->library().uploads.append(
            PendingUpload{staged, QStringLiteral("big.pdf"), QStringLiteral("file_too_large")});
        LibraryScreen screen(rig.context());
        rig.watch(&screen);
        screen.resize(800, 700);
        screen.show();
        auto* tile = screen.findChild<ListTile*>(QStringLiteral("upload-big.pdf"));
        QVERIFY(tile);
        // A known code reads in the interface language, never as the raw code.
        QCOMPARE(tile->subtitle(), QStringLiteral("File must be under 100 MB"));
        auto* dismiss = screen.findChild<QAbstractButton*>(QStringLiteral("dismiss-upload"));
        QVERIFY(dismiss);
        QCOMPARE(dismiss->text(), QStringLiteral("Dismiss"));
        // Dismiss removes the upload from the controller and deletes its staged file. With no
        // articles and no uploads left, the empty-shelf view appears. Each step is polled because
        // it may finish after the click returns.
        QTest::mouseClick(dismiss, Qt::LeftButton);
        QTRY_VERIFY(rig.controller->uploads().isEmpty());
        QTRY_VERIFY(!QFile::exists(staged));
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("shelf-empty"))->isVisible());
    }

    void savePdfWithoutThePdf() {
        ScreenRig rig;
        const auto article = rig.add(QStringLiteral("a"), QStringLiteral("No PDF here"));
        LibraryScreen screen(rig.context());
        rig.watch(&screen);
        screen.resize(800, 700);
        screen.show();
        // With no PDF on the device the screen shows a message and never calls saveFile.
        await(screen.savePdf(article));
        QCOMPARE(ScreenRig::message(&screen),
                 QStringLiteral("The original PDF is not on this device."));
        QVERIFY(rig.saved.isEmpty());
        // With the PDF there, the save dialog gets the file and its name.
        LibraryRig::write(rig.store.pdfFile(rig.id(QStringLiteral("a"))), "%PDF");
        await(screen.savePdf(article));
        QCOMPARE(rig.saved, QStringList{rig.store.pdfFile(rig.id(QStringLiteral("a"))) +
                                        QStringLiteral(" as a.pdf")});
    }

    void failedSaveIsReported() {
        ScreenRig rig;
        const auto article = rig.add(QStringLiteral("a"), QStringLiteral("Unsaved"));
        LibraryRig::write(rig.store.pdfFile(rig.id(QStringLiteral("a"))), "%PDF");
        ScreenContext in = rig.context();
        // The lambda throws before its co_return. The co_return makes it a coroutine, so the error
        // comes out when the screen awaits the task, and the screen puts the exception's text into
        // its message.
        in.platform.saveFile = [](QWidget*, QString,
                                  QString) -> QCoro::Task<std::optional<QString>> {
            throw std::runtime_error("disk full");
            co_return std::nullopt;
        };
        LibraryScreen screen(std::move(in));
        screen.resize(800, 700);
        screen.show();
        await(screen.savePdf(article));
        QCOMPARE(ScreenRig::message(&screen), QStringLiteral("Could not save the PDF: disk full"));
    }

    // The library's menu exports its references: the format from a menu, the server's file
    // saved under the section's name.
    void referencesExportFromTheMenu() {
        ScreenRig rig;
        rig.add(QStringLiteral("a"), QStringLiteral("Cited"));
        // The export answers with a raw BibTeX body. saveBytes records the suggested name and
        // reports it as saved.
        rig.server.answerRaw("GET", "/library/export", "@article{cited,}");
        QStringList saved;
        ScreenContext in = rig.context();
        in.platform.saveBytes = [&saved](QWidget*, QByteArray, QString name) {
            saved << name;
            return libraryScreenTestSaved(name);
        };
        LibraryScreen screen(std::move(in));
        screen.resize(800, 700);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        auto* more = screen.findChild<QAbstractButton*>(QStringLiteral("library-options"));
        QVERIFY(more);
        // Each menu step opens the next level, so each one waits until its widget exists before
        // clicking it: options, then the export entry, then the bib format.
        QTest::mouseClick(more, Qt::LeftButton);
        QWidget* entry = nullptr;
        QTRY_VERIFY(
            (entry = screen.findChild<QWidget*>(QStringLiteral("library-export-references"))));
        QTest::mouseClick(entry, Qt::LeftButton);
        QWidget* bib = nullptr;
        QTRY_VERIFY((bib = screen.findChild<QWidget*>(QStringLiteral("references-format-bib"))));
        QTest::mouseClick(bib, Qt::LeftButton);
        // The file is named after the section with the bib extension, and the message names it.
        QTRY_COMPARE(saved, QStringList{QStringLiteral("Library.bib")});
        QCOMPARE(ScreenRig::message(&screen), QStringLiteral("Saved Library.bib"));
        bool asked = false;
        // Checks that a request with the bib format in its query string was sent to the export
        // path.
        for (const auto& seen : rig.server.requests()) {
            asked = asked || seen.path == "/library/export?format=bib";
        }
        QVERIFY(asked);
    }

    void emptyShelf() {
        ScreenRig rig;
        int searches = 0;
        ScreenContext in = rig.context();
        // Counts only requests to open the search section, so any other section would leave the
        // count at zero.
        in.navigator.openSection = [&searches](section::Id id) {
            if (id == section::search)
                ++searches;
        };
        LibraryScreen withSearch(std::move(in));
        withSearch.resize(800, 700);
        withSearch.show();
        // With no articles the empty-shelf view is shown and no filter panel exists. Its search
        // button opens the search section once.
        QWidget* empty = withSearch.findChild<QWidget*>(QStringLiteral("shelf-empty"));
        QVERIFY(empty && empty->isVisible());
        QVERIFY(!withSearch.findChild<QWidget*>(QStringLiteral("shelf-filters")));
        QTest::mouseClick(withSearch.findChild<QAbstractButton*>(QStringLiteral("empty-search")),
                          Qt::LeftButton);
        QCOMPARE(searches, 1);
        // An article arriving replaces the empty shelf by the shelf with its filters.
        rig.add(QStringLiteral("a"), QStringLiteral("First"));
        Q_EMIT rig.controller->changed();
        QVERIFY(!withSearch.findChild<QWidget*>(QStringLiteral("shelf-empty"))->isVisible());
        QVERIFY(withSearch.findChild<QWidget*>(QStringLiteral("shelf-filters"))->isVisible());
    }

    void editMetadataSavesOrKeepsTheError() {
        ScreenRig rig;
        rig.add(QStringLiteral("a"), QStringLiteral("Shown title"));
        LibraryScreen screen(rig.context());
        rig.watch(&screen);
        screen.resize(800, 700);
        screen.show();
        // editMetadata opens a BiblioDialog in the screen's window, filled with the article's
        // title. Two author lines and a year with a trailing space are then entered.
        screen.actions().editMetadata(rig.controller->byId(rig.id(QStringLiteral("a"))));
        BiblioDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = screen.window()->findChild<BiblioDialog*>()));
        QCOMPARE(dialog->fields().title, QStringLiteral("Shown title"));
        BiblioFields fields = dialog->fields();
        fields.authors = QStringLiteral("Silva, Ana\nSouza");
        fields.year = QStringLiteral("2021 ");
        dialog->setFields(fields);
        // A refusal stays in the dialog, localized, for another try.
        const std::string csl = "/articles/" + rig.id(QStringLiteral("a")).toStdString() + "/csl";
        // Every PUT to this article's CSL path answers 422 with invalid_csl, so the first save is
        // refused.
        rig.server.fail("PUT", csl, 422, "invalid_csl");
        await(dialog->save());
        // The refusal is shown in the dialog, localized from its code. The dialog stays open with
        // its save button enabled so the user can try again.
        QCOMPARE(dialog->errorText(),
                 localizeErrorCode(AppLocalizations::english(), QStringLiteral("invalid_csl")));
        QVERIFY(!dialog->isFinished());
        QVERIFY(dialog->saveButton()->isEnabled());
        rig.server.clearFailures();
        // A successful save may finish and delete the dialog, so QPointer is checked before guard
        // is dereferenced.
        QPointer<BiblioDialog> guard(dialog);
        await(dialog->save());
        QVERIFY(!guard || guard->isFinished());
        // Both bodies reach the server. The accepted one keeps the title, holds two authors from
        // the two lines, and carries 2021 as the first date part, because the year's trailing
        // space is dropped before it is read as a number.
        const QList<QJsonObject> sent = rig.server.putBodies(csl);
        QCOMPARE(sent.size(), 2); // the refused one, then the one taken
        QCOMPARE(sent.last().value(QStringLiteral("title")).toString(),
                 QStringLiteral("Shown title"));
        QCOMPARE(sent.last().value(QStringLiteral("author")).toArray().size(), 2);
        QCOMPARE(sent.last()
                     .value(QStringLiteral("issued"))
                     .toObject()
                     .value(QStringLiteral("date-parts"))
                     .toArray()
                     .first()
                     .toArray()
                     .first()
                     .toInt(),
                 2021);
        // After the accepted save the local article also has CSL metadata.
        QVERIFY(rig.controller->byId(rig.id(QStringLiteral("a")))->meta.csl);
    }
};

// QTEST_MAIN builds main, which runs each private slot in turn. The .moc include is needed because
// the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(TestLibraryScreen)
#include "tst_library_screen.moc"
