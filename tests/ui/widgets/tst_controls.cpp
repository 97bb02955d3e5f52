/*
 * Drives the interactive widgets with real mouse and keyboard events inside a themed, active
 * window, then checks their signals, checked state, focus and geometry. The data-driven pressables
 * test builds each kind through a factory stored in a test row and runs the same click,
 * focus-ring, disabled and busy sequence on it. The Window helper gives most tests a light-themed
 * 480 by 320 root with a vertical layout, and it waits until that root is active, because key
 * clicks need a focused widget in an active window. Motion is disabled once for all tests, so
 * widget state is final right after each event.
 */
#include "theme/motion.h"
#include "theme/palette.h"
#include "theme/theme_scope.h"
#include "widgets/app_bar.h"
#include "widgets/button.h"
#include "widgets/chip.h"
#include "widgets/floating_shadow.h"
#include "widgets/label.h"
#include "widgets/list_tile.h"
#include "widgets/navigation.h"
#include "widgets/selection_controls.h"
#include "widgets/slider.h"
#include "widgets/surfaces.h"
#include "widgets/text_field.h"
#include "widgets/tooltip.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>

// QTest columns and QFETCH need the column's type registered as a metatype, so the std::function
// factory type is declared here.
Q_DECLARE_METATYPE(std::function<PaintedButton*(QWidget*)>)

namespace {

using Factory = std::function<PaintedButton*(QWidget*)>;

// A shown, active window holding one widget, for mouse and keyboard tests.
struct Window {
    QWidget root;
    // The layout is parented to root, so widgets added to it are laid out inside the window and
    // deleted with it.
    QVBoxLayout* layout = new QVBoxLayout(&root);

    Window() {
        // A fixed light palette keeps painting independent of the desktop's look.
        ThemeScope::install(&root, SorvelPalette::light());
        root.resize(480, 320);
    }

    bool show() {
        root.show();
        // setActiveWindow followed by the wait makes key events reach the focus widget; show
        // returns false if activation times out, and callers wrap it in QVERIFY.
        QApplication::setActiveWindow(&root);
        return QTest::qWaitForWindowActive(&root);
    }
};

} // namespace

class TestControls : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { setMotionEnabled(false); }

    // Each row builds a different pressable under the given parent; every factory returns a
    // PaintedButton, so the shared test can use setBusy and hasVisibleFocus on all of them.
    void pressables_data() {
        QTest::addColumn<Factory>("make");
        QTest::newRow("filled button")
            << Factory([](QWidget* p) { return new Button(ButtonStyle::filled, "Save", p); });
        QTest::newRow("outlined button")
            << Factory([](QWidget* p) { return new Button(ButtonStyle::outlined, "Try", p); });
        QTest::newRow("text button")
            << Factory([](QWidget* p) { return new Button(ButtonStyle::text, "Dismiss", p); });
        QTest::newRow("icon button")
            << Factory([](QWidget* p) { return new IconButton(Icon("add"), "Import PDFs", p); });
        QTest::newRow("floating action button") << Factory(
            [](QWidget* p) { return new FloatingActionButton(Icon("add"), "Import PDFs", p); });
        QTest::newRow("action chip")
            << Factory([](QWidget* p) { return new Chip(ChipStyle::action, "Journal", p); });
        QTest::newRow("list tile")
            << Factory([](QWidget* p) { return new ListTile("App language", {}, {}, p); });
        // A card has no content to size it, so it is made clickable and given a minimum size that
        // leaves a centre to press.
        QTest::newRow("clickable card") << Factory([](QWidget* p) {
            auto* card = new Card(p);
            card->setClickable(true);
            card->setMinimumSize(120, 60);
            return card;
        });
    }

    void pressables() {
        QFETCH(Factory, make);
        Window window;
        // The factory parents the widget to root, so the Window owns it and deletes it when the
        // row ends.
        PaintedButton* button = make(&window.root);
        window.layout->addWidget(button);
        QVERIFY(window.show());
        QSignalSpy clicks(button, &QAbstractButton::clicked);

        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QCOMPARE(clicks.count(), 1);

        // The window gave it the focus on activation; a Tab focus shows the focus ring.
        button->clearFocus();
        // Focus is cleared first so that it arrives anew with the Tab reason, which is what shows
        // the ring.
        button->setFocus(Qt::TabFocusReason);
        QVERIFY(button->hasFocus());
        QVERIFY(button->hasVisibleFocus());
        QTest::keyClick(button, Qt::Key_Space);
        QTest::keyClick(button, Qt::Key_Return);
        QTest::keyClick(button, Qt::Key_Enter);
        // Space, Return and Enter each count as one press, so one click plus three keys gives
        // four.
        QCOMPARE(clicks.count(), 4);

        // Disabled: neither the mouse nor the keyboard reach it.
        button->setEnabled(false);
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QTest::keyClick(button, Qt::Key_Return);
        // Still four: neither the click nor Return registers while the widget is disabled.
        QCOMPARE(clicks.count(), 4);

        // Busy: shown as usual but presses are ignored, then it works again.
        button->setEnabled(true);
        // Focus is set again before the busy checks so that the keys reach the button.
        button->setFocus(Qt::TabFocusReason);
        button->setBusy(true);
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QTest::keyClick(button, Qt::Key_Space);
        QTest::keyClick(button, Qt::Key_Return);
        // Busy swallows the click and all three keys, so the count stays at four.
        QCOMPARE(clicks.count(), 4);
        // grab forces a paint in the busy state, and a non-null image shows that painting
        // completed.
        QVERIFY(!button->grab().isNull());
        button->setBusy(false);
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        // Once busy is cleared, a single click counts again, making five.
        QCOMPARE(clicks.count(), 5);
    }

    void mouseFocusShowsNoRing() {
        Window window;
        auto* button = new Button(ButtonStyle::filled, "Save", &window.root);
        window.layout->addWidget(button);
        QVERIFY(window.show());
        button->clearFocus();
        // Focus given for a mouse reason shows no ring, the opposite of the Tab case in
        // pressables.
        button->setFocus(Qt::MouseFocusReason);
        QVERIFY(button->hasFocus());
        QVERIFY(!button->hasVisibleFocus());
    }

    void iconButtonIsNamedByItsTooltip() {
        IconButton button(Icon("add"), QStringLiteral("Import PDFs"));
        // The label passed to the constructor becomes the accessible name.
        QCOMPARE(button.accessibleName(), QStringLiteral("Import PDFs"));
        button.setToolTip(QStringLiteral("Importar PDFs"));
        QCOMPARE(button.toolTip(), QStringLiteral("Importar PDFs"));
    }

    void tooltipIsDrawnInsideTheWindow() {
        Window window;
        auto* button = new IconButton(Icon("add"), QStringLiteral("Import PDFs"), &window.root);
        window.layout->addWidget(button);
        QVERIFY(window.show());
        // A ToolTip help event at the button's centre, with both local and global positions,
        // raises the tooltip without waiting for a hover delay.
        QHelpEvent help(QEvent::ToolTip, button->rect().center(),
                        button->mapToGlobal(button->rect().center()));
        QApplication::sendEvent(button, &help);
        // The tooltip is found through the window root; it is a child widget rather than a
        // top-level window, and its geometry must lie within root.
        Tooltip* tip = Tooltip::of(&window.root);
        QVERIFY(tip);
        QVERIFY(tip->isVisible());
        QVERIFY(!tip->isWindow());
        QCOMPARE(tip->text(), QStringLiteral("Import PDFs"));
        QVERIFY(window.root.rect().contains(tip->geometry()));
        // A Leave event on the button hides the tooltip again.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(button, &leave);
        QVERIFY(!tip->isVisible());
    }

    void inputChipRemoves() {
        Window window;
        auto* chip = new Chip(ChipStyle::input, QStringLiteral("IEEE Sensors"), &window.root);
        chip->setRemovable(true, QStringLiteral("Clear journal filter"));
        window.layout->addWidget(chip, 0, Qt::AlignLeft);
        QVERIFY(window.show());
        QSignalSpy removed(chip, &Chip::removeRequested);
        QSignalSpy clicked(chip, &QAbstractButton::clicked);
        IconButton* remove = chip->removeButton();
        QVERIFY(remove);
        // The text given to setRemovable becomes the remove button's accessible name.
        QCOMPARE(remove->accessibleName(), QStringLiteral("Clear journal filter"));
        QTest::mouseClick(remove, Qt::LeftButton, {}, remove->rect().center());
        QCOMPARE(removed.count(), 1);
        // A press on the remove button emits removeRequested and never the chip's own clicked.
        QCOMPARE(clicked.count(), 0);
        // The chip's own press is not a removal.
        QTest::mouseClick(chip, Qt::LeftButton, {}, QPoint(10, chip->height() / 2));
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(removed.count(), 1);
        chip->setFocus(Qt::TabFocusReason);
        // Backspace on the focused chip is also a removal, which takes the count to two.
        QTest::keyClick(chip, Qt::Key_Backspace);
        QCOMPARE(removed.count(), 2);
    }

    void filterAndChoiceChips() {
        Window window;
        auto* filter = new Chip(ChipStyle::filter, QStringLiteral("Reading"), &window.root);
        auto* a = new Chip(ChipStyle::choice, QStringLiteral("APA"), &window.root);
        auto* b = new Chip(ChipStyle::choice, QStringLiteral("ABNT"), &window.root);
        auto* action = new Chip(ChipStyle::action, QStringLiteral("Journal"), &window.root);
        for (Chip* chip : {filter, a, b, action})
            window.layout->addWidget(chip, 0, Qt::AlignLeft);
        QVERIFY(window.show());
        // A filter chip flips its checked state on each press.
        QTest::mouseClick(filter, Qt::LeftButton, {}, filter->rect().center());
        QVERIFY(filter->isChecked());
        QTest::mouseClick(filter, Qt::LeftButton, {}, filter->rect().center());
        QVERIFY(!filter->isChecked());
        // The choice chips act exclusively: pressing b after a leaves only b checked.
        QTest::mouseClick(a, Qt::LeftButton, {}, a->rect().center());
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
        QVERIFY(b->isChecked());
        QVERIFY(!a->isChecked());
        // A press on an action chip never leaves it checked.
        QTest::mouseClick(action, Qt::LeftButton, {}, action->rect().center());
        QVERIFY(!action->isChecked());
    }

    void segmentedButton() {
        Window window;
        auto* segmented = new SegmentedButton(&window.root);
        segmented->addSegment(QStringLiteral("Light"));
        segmented->addSegment(QStringLiteral("Sepia"));
        segmented->addSegment(QStringLiteral("Dark"));
        window.layout->addWidget(segmented);
        QVERIFY(window.show());
        // The first segment added starts out selected; the spy is created afterwards, so that
        // initial selection is not counted.
        QCOMPARE(segmented->currentIndex(), 0);
        QSignalSpy changed(segmented, &SegmentedButton::currentIndexChanged);
        QAbstractButton* dark = segmented->segment(2);
        QTest::mouseClick(dark, Qt::LeftButton, {}, dark->rect().center());
        QCOMPARE(segmented->currentIndex(), 2);
        QCOMPARE(changed.count(), 1);
        // The signal's first argument carries the new index.
        QCOMPARE(changed.last().at(0).toInt(), 2);
        // Pressing the selected one keeps it selected.
        QTest::mouseClick(dark, Qt::LeftButton, {}, dark->rect().center());
        // Pressing the already selected segment does not uncheck it.
        QVERIFY(dark->isChecked());
        dark->setFocus(Qt::TabFocusReason);
        // Left on the third segment selects the second one, and the focus moves along with the
        // selection.
        QTest::keyClick(dark, Qt::Key_Left);
        QCOMPARE(segmented->currentIndex(), 1);
        QVERIFY(segmented->segment(1)->hasFocus());
    }

    void selectionControls() {
        Window window;
        auto* check = new Checkbox(QStringLiteral("I accept"), &window.root);
        auto* toggle = new Switch(QStringLiteral("Read translated"), &window.root);
        auto* group = new QWidget(&window.root);
        auto* groupLayout = new QVBoxLayout(group);
        auto* pt = new RadioButton(QStringLiteral("Portuguese"), group);
        auto* en = new RadioButton(QStringLiteral("English"), group);
        groupLayout->addWidget(pt);
        groupLayout->addWidget(en);
        window.layout->addWidget(check);
        window.layout->addWidget(toggle);
        window.layout->addWidget(group);
        QVERIFY(window.show());

        // x 20 lands on the box at the checkbox's left edge.
        QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(20, check->height() / 2));
        QVERIFY(check->isChecked());
        check->setFocus(Qt::TabFocusReason);
        QTest::keyClick(check, Qt::Key_Space);
        // Space on the focused checkbox clears it again.
        QVERIFY(!check->isChecked());
        // A press on the label toggles too.
        QTest::mouseClick(check, Qt::LeftButton, {},
                          QPoint(check->width() - 10, check->height() / 2));
        QVERIFY(check->isChecked());

        QSignalSpy toggled(toggle, &QAbstractButton::toggled);
        QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(20, toggle->height() / 2));
        QVERIFY(toggle->isChecked());
        QCOMPARE(toggled.count(), 1);
        toggle->setEnabled(false);
        // While disabled, the switch ignores the press and stays on.
        QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(20, toggle->height() / 2));
        QVERIFY(toggle->isChecked());

        // The two radio buttons share group as their parent; choosing English clears Portuguese.
        QTest::mouseClick(pt, Qt::LeftButton, {}, QPoint(20, pt->height() / 2));
        QTest::mouseClick(en, Qt::LeftButton, {}, QPoint(20, en->height() / 2));
        QVERIFY(en->isChecked());
        QVERIFY(!pt->isChecked());
    }

    void slider() {
        Window window;
        auto* slider = new Slider(&window.root);
        // The range is 14 to 28 in steps of 2, starting at 18: Right adds one step to reach 20,
        // and End and Home jump to the bounds.
        slider->setRange(14, 28);
        slider->setSingleStep(2);
        slider->setValue(18);
        slider->setValueLabelVisible(true);
        slider->setValueFormatter([](int v) { return QStringLiteral("%1 px").arg(v); });
        window.layout->addWidget(slider);
        QVERIFY(window.show());
        // valueText passes the current value through the formatter, so 18 becomes "18 px".
        QCOMPARE(slider->valueText(), QStringLiteral("18 px"));
        slider->setFocus(Qt::TabFocusReason);
        QTest::keyClick(slider, Qt::Key_Right);
        QCOMPARE(slider->value(), 20);
        QTest::keyClick(slider, Qt::Key_End);
        QCOMPARE(slider->value(), 28);
        QTest::keyClick(slider, Qt::Key_Home);
        QCOMPARE(slider->value(), 14);
        // A press on the track jumps to the step under the pointer.
        QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(2, slider->height() / 2));
        QCOMPARE(slider->value(), 14);
        QTest::mouseClick(slider, Qt::LeftButton, {},
                          QPoint(slider->width() - 1, slider->height() / 2));
        QCOMPARE(slider->value(), 28);
    }

    void textField() {
        Window window;
        auto* field = new TextField(QStringLiteral("Password"), &window.root);
        field->setObscured(true);
        field->setRevealButton(QStringLiteral("Show"), QStringLiteral("Hide"));
        field->setClearButton(QStringLiteral("Clear"));
        window.layout->addWidget(field);
        QVERIFY(window.show());
        QCOMPARE(field->lineEdit()->accessibleName(), QStringLiteral("Password"));
        QCOMPARE(field->lineEdit()->echoMode(), QLineEdit::Password);
        // The style hint gives the character drawn in place of each typed one, and it must match a
        // fixed code point.
        QCOMPARE(field->lineEdit()->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter,
                                                       nullptr, field->lineEdit()),
                 0x2022);
        // The clear button stays hidden while the field is empty and appears as soon as text is
        // typed.
        QVERIFY(!field->clearButton()->isVisibleTo(field));

        QSignalSpy submitted(field, &TextField::submitted);
        // Focus goes to the wrapper, yet the keys are sent to the inner line edit, which must hold
        // the text that text() reports.
        field->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(field->lineEdit(), QStringLiteral("secret"));
        QCOMPARE(field->text(), QStringLiteral("secret"));
        QVERIFY(field->clearButton()->isVisibleTo(field));
        // Return in the line edit emits submitted once.
        QTest::keyClick(field->lineEdit(), Qt::Key_Return);
        QCOMPARE(submitted.count(), 1);

        Button* reveal = field->revealButton();
        QCOMPARE(reveal->text(), QStringLiteral("Show"));
        // The reveal button turns obscuring off and switches its own label to the hide text.
        QTest::mouseClick(reveal, Qt::LeftButton, {}, reveal->rect().center());
        QVERIFY(!field->isObscured());
        QCOMPARE(reveal->text(), QStringLiteral("Hide"));

        QSignalSpy cleared(field, &TextField::cleared);
        IconButton* clear = field->clearButton();
        // The clear button empties the text and emits cleared.
        QTest::mouseClick(clear, Qt::LeftButton, {}, clear->rect().center());
        QCOMPARE(cleared.count(), 1);
        QVERIFY(field->text().isEmpty());

        field->setError(true);
        field->setSupportingText(QStringLiteral("Incorrect password."));
        QVERIFY(field->hasError());
        // With an error and supporting text set, the whole field is taller than its line edit
        // alone.
        QVERIFY(field->sizeHint().height() > field->lineEdit()->height());
    }

    void navigation() {
        Window window;
        auto* rail = new NavigationRail(&window.root);
        rail->setItems({{Icon("home_outline"), Icon("home"), QStringLiteral("Home")},
                        {Icon("search"), {}, QStringLiteral("Search")},
                        {Icon("menu_book"), {}, QStringLiteral("Library")}});
        // Library, index 2, is selected before the window is shown; the spy starts afterwards.
        rail->setCurrentIndex(2);
        window.layout->addWidget(rail);
        QVERIFY(window.show());
        QSignalSpy selected(rail, &NavigationRail::destinationSelected);
        QAbstractButton* home = rail->destinations()->button(0);
        QCOMPARE(home->text(), QStringLiteral("Home"));
        // Clicking Home selects index 0 and emits once.
        QTest::mouseClick(home, Qt::LeftButton, {}, home->rect().center());
        QCOMPARE(selected.count(), 1);
        QCOMPARE(rail->currentIndex(), 0);
        QVERIFY(home->isChecked());
        QVERIFY(!rail->destinations()->button(2)->isChecked());
        // Choosing the current one again is still reported.
        QTest::mouseClick(home, Qt::LeftButton, {}, home->rect().center());
        QCOMPARE(selected.count(), 2);
        // One Tab stop, the selected destination; the arrows select and the focus follows, so
        // the focus is never on a destination that is not the selected one.
        QAbstractButton* search = rail->destinations()->button(1);
        QVERIFY(home->focusPolicy() & Qt::TabFocus);
        QVERIFY(!(search->focusPolicy() & Qt::TabFocus));
        home->setFocus(Qt::TabFocusReason);
        // Down moves from Home to Search: the selection, the focus and the single Tab stop all
        // move, and the signal carries index 1.
        QTest::keyClick(home, Qt::Key_Down);
        QVERIFY(search->hasFocus());
        QCOMPARE(rail->currentIndex(), 1);
        QCOMPARE(selected.count(), 3);
        QCOMPARE(selected.last().at(0).toInt(), 1);
        QVERIFY(search->focusPolicy() & Qt::TabFocus);
        QVERIFY(!(home->focusPolicy() & Qt::TabFocus));
        // Down on Search selects Library and emits, while Down on Library, the last item, emits
        // nothing, so the count ends at four with no wrap to the top.
        QTest::keyClick(search, Qt::Key_Down);
        QTest::keyClick(rail->destinations()->button(2), Qt::Key_Down);
        QCOMPARE(rail->currentIndex(), 2);
        QCOMPARE(selected.count(), 4);
        // The owner selecting elsewhere takes the focus along.
        rail->setCurrentIndex(0);
        QVERIFY(home->hasFocus());
        // New items (a change of language) leave the destinations where they were.
        const int top = rail->destinations()->button(0)->mapTo(rail, QPoint()).y();
        // Five rounds of new labels, each followed by event processing, check that repeated
        // rebuilds don't drift the buttons.
        for (int i = 0; i < 5; ++i) {
            rail->setItems({{Icon("home_outline"), Icon("home"), QStringLiteral("Início")},
                            {Icon("search"), {}, QStringLiteral("Busca")},
                            {Icon("menu_book"), {}, QStringLiteral("Estante")}});
            QApplication::processEvents();
        }
        // QTRY lets any pending layout settle before comparing with the saved top.
        QTRY_COMPARE(rail->destinations()->button(0)->mapTo(rail, QPoint()).y(), top);
    }

    void floatingBarKeepsToTheBottom() {
        QWidget root;
        // The bar is a child of root placed over the content, not an item in a layout, so it must
        // position itself.
        ThemeScope::install(&root, SorvelPalette::dark());
        root.resize(600, 800);
        auto* content = new QWidget(&root);
        content->setGeometry(root.rect());
        auto* bar = new FloatingNavigationBar(&root);
        bar->setItems({{Icon("home_outline"), Icon("home"), QStringLiteral("Home")},
                       {Icon("search"), {}, QStringLiteral("Search")}});
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        // The bar sits 12 pixels above the bottom edge, and bottom() is the last pixel row: 800 -
        // 12 - 1 gives 787.
        QCOMPARE(bar->geometry().bottom(), root.height() - 12 - 1);
        QVERIFY(bar->geometry().left() >= 16);
        QVERIFY(bar->geometry().right() <= root.width() - 16);
        // After shrinking to 360 by 640 the bar must move at once, with no QTRY: bottom at 627 and
        // left at 16.
        root.resize(360, 640);
        QCOMPARE(bar->geometry().bottom(), 640 - 12 - 1);
        QCOMPARE(bar->geometry().left(), 16);
        // It paints its glass from what lies behind it.
        QVERIFY(!root.grab().isNull());
        QVERIFY(!bar->isWindow());
    }

    // A bar hidden before its window was ever shown (a wide window) leaves no shadow behind.
    void hiddenFloatingBarHasNoShadow() {
        QWidget root;
        root.resize(1200, 800);
        auto* bar = new FloatingNavigationBar(&root);
        // The bar is hidden before root is first shown, so after exposure no FloatingShadow child
        // may be visible.
        bar->hide();
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        for (const FloatingShadow* shadow : root.findChildren<FloatingShadow*>())
            QVERIFY(!shadow->isVisible());
        // Showing the bar brings up a shadow centred on it.
        bar->show();
        QCOMPARE(root.findChild<FloatingShadow*>()->geometry().center(), bar->geometry().center());
        QVERIFY(root.findChild<FloatingShadow*>()->isVisible());
    }

    // A title longer than the bar's room ends in an ellipsis, whole in its tooltip and for
    // screen readers; a wider bar shows it whole again.
    void appBarTitleElidesWhenNarrow() {
        Window window;
        auto* bar = new AppBar(&window.root);
        window.layout->addWidget(bar);
        // The action takes room in the 480-wide window, so the long title cannot fit.
        bar->addAction(new IconButton(Icon("add"), "Import PDFs", bar));
        const QString title = QStringLiteral("FlexMix: A General Framework for Finite Mixture "
                                             "Models and Latent Class Regression in R");
        bar->setTitle(title);
        QVERIFY(window.show());
        auto* label = bar->findChild<Label*>();
        // The shown text must end with the ellipsis and fit inside the label's contents width,
        // while the full title goes to the tooltip and the accessible name.
        QVERIFY(label->text().endsWith(QChar(0x2026)));
        QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <=
                label->contentsRect().width());
        QCOMPARE(label->toolTip(), title);
        QCOMPARE(label->accessibleName(), title);

        // At 1600 wide the whole title fits; QTRY waits for the relayout, and the tooltip is
        // cleared once nothing is cut off.
        window.root.resize(1600, 320);
        QTRY_COMPARE(label->text(), title);
        QVERIFY(label->toolTip().isEmpty());
    }
};

QTEST_MAIN(TestControls)
#include "tst_controls.moc"
