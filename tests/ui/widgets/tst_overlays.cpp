/*
 * Checks snack bars, dialogs, bottom sheets and popup menus opened inside a shown, themed window.
 * Each test builds its own Window and opens an overlay from its `screen` child, either through a
 * static helper or by constructing the overlay and calling open(). It then drives the overlay with
 * simulated mouse and key input. Input aimed at an overlay that a pending task is waiting on is
 * queued with later(): QCoro::waitFor spins the event loop until the task ends, and the queued
 * action runs inside that loop. Motion is switched off once, before any test runs, and QPointer
 * guards with QTRY_ macros observe deletions that happen after the answer.
 */
#include "theme/motion.h"
#include "theme/palette.h"
#include "theme/theme_scope.h"
#include "widgets/button.h"
#include "widgets/dialog.h"
#include "widgets/list_tile.h"
#include "widgets/popup_menu.h"
#include "widgets/snack_bar.h"
#include "widgets/text_field.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>

namespace {

// A shown window that overlays are drawn in.
struct Window {
    // Top-level widget of the test. The tests expect overlays opened from `screen` to become
    // children of this widget rather than separate windows.
    QWidget root;
    // Widget passed to overlays as their owner. Qt parenting makes root delete it, so no explicit
    // delete is needed.
    QWidget* screen = new QWidget(&root);

    // The theme is installed on root before sizing. screen's geometry is copied from root once
    // here, so it does not follow later resizes of root.
    explicit Window(QSize size = QSize(480, 720)) {
        ThemeScope::install(&root, SorvelPalette::light());
        root.resize(size);
        screen->setGeometry(root.rect());
    }

    // Returns false if the window never becomes active. Tests wrap the call in QVERIFY, so focus
    // and key checks never run against an inactive window.
    bool show() {
        root.show();
        QApplication::setActiveWindow(&root);
        return QTest::qWaitForWindowActive(&root);
    }
};

// Searches all descendants. It returns nullptr both when none is found and when several are, so a
// stray overlay left open by the same test also makes the check fail.
template <typename T> T* only(QWidget* root) {
    const QList<T*> found = root->findChildren<T*>();
    return found.size() == 1 ? found.first() : nullptr;
}

// Returns the first descendant Button, in findChildren order, whose text matches exactly, or
// nullptr when none does.
Button* buttonWithText(QWidget* root, const QString& text) {
    for (Button* button : root->findChildren<Button*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// Runs `action` once the event loop turns (the overlay is open by then).
void later(std::function<void()> action) {
    // A zero-delay single shot with qApp as context runs on the next pass of the event loop, which
    // here is inside QCoro::waitFor or a QTRY_ poll.
    QTimer::singleShot(0, qApp, std::move(action));
}

} // namespace

// Qt Test runs each private slot as a test case in declaration order, feeding a slot one row at a
// time from its _data companion.
class TestOverlays : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once, before every other slot.
    void initTestCase() { setMotionEnabled(false); }

    // A second message on the same screen dismisses the first one. dismissed is already emitted
    // when showMessage returns, because the count is checked with no wait. Deleting the first bar
    // happens later, hence the QTRY on its QPointer.
    void snackBarReplacesThePreviousOne() {
        Window window;
        QVERIFY(window.show());
        QPointer<SnackBar> first =
            SnackBar::showMessage(window.screen, QStringLiteral("Article deleted"));
        QVERIFY(first);
        QVERIFY(!first->isWindow());
        // The parent is root, not the screen it was opened from.
        QCOMPARE(first->parentWidget(), &window.root);
        QSignalSpy firstGone(first.data(), &SnackBar::dismissed);
        QPointer<SnackBar> second =
            SnackBar::showMessage(window.screen, QStringLiteral("Could not sync. Try again."));
        QCOMPARE(firstGone.count(), 1);
        QCOMPARE(SnackBar::current(window.screen), second.data());
        QCOMPARE(second->message(), QStringLiteral("Could not sync. Try again."));
        QTRY_VERIFY(first.isNull());
        // Only one message is shown at a time.
        int shown = 0;
        // Counts every SnackBar under root that is visible; exactly one must be.
        for (SnackBar* bar : window.root.findChildren<SnackBar*>())
            shown += bar->isVisible() ? 1 : 0;
        QCOMPARE(shown, 1);
        // It floats at the bottom, inside the window.
        QVERIFY(window.root.rect().contains(second->geometry()));
        // With the default 720-pixel-tall window, the bar's bottom edge must lie below y 640.
        QVERIFY(second->geometry().bottom() > window.root.height() - 80);
    }

    // Clicking the action runs the callback synchronously and clears current() at once. A second
    // bar, with no action and a display time of 50 in the last argument, dismisses itself within
    // QTRY's default five-second wait.
    void snackBarActionAndTimeout() {
        Window window;
        QVERIFY(window.show());
        int undone = 0;
        SnackBar* bar = SnackBar::showMessage(window.screen, QStringLiteral("Article deleted"),
                                              QStringLiteral("Undo"), [&undone] { ++undone; });
        QPointer<SnackBar> guard = bar;
        Button* action = bar->actionButton();
        QVERIFY(action);
        QTest::mouseClick(action, Qt::LeftButton, {}, action->rect().center());
        QCOMPARE(undone, 1);
        QVERIFY(!SnackBar::current(window.screen));
        QTRY_VERIFY(guard.isNull());

        QPointer<SnackBar> brief =
            SnackBar::showMessage(window.screen, QStringLiteral("Saved"), {}, {}, 50);
        QSignalSpy gone(brief.data(), &SnackBar::dismissed);
        QTRY_COMPARE(gone.count(), 1);
        QTRY_VERIFY(brief.isNull());
    }

    void snackBarStaysAboveTheInset() {
        Window window;
        QVERIFY(window.show());
        // The inset is set on the screen before showing. In a 720-pixel-tall window the bar's
        // bottom must then sit above y 644.
        SnackBar::setBottomInset(window.screen, 76);
        SnackBar* bar = SnackBar::showMessage(window.screen, QStringLiteral("Article deleted"));
        QVERIFY(bar->geometry().bottom() < window.root.height() - 76);
    }

    // how is either the text of a button to click or one of three lowercase gesture keywords.
    // expected is the answer confirm() must yield.
    void confirmationAnswers_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("expected");
        QTest::newRow("Delete means yes") << QStringLiteral("Delete") << true;
        QTest::newRow("Cancel means no") << QStringLiteral("Cancel") << false;
        QTest::newRow("Escape means no") << QStringLiteral("escape") << false;
        QTest::newRow("a press outside means no") << QStringLiteral("outside") << false;
        // Return goes to whichever widget has focus. The row expects that to be Cancel, so Return
        // answers no.
        QTest::newRow("Return on the focused Cancel means no") << QStringLiteral("return") << false;
    }

    // The dialog is already open when confirm() returns, before the task is awaited, so
    // only<Dialog> can find it straight away.
    void confirmationAnswers() {
        QFETCH(QString, how);
        QFETCH(bool, expected);
        Window window;
        QVERIFY(window.show());
        QCoro::Task<bool> task =
            Dialog::confirm(window.screen, QStringLiteral("Delete article?"),
                            QStringLiteral("\"A\" will be deleted from all devices."),
                            QStringLiteral("Cancel"), QStringLiteral("Delete"));
        Dialog* dialog = only<Dialog>(&window.root);
        QVERIFY(dialog);
        QVERIFY(!dialog->isWindow());
        QVERIFY(dialog->isVisible());
        QPointer<Dialog> guard = dialog;
        // Capturing by reference is fine here: waitFor below keeps this frame alive until the
        // queued action has run and the task has ended.
        later([&] {
            if (how == QLatin1String("escape")) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            } else if (how == QLatin1String("outside")) {
                // The row treats a press at (5, 5) in the dialog widget's own coordinates as a
                // press outside its content.
                QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
            } else if (how == QLatin1String("return")) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            } else {
                Button* button = buttonWithText(dialog, how);
                QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
            }
        });
        // waitFor runs the event loop, so the queued input is delivered and answers the dialog
        // before the result is compared.
        QCOMPARE(QCoro::waitFor(task), expected);
        // After answering, the dialog deletes itself, but not synchronously.
        QTRY_VERIFY(guard.isNull());
    }

    // A dialog that guards typed text: untouched, a slip beside it or Escape closes it; with
    // changed text, a press beside it keeps it and Escape asks, "Discard" closing it and "Keep
    // editing" keeping the text.
    void typedTextIsNeverDroppedSilently_data() {
        // typed decides whether text is appended to the field. how is "outside" or "escape".
        // closed is whether the dialog must end up finished or deleted.
        QTest::addColumn<bool>("typed");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("answer"); // to the question, when asked
        QTest::addColumn<bool>("closed");
        // An empty answer means no question is expected, and the discard step is skipped.
        QTest::newRow("untouched, a press outside") << false << "outside"
                                                    << "" << true;
        QTest::newRow("untouched, Escape") << false << "escape"
                                           << "" << true;
        QTest::newRow("typed, a press outside") << true << "outside"
                                                << "" << false;
        QTest::newRow("typed, Escape, discard") << true << "escape"
                                                << "Discard" << true;
        QTest::newRow("typed, Escape, keep editing") << true << "escape"
                                                     << "Keep editing" << false;
    }

    // The field starts with text set before open(). Since hasTypedText() must be false in the
    // untouched rows, only changes made after opening count as typed.
    void typedTextIsNeverDroppedSilently() {
        QFETCH(bool, typed);
        QFETCH(QString, how);
        QFETCH(QString, answer);
        QFETCH(bool, closed);
        Window window;
        QVERIFY(window.show());
        auto* dialog = new Dialog(window.screen);
        auto* field = new TextField(QStringLiteral("Name"));
        field->setText(QStringLiteral("Thesis"));
        dialog->setContent(field);
        dialog->addAction(ButtonStyle::text, QStringLiteral("Cancel"), QVariant());
        // The last two strings are the labels the test later looks for as buttons on the question
        // dialog.
        dialog->guardTypedText({QStringLiteral("Discard what you typed?"), QString(),
                                QStringLiteral("Keep editing"), QStringLiteral("Discard")});
        dialog->open();
        QPointer<Dialog> guard = dialog;
        if (typed)
            QTest::keyClicks(field->lineEdit(), QStringLiteral(" notes"));
        QCOMPARE(dialog->hasTypedText(), typed);
        if (how == QLatin1String("outside"))
            QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
        else
            QTest::keyClick(field->lineEdit(), Qt::Key_Escape);
        if (!answer.isEmpty()) {
            QTRY_VERIFY(dialog->isAskingToDiscard());
            Dialog* ask = nullptr;
            // The question is another Dialog under root, identified by holding a button with the
            // answer text. QTRY re-runs the lambda on each poll until that dialog appears.
            QTRY_VERIFY((ask = [&]() -> Dialog* {
                for (Dialog* other : window.root.findChildren<Dialog*>()) {
                    if (other != dialog && buttonWithText(other, answer))
                        return other;
                }
                return nullptr;
            }()));
            Button* button = buttonWithText(ask, answer);
            QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
            // The guard may already be null if Discard closed and deleted the guarded dialog.
            QTRY_VERIFY(!guard || !guard->isAskingToDiscard());
        }
        // Gives queued closing and deletion time to run before the final state is compared.
        QTest::qWait(20);
        // Deleted and finished both count as closed, because either can be the state after a
        // discard.
        QCOMPARE(guard.isNull() || guard->isFinished(), closed);
        if (!closed)
            QCOMPARE(field->text(), QStringLiteral("Thesis notes"));
        // Rows that kept the dialog open close it here, before the window goes away.
        if (guard)
            guard->dismiss();
    }

    // A sheet dragged away with typed text comes back and asks.
    void draggedSheetAsksForTypedText() {
        Window window;
        QVERIFY(window.show());
        auto* sheet = new BottomSheet(window.screen);
        auto* field = new TextField(QStringLiteral("Comment"));
        sheet->setContent(field);
        sheet->guardTypedText({QStringLiteral("Discard what you typed?"), QString(),
                               QStringLiteral("Keep editing"), QStringLiteral("Discard")});
        sheet->open();
        QTest::keyClicks(field->lineEdit(), QStringLiteral("a thought"));
        // The drag handle is taken to be the child 8 pixels below the top of the panel, at its
        // horizontal middle.
        QWidget* handle = sheet->panel()->childAt(sheet->panel()->width() / 2, 8);
        QVERIFY(handle);
        const QPoint start = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, start);
        // QTest::mouseMove does not report a held button, so the drag move is built by hand with
        // LeftButton held and sent straight to the handle, 600 pixels below the press.
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(0, 600)),
                         QPointF(handle->mapToGlobal(start + QPoint(0, 600))), Qt::LeftButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(handle, &move);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, start + QPoint(0, 600));
        QTRY_VERIFY(sheet->isAskingToDiscard());
        // Dragging away with typed text asks first instead of finishing the sheet.
        QVERIFY(!sheet->isFinished());
        sheet->dismiss();
    }

    // While a dialog is open, Tab and Backtab cycle only through its actions and wrap around.
    // Closing the dialog hands focus back to the widget that had it before.
    void dialogKeepsTheFocusInside() {
        Window window;
        // Created before show() so it is part of the window when it becomes active and can take
        // focus.
        auto* before = new Button(ButtonStyle::filled, QStringLiteral("Outside"), window.screen);
        QVERIFY(window.show());
        before->setFocus();
        auto* dialog = new Dialog(window.screen);
        dialog->setTitle(QStringLiteral("Delete article?"));
        Button* cancel = dialog->addAction(ButtonStyle::text, QStringLiteral("Cancel"), false);
        Button* remove = dialog->addAction(ButtonStyle::filled, QStringLiteral("Delete"), true);
        dialog->open();
        // On open, focus goes to the first action added, here Cancel.
        QCOMPARE(QApplication::focusWidget(), cancel);
        QTest::keyClick(cancel, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), remove);
        QTest::keyClick(remove, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), cancel);
        QTest::keyClick(cancel, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), remove);
        dialog->dismiss();
        // The focus goes back where it was.
        QCOMPARE(QApplication::focusWidget(), before);
    }

    // A separate screen is used so that deleting it leaves the Window intact. Losing the dialog's
    // owner must settle the pending confirm as false.
    void dialogAnswersNoWhenItsScreenGoes() {
        Window window;
        QVERIFY(window.show());
        auto* screen = new QWidget(&window.root);
        QCoro::Task<bool> task =
            Dialog::confirm(screen, QStringLiteral("Delete?"), {}, QStringLiteral("Cancel"),
                            QStringLiteral("Delete"));
        // The delete is queued, so it happens while waitFor is already waiting on the task.
        later([screen] { delete screen; });
        QCOMPARE(QCoro::waitFor(task), false);
    }

    // Each action carries a QString value. overlayResult<QString> yields the value of the clicked
    // action as an optional.
    void awaitedDialogReturnsItsValue() {
        Window window;
        QVERIFY(window.show());
        auto* dialog = new Dialog(window.screen);
        dialog->addAction(ButtonStyle::text, QStringLiteral("Grid"), QStringLiteral("grid"));
        Button* list =
            dialog->addAction(ButtonStyle::text, QStringLiteral("List"), QStringLiteral("list"));
        dialog->open();
        QPointer<Dialog> guard = dialog;
        QCoro::Task<std::optional<QString>> task = overlayResult<QString>(dialog);
        later([list] { QTest::mouseClick(list, Qt::LeftButton, {}, list->rect().center()); });
        QCOMPARE(QCoro::waitFor(task), std::optional<QString>(QStringLiteral("list")));
        // Having answered, it goes away by itself.
        QTRY_VERIFY(guard.isNull());
    }

    // Resuming an awaiter of result() is deferred to the event loop, so code waiting on an answer
    // never runs inside the handler of the press that gave it.
    void answerArrivesFromTheEventLoop() {
        Window window;
        QVERIFY(window.show());
        auto* dialog = new Dialog(window.screen);
        dialog->open();
        bool resumed = false;
        // Parameters are used instead of captures: this lambda is a temporary, and a coroutine
        // lambda's captures live in the lambda object, while parameters are copied into the
        // coroutine frame.
        auto waiter = [](ModalOverlay* overlay, bool* flag) -> QCoro::Task<> {
            co_await overlay->result();
            *flag = true;
        };
        QCoro::Task<> task = waiter(dialog, &resumed);
        // The value 1 is arbitrary here; only the resumption is observed.
        dialog->finish(1);
        // Not resumed inside finish(): the press that answered may still be on the stack.
        QVERIFY(!resumed);
        QTRY_VERIFY(resumed);
    }

    // The second option's trailing string becomes the object name of its ListTile, which the test
    // looks up; that tile must start checked.
    void sheetPicksAnOption() {
        Window window;
        QVERIFY(window.show());
        QCoro::Task<std::optional<QVariant>> task =
            BottomSheet::pick(window.screen, QStringLiteral("Change status"),
                              {{QStringLiteral("Not started"), QStringLiteral("not_started")},
                               {QStringLiteral("Reading"),
                                QStringLiteral("reading"),
                                {},
                                std::nullopt,
                                true,
                                false,
                                QStringLiteral("selection-state-reading")}});
        auto* sheet = only<BottomSheet>(&window.root);
        QVERIFY(sheet);
        QVERIFY(!sheet->isShownAsDialog());
        // It sits at the bottom edge, inside the window.
        QCOMPARE(sheet->panel()->geometry().bottom(), window.root.height() - 1);
        auto* reading = window.root.findChild<ListTile*>(QStringLiteral("selection-state-reading"));
        QVERIFY(reading);
        QVERIFY(reading->isChecked());
        later([reading] {
            QTest::mouseClick(reading, Qt::LeftButton, {}, reading->rect().center());
        });
        const std::optional<QVariant> answer = QCoro::waitFor(task);
        QVERIFY(answer);
        QCOMPARE(answer->toString(), QStringLiteral("reading"));
    }

    // At 1200 wide, a sheet that allows it is shown as a centred dialog. Narrowing to 800 turns it
    // back into a bottom sheet at once, with no wait in between.
    void sheetBecomesADialogOnWideWindows() {
        Window window(QSize(1200, 800));
        QVERIFY(window.show());
        auto* sheet = new BottomSheet(window.screen);
        sheet->setDialogWhenWide(true);
        sheet->addOption({QStringLiteral("System"), 0});
        sheet->open();
        QVERIFY(sheet->isShownAsDialog());
        const QRect panel = sheet->panel()->geometry();
        // As a dialog, the panel stops above the bottom edge and keeps a left margin.
        QVERIFY(panel.bottom() < window.root.height() - 1);
        QVERIFY(panel.left() > 0);
        window.root.resize(800, 800);
        QVERIFY(!sheet->isShownAsDialog());
        QCOMPARE(sheet->panel()->geometry().bottom(), window.root.height() - 1);
        // Escape to the focused widget finishes the sheet synchronously.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(sheet->isFinished());
    }

    void menuChoosesAndDismisses() {
        Window window;
        auto* anchor = new Button(ButtonStyle::text, QStringLiteral("More"), window.screen);
        // The anchor sits near the top so that a menu opened below it fits inside the 480 × 720
        // window.
        anchor->move(300, 40);
        QVERIFY(window.show());
        QCoro::Task<std::optional<QVariant>> task =
            PopupMenu::choose(anchor, {{QStringLiteral("Edit metadata"), QStringLiteral("edit")},
                                       {QStringLiteral("Reconvert"), QStringLiteral("reconvert")}});
        auto* menu = only<PopupMenu>(&window.root);
        QVERIFY(menu);
        // Below its button, inside the window.
        QVERIFY(menu->panel()->geometry().top() > anchor->geometry().bottom());
        QVERIFY(window.root.rect().contains(menu->panel()->geometry()));
        // One Down then Return must give the second item's value, so focus has to start on the
        // first item.
        later([] {
            QWidget* focused = QApplication::focusWidget();
            QTest::keyClick(focused, Qt::Key_Down);
            // The focus widget is read again because Down has moved it.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        });
        const std::optional<QVariant> answer = QCoro::waitFor(task);
        QVERIFY(answer);
        QCOMPARE(answer->toString(), QStringLiteral("reconvert"));

        QCoro::Task<std::optional<QVariant>> again =
            PopupMenu::choose(anchor, {{QStringLiteral("Edit metadata"), QStringLiteral("edit")}});
        // last() takes the menu opened by this second call.
        auto* second = window.root.findChildren<PopupMenu*>().last();
        // A press at (2, 700) in the menu widget's coordinates, away from its panel, must close
        // the menu with no choice.
        later([second] { QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(2, 700)); });
        QVERIFY(!QCoro::waitFor(again).has_value());
    }
};

// Builds the application object, runs every test slot of TestOverlays and returns the failure
// count.
QTEST_MAIN(TestOverlays)
#include "tst_overlays.moc"
