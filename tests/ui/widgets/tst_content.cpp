/*
 * Checks content widgets through their public sizing, text, accessibility and painting results
 * rather than their internals. Motion is turned off once for the whole run, so sizes and colours
 * are final as soon as each call returns. Widgets that need real input or a real paint are shown
 * and waited on before being driven, while pure size checks run on unshown widgets. The scroll bar
 * case queries the custom style directly with a hand-built option, so its geometry is checked
 * without any painting.
 */
#include "theme/motion.h"
#include "theme/palette.h"
#include "theme/sorvel_style.h"
#include "theme/theme_scope.h"
#include "widgets/avatar.h"
#include "widgets/button.h"
#include "widgets/dialog.h"
#include "widgets/empty_state.h"
#include "widgets/label.h"
#include "widgets/list_tile.h"
#include "widgets/tag.h"
#include "widgets/text_area.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleOptionSlider>
#include <QTest>
#include <QVBoxLayout>

class TestContent : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { setMotionEnabled(false); }

    void textAreaGrowsBetweenItsLines() {
        QWidget root;
        ThemeScope::install(&root, SorvelPalette::light());
        auto* layout = new QVBoxLayout(&root);
        auto* area = new TextArea(QStringLiteral("Authors"), &root);
        // The height is bounded between two and four lines: it grows with each line past two and
        // stops at four.
        area->setLines(2, 4);
        layout->addWidget(area);
        layout->addStretch(1);
        root.resize(400, 400);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        QCOMPARE(area->editor()->accessibleName(), QStringLiteral("Authors"));
        // Each later height is compared with this two-line hint.
        const int two = area->sizeHint().height();
        area->setText(QStringLiteral("A\nB\nC"));
        const int three = area->sizeHint().height();
        QVERIFY(three > two);
        area->setText(QStringLiteral("A\nB\nC\nD\nE\nF\nG"));
        const int capped = area->sizeHint().height();
        area->setText(QStringLiteral("A\nB\nC\nD"));
        // Four lines already reaches the cap, so its hint must equal the one taken for seven
        // lines.
        QCOMPARE(area->sizeHint().height(), capped);
        // Enter makes a new line; Tab leaves the field.
        area->setText({});
        area->editor()->setFocus();
        // Keys go to the inner editor, the widget that holds the focus, not to the TextArea
        // wrapper.
        QTest::keyClicks(area->editor(), QStringLiteral("Silva"));
        QTest::keyClick(area->editor(), Qt::Key_Return);
        QTest::keyClicks(area->editor(), QStringLiteral("Souza"));
        QCOMPARE(area->text(), QStringLiteral("Silva\nSouza"));
        // Return inserted a newline above, while tabChangesFocus makes Tab move the focus instead
        // of inserting a tab character.
        QVERIFY(area->editor()->tabChangesFocus());
        area->setError(true);
        area->setSupportingText(QStringLiteral("One author per line"));
        QVERIFY(area->hasError());
    }

    void tagFollowsItsText() {
        Tag tag(QStringLiteral("Open PDF"), ColorRole::successSoft, ColorRole::successInk);
        const int shortWidth = tag.sizeHint().width();
        tag.setText(QStringLiteral("IEEE Transactions on Industrial Informatics"));
        QVERIFY(tag.sizeHint().width() > shortWidth);
        tag.setMaximumTextWidth(100);
        // With the text capped at 100 pixels, the hint may exceed it only by the horizontal
        // padding, taken here as 8 on each side, so at most 116.
        QVERIFY(tag.sizeHint().width() <= 100 + 2 * 8);
        QCOMPARE(tag.accessibleName(), tag.text());
    }

    void emptyStateOffersItsActions() {
        EmptyState empty(Icon("menu_book"), QStringLiteral("Your library is empty"),
                         QStringLiteral("Import PDFs you already have."));
        // addAction returns the button it was given, so the spy can attach to it directly.
        auto* import = empty.addAction(new Button(ButtonStyle::filled, QStringLiteral("Import")));
        QSignalSpy clicks(import, &QAbstractButton::clicked);
        empty.resize(400, 400);
        empty.show();
        QVERIFY(QTest::qWaitForWindowExposed(&empty));
        QTest::mouseClick(import, Qt::LeftButton, {}, import->rect().center());
        QCOMPARE(clicks.count(), 1);
        QCOMPARE(empty.titleLabel()->text(), QStringLiteral("Your library is empty"));
        empty.setBody({});
        // isVisibleTo is measured against the panel, so it reports the label as hidden no matter
        // whether the window itself is shown.
        QVERIFY(!empty.bodyLabel()->isVisibleTo(&empty));
    }

    void avatarPressesOnlyWhenClickable() {
        QWidget root;
        // A new avatar is not clickable: a press emits nothing and it takes no focus.
        auto* avatar = new Avatar(48, &root);
        root.resize(100, 100);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        QSignalSpy clicks(avatar, &QAbstractButton::clicked);
        QTest::mouseClick(avatar, Qt::LeftButton, {}, avatar->rect().center());
        QCOMPARE(clicks.count(), 0);
        QCOMPARE(avatar->focusPolicy(), Qt::NoFocus);
        avatar->setClickable(true);
        avatar->setToolTip(QStringLiteral("Profile"));
        // Setting the tooltip also gives the avatar its accessible name.
        QCOMPARE(avatar->accessibleName(), QStringLiteral("Profile"));
        QTest::mouseClick(avatar, Qt::LeftButton, {}, avatar->rect().center());
        QCOMPARE(clicks.count(), 1);
        // The picture is twice as tall as it is wide, yet it must still reach the centre of the
        // 48-pixel circle.
        QImage picture(40, 80, QImage::Format_ARGB32);
        picture.fill(Qt::red);
        avatar->setImage(picture);
        QVERIFY(avatar->hasImage());
        // The picture covers the circle: its centre is the picture's colour (under the hover
        // layer of the pointer resting on it).
        const QColor centre = avatar->grab().toImage().pixelColor(avatar->rect().center());
        // Red above 200 and green below 60 leave room for the hover tint; QVERIFY2 prints the
        // actual colour when the check fails.
        QVERIFY2(centre.red() > 200 && centre.green() < 60, qPrintable(centre.name()));
    }

    void denseTilesAndSheetHeaders() {
        ListTile tile(QStringLiteral("Elsevier"));
        const int normal = tile.sizeHint().height();
        tile.setDense(true);
        // The normal height is read before setDense: 56 for a default tile and 48 once dense.
        QCOMPARE(normal, 56);
        QCOMPARE(tile.sizeHint().height(), 48);

        QWidget root;
        root.resize(400, 700);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        auto* sheet = new BottomSheet(&root);
        Label* header = sheet->addHeader(QStringLiteral("Publisher"));
        sheet->addOption({QStringLiteral("Elsevier"), QStringLiteral("elsevier")});
        // The header shows its text in upper case, while the accessible name keeps the original
        // case.
        QCOMPARE(header->text(), QStringLiteral("PUBLISHER"));
        QCOMPARE(header->accessibleName(), QStringLiteral("Publisher"));
        // The sheet is dismissed before root goes out of scope.
        sheet->dismiss();
    }

    void scrollBarsHaveNoArrows() {
        // The style is queried on its own, never set on the bar; the option carries every value
        // subControlRect and hit testing need.
        SorvelStyle style;
        QScrollBar bar(Qt::Vertical);
        bar.setRange(0, 900);
        bar.setPageStep(100);
        bar.resize(12, 200);
        QStyleOptionSlider option;
        option.initFrom(&bar);
        option.orientation = Qt::Vertical;
        option.minimum = 0;
        option.maximum = 900;
        option.pageStep = 100;
        option.sliderPosition = 0;
        option.rect = QRect(0, 0, 12, 200);
        // The extent equals the 12-pixel bar width used in the option rect.
        QCOMPARE(style.pixelMetric(QStyle::PM_ScrollBarExtent), 12);
        // Empty add-line and sub-line rectangles mean there are no arrow buttons, so all 200
        // pixels form the groove.
        QVERIFY(style.subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarAddLine)
                    .isEmpty());
        QVERIFY(style.subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSubLine)
                    .isEmpty());
        // A tenth of the content is shown: the handle is a tenth of the bar, at its top...
        QRect handle =
            style.subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider);
        QCOMPARE(handle.top(), 0);
        QCOMPARE(handle.height(), 32); // the smallest handle (a tenth would be 20)
        // ...and at the bottom at the end.
        option.sliderPosition = 900;
        handle = style.subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider);
        // At the maximum position the handle ends on the last row, 199 of a 200-pixel bar, so with
        // height 32 it spans rows 168 to 199.
        QCOMPARE(handle.bottom(), 199);
        // The point at y 190 lies inside the 168 to 199 handle, while y 10 lies above it, in the
        // page-up area.
        QCOMPARE(style.hitTestComplexControl(QStyle::CC_ScrollBar, &option, QPoint(6, 190)),
                 QStyle::SC_ScrollBarSlider);
        QCOMPARE(style.hitTestComplexControl(QStyle::CC_ScrollBar, &option, QPoint(6, 10)),
                 QStyle::SC_ScrollBarSubPage);
    }
};

QTEST_MAIN(TestContent)
#include "tst_content.moc"
