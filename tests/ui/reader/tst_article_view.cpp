/*
 * Tests ArticleView, which lays out an article's blocks and estimates the heights of blocks far
 * from view until they are laid out. The tests also cover scrolling, jumping, mouse and keyboard
 * selection, painting marks and pictures, PictureLoader's tinting, and PictureDialog. Helpers
 * build Blocks and number them into an ArticleContent. ViewRig hosts a shown view that resolves
 * pictures from a temporary directory, uses size-20 text in the light theme and records copied
 * text. Expected geometry is computed from the reader_metrics constants, and pixels are read from
 * grabbed viewports. cleanup waits for the shared PictureLoader to go idle and clears it, so
 * decoding from one test does not reach the next.
 */
#include "reader/article_view.h"
#include "reader/picture_dialog.h"
#include "reader/picture_loader.h"
#include "reader/reader_metrics.h"
#include "theme/motion.h"
#include "theme/reader_colors.h"
#include "theme/theme.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace rm = reader_metrics;

namespace {

// The weight equals the text length, so an empty paragraph weighs 0.
Block textBlock(const QString& type, const QString& text, std::optional<int> level = {}) {
    Block block;
    block.type = type;
    block.text = text;
    block.level = level;
    block.weight = text.size();
    return block;
}

// Every picture block weighs 1 whatever its size.
Block pictureBlock(const QString& type, const QString& image) {
    Block block;
    block.type = type;
    block.image = image;
    block.weight = 1;
    return block;
}

// Numbers the blocks 0, 1, 2… in list order and sums their weights into totalWeight, as content
// from the store would have.
ArticleContent contentOf(QList<Block> blocks) {
    ArticleContent content;
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        blocks[i].index = int(i);
        content.totalWeight += blocks[i].weight;
    }
    content.blocks = blocks;
    return content;
}

// Word i is "word" followed by (seed·31 + i) mod 97. For example, seed 1 starts "word31 word32
// word33", and the numbers wrap after word96.
QString paragraph(int seed, int words) {
    QStringList out;
    for (int i = 0; i < words; ++i)
        out.append(QStringLiteral("word%1").arg((seed * 31 + i) % 97));
    return out.join(QLatin1Char(' '));
}

// A PNG whose header claims a picture of `width` × `height` pixels, with no pixel data.
QByteArray pngHeaderOnly(quint32 width, quint32 height) {
    // The standard bitwise CRC-32 that every PNG chunk carries over its type and data. (0u - (c &
    // 1u)) is all ones when the low bit is set and zero otherwise, so the polynomial is XORed in
    // only on those bits.
    auto crc = [](const QByteArray& data) {
        quint32 c = 0xFFFFFFFFu;
        for (const char byte : data) {
            c ^= quint8(byte);
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return c ^ 0xFFFFFFFFu;
    };
    // Big-endian, as PNG stores its integers: the most significant byte comes first.
    auto be32 = [](quint32 v) {
        QByteArray out(4, '\0');
        out[0] = char(v >> 24);
        out[1] = char(v >> 16);
        out[2] = char(v >> 8);
        out[3] = char(v);
        return out;
    };
    // The chunk's data is the two 4-byte dimensions plus five fixed bytes, 4 + 4 + 5 = 13, the
    // length written in front of it below.
    QByteArray ihdr =
        QByteArray("IHDR") + be32(width) + be32(height) + QByteArray("\x08\x06\x00\x00\x00", 5);
    // The signature is followed by the length, the chunk and its CRC, and nothing more. A decoder
    // can read the claimed size but finds no pixel data.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + be32(13) + ihdr + be32(crc(ihdr));
}

// The scroll bar is switched off so the viewport keeps the view's full width, which textWidth()
// and the figure heights rely on.
struct ViewRig {
    QTemporaryDir dir;
    ArticleView view;
    QString copied;

    ViewRig(int width = 500, int height = 400) {
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Picture names in blocks are resolved inside the temporary directory, which is where
        // picture() writes its files.
        view.setAssetResolver([this](const QString& name) { return dir.filePath(name); });
        view.setTexts(QStringLiteral("[image unavailable]"), QStringLiteral("Close"));
        view.setCopyHandler([this](const QString& text) { copied = text; });
        view.setLook(ArticleLook{QStringLiteral("Literata"), 20, ReaderTheme::light});
        view.resize(width, height);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
    }

    // Writes a solid-colour PNG under `name` in the temporary directory, for picture blocks to
    // load.
    void picture(const QString& name, QSize size, QColor color = Qt::white) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(color);
        QVERIFY(image.save(dir.filePath(name), "PNG"));
    }

    // The text column is the viewport width capped at columnMaxWidth, less the horizontal padding
    // on both sides. Figures are scaled to this width.
    [[nodiscard]] qreal textWidth() const {
        return std::min(view.viewport()->width(), rm::columnMaxWidth) -
               2 * rm::blockPaddingHorizontal;
    }
};

} // namespace

class TestArticleView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        loadSorvelFonts();
        // Turns motion off so the tests do not wait on animation.
        setMotionEnabled(false);
    }
    void cleanup() {
        PictureLoader::instance()->waitForIdle();
        PictureLoader::instance()->clear();
    }

    // Blocks whose heights are known without laying text out: empty paragraphs (only the gap),
    // figures (column width × aspect) and equations (pixel size × F / 20).
    void visibleItemsMatchTheGeometry() {
        ViewRig rig(500, 400);
        rig.picture(QStringLiteral("wide.png"), QSize(200, 100));
        rig.picture(QStringLiteral("eq.png"), QSize(100, 30));
        QList<Block> blocks;
        for (int i = 0; i < 12; ++i) {
            blocks.append(
                i % 3 == 0   ? pictureBlock(QStringLiteral("figure"), QStringLiteral("wide.png"))
                : i % 3 == 1 ? pictureBlock(QStringLiteral("equation"), QStringLiteral("eq.png"))
                             : textBlock(QStringLiteral("paragraph"), QString()));
        }
        rig.view.setContent(contentOf(blocks), 0);
        const qreal f = 20;
        const qreal gap = f * rm::blockGapFactor;
        // A 200 × 100 figure scales to the text width, so its height is half that width plus the
        // gap. An equation keeps its 30 px height times f / 20, which is 30 at size 20, plus the
        // gap.
        const qreal figure = rig.textWidth() * 100.0 / 200.0 + gap;
        const qreal equation = 30 * (f / 20) + gap;
        // The blocks repeat figure, equation, empty paragraph, so i % 3 picks the expected height.
        auto heightOf = [&](int i) { return i % 3 == 0 ? figure : i % 3 == 1 ? equation : gap; };
        const qreal viewport = rig.view.viewport()->height();

        // At the start the list's top padding shows above block 0.
        QSignalSpy positions(&rig.view, &ArticleView::positionsChanged);
        // Waits for the first positionsChanged after setContent, so visibleItems() reflects the
        // finished layout.
        QVERIFY(positions.wait());
        QList<VisibleItem> items = rig.view.visibleItems();
        QVERIFY(!items.isEmpty());
        qreal top = rm::listPaddingVertical;
        for (const VisibleItem& item : items) {
            // The items must be consecutive blocks; &item - items.data() is the item's position in
            // the list.
            QCOMPARE(item.index, items.first().index + (&item - items.data()));
            // Edges are fractions of the viewport height, measured from the top: an item whose top
            // is 40 px down in a 400 px viewport has a leading edge of 0.1.
            QVERIFY(qAbs(item.leadingEdge - top / viewport) < 1e-9);
            QVERIFY(qAbs(item.trailingEdge - (top + heightOf(item.index)) / viewport) < 1e-9);
            top += heightOf(item.index);
        }
        QVERIFY(top >= viewport); // the items reach the viewport's bottom

        // Jumping to block 4 with alignment -0.1: its top 10 % of the viewport above the top.
        rig.view.jumpTo(4, -0.1);
        QVERIFY(positions.wait());
        items = rig.view.visibleItems();
        QCOMPARE(items.first().index, 4);
        // A negative alignment puts block 4's top above the viewport. In a viewport about 400 px
        // high, -0.1 is about 40 px above the top.
        QVERIFY(qAbs(items.first().leadingEdge - -0.1) < 1e-9);
        QVERIFY(qAbs(items.first().trailingEdge - (-0.1 + heightOf(4) / viewport)) < 1e-9);
        QCOMPARE(rig.view.topBlock(), 4);
    }

    void startsAtABlockAndClampsAtTheEnd() {
        ViewRig rig(500, 800);
        QList<Block> blocks;
        for (int i = 0; i < 200; ++i)
            blocks.append(textBlock(QStringLiteral("paragraph"), paragraph(i, 40 + i % 50)));
        // Opens the article at block 120, which must be at the top, laid out and at y 0, while
        // block 10, 110 blocks above it, has only an estimated height.
        rig.view.setContent(contentOf(blocks), 120);
        QCOMPARE(rig.view.topBlock(), 120);
        QCOMPARE(rig.view.blockRect(120).top(), 0.0);
        QVERIFY(rig.view.isLaidOut(120));
        QVERIFY(!rig.view.isLaidOut(10)); // far away: only estimated

        // The last block can only come to the bottom of the viewport.
        rig.view.jumpTo(199, 0);
        // Asking for the last block at the top is clamped: its bottom plus the list's bottom
        // padding meets the viewport's bottom, within 1 px.
        const QRectF last = rig.view.blockRect(199);
        QVERIFY2(qAbs(last.bottom() + rm::listPaddingVertical - rig.view.viewport()->height()) <
                     1.0,
                 qPrintable(QStringLiteral("%1 %2 %3")
                                .arg(last.top())
                                .arg(last.bottom())
                                .arg(rig.view.viewport()->height())));
    }

    // Scrolling up from deep inside a long article lays out blocks that only had an estimated
    // height; the text on screen moves by exactly the amount scrolled.
    void layingOutKeepsTheTextInPlace() {
        ViewRig rig;
        QList<Block> blocks;
        // Every seventh block is a level-2 heading, and lengths run from 10 to 129 words, so
        // estimated and real heights differ from block to block.
        for (int i = 0; i < 400; ++i)
            blocks.append(
                textBlock(i % 7 == 0 ? QStringLiteral("heading") : QStringLiteral("paragraph"),
                          paragraph(i, 10 + (i * 37) % 120), 2));
        rig.view.setContent(contentOf(blocks), 300);
        for (int step = 0; step < 30; ++step) {
            const int top = rig.view.topBlock();
            const qreal before = rig.view.blockRect(top).top();
            // Scrolls up by alternating 380 and 137.5 px. Thirty steps move about 7760 px, so the
            // view must leave block 300 behind.
            const qreal delta = step % 2 ? -137.5 : -380;
            rig.view.scrollByPixels(delta);
            // Blocks above the top are laid out as they come into view and their heights replace
            // the estimates. The block that was on top must still move down by exactly the
            // scrolled amount, within 0.01 px.
            QVERIFY2(qAbs(rig.view.blockRect(top).top() - (before - delta)) < 0.01,
                     qPrintable(QStringLiteral("step %1").arg(step)));
        }
        QVERIFY(rig.view.topBlock() < 300);
    }

    void selectionAcrossBlocksWithAPicture() {
        ViewRig rig(600, 800);
        rig.picture(QStringLiteral("fig.png"), QSize(300, 100));
        rig.view.setContent(
            contentOf({textBlock(QStringLiteral("paragraph"), QStringLiteral("Alpha beta gamma")),
                       pictureBlock(QStringLiteral("figure"), QStringLiteral("fig.png")),
                       textBlock(QStringLiteral("list_item"), QStringLiteral("Delta epsilon")),
                       textBlock(QStringLiteral("paragraph"), QStringLiteral("Zeta eta"))}),
            0);
        QSignalSpy changed(&rig.view, &ArticleView::selectionChanged);
        QSignalSpy menu(&rig.view, &ArticleView::selectionMenuRequested);

        // Dragging from inside the first block to inside the last.
        const QPoint from = rig.view.pointOf({0, 6}).toPoint() + QPoint(1, 0);
        const QPoint to = rig.view.pointOf({3, 4}).toPoint() + QPoint(1, 0);
        QTest::mousePress(rig.view.viewport(), Qt::LeftButton, {}, from);
        // A first short move turns the press into a drag before the pointer jumps to the end
        // point.
        QTest::mouseMove(rig.view.viewport(), from + QPoint(20, 0));
        QTest::mouseMove(rig.view.viewport(), to);
        QTest::mouseRelease(rig.view.viewport(), Qt::LeftButton, {}, to);
        // The selected text joins blocks with newlines, writes the list item with a "• " prefix
        // and takes nothing from the figure. It ends after "Zeta", which is character 4 of block
        // 3.
        QCOMPARE(rig.view.selectedText(), QStringLiteral("beta gamma\n• Delta epsilon\nZeta"));
        QVERIFY(!changed.isEmpty());
        QCOMPARE(menu.count(), 1);
        const auto primary = rig.view.selectionPrimaryAnchor();
        const auto secondary = rig.view.selectionSecondaryAnchor();
        QVERIFY(primary && secondary);
        // The primary anchor is the selection's start, so for a drag downwards it lies above the
        // secondary one.
        QVERIFY(primary->y() < secondary->y());

        // Ctrl+C copies that text; Shift+click moves the end.
        QTest::keyClick(&rig.view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(rig.copied, rig.view.selectedText());
        // A Shift+click after character 5 of block 2, the end of "Delta", moves only the
        // selection's end; the start stays at "beta".
        QTest::mouseClick(rig.view.viewport(), Qt::LeftButton, Qt::ShiftModifier,
                          rig.view.pointOf({2, 5}).toPoint() + QPoint(1, 0));
        QCOMPARE(rig.view.selectedText(), QStringLiteral("beta gamma\n• Delta"));

        // Double click: a word; triple click: the block.
        const QPoint word = rig.view.pointOf({0, 8}).toPoint();
        QTest::mouseDClick(rig.view.viewport(), Qt::LeftButton, {}, word);
        QCOMPARE(rig.view.selectedText(), QStringLiteral("beta"));
        // A press and release right after the double click counts as a third click and selects the
        // whole block.
        QTest::mousePress(rig.view.viewport(), Qt::LeftButton, {}, word);
        QTest::mouseRelease(rig.view.viewport(), Qt::LeftButton, {}, word);
        QCOMPARE(rig.view.selectedText(), QStringLiteral("Alpha beta gamma"));

        // Ctrl+A: everything, the picture contributing nothing.
        QTest::keyClick(&rig.view, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(rig.view.selectedText(),
                 QStringLiteral("Alpha beta gamma\n• Delta epsilon\nZeta eta"));
        rig.view.clearSelection();
        QVERIFY(!rig.view.hasSelection());
    }

    // Without a mouse: Shift with the arrows, Home/End and Page Down, Ctrl+Shift with the arrows
    // by word, from the top of the view or from the place clicked; the menu comes when Shift is
    // let go.
    void keyboardSelection() {
        ViewRig rig(600, 400);
        QList<Block> blocks{
            textBlock(QStringLiteral("paragraph"), QStringLiteral("Alpha beta gamma delta")),
            textBlock(QStringLiteral("paragraph"), paragraph(1, 60)),
            textBlock(QStringLiteral("paragraph"), QStringLiteral("Zeta eta theta"))};
        for (int i = 3; i < 40; ++i)
            blocks.append(textBlock(QStringLiteral("paragraph"), paragraph(i, 40)));
        rig.view.setContent(contentOf(blocks), 0);
        rig.view.setFocus();
        QSignalSpy menu(&rig.view, &ArticleView::selectionMenuRequested);
        auto keys = [&rig](Qt::Key key, int times, Qt::KeyboardModifiers modifiers) {
            for (int i = 0; i < times; ++i)
                QTest::keyClick(&rig.view, key, modifiers);
        };
        const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
        const Qt::KeyboardModifiers byWord = Qt::ShiftModifier | Qt::ControlModifier;
        // Five Shift+Right presses from the top of the view select the first five characters,
        // "Alpha".
        keys(Qt::Key_Right, 5, shift);
        QCOMPARE(rig.view.selectedText(), QStringLiteral("Alpha"));
        keys(Qt::Key_Right, 2, byWord);
        QCOMPARE(rig.view.selectedText(), QStringLiteral("Alpha beta gamma"));
        // Ctrl+Shift+Left moves the end back to the start of "gamma", so the space after "beta"
        // stays selected.
        keys(Qt::Key_Left, 1, byWord);
        QCOMPARE(rig.view.selectedText(), QStringLiteral("Alpha beta "));
        menu.clear();
        // While Shift is held no menu is requested. Releasing Shift is what asks for it, once.
        QTest::keyPress(&rig.view, Qt::Key_End, shift);
        QCOMPARE(rig.view.selectedText(), QStringLiteral("Alpha beta gamma delta"));
        QCOMPARE(menu.count(), 0);
        QTest::keyRelease(&rig.view, Qt::Key_End, shift);
        QTest::keyRelease(&rig.view, Qt::Key_Shift);
        QCOMPARE(menu.count(), 1);
        // A line down goes into the next block; back up and to the line's start undoes it all.
        keys(Qt::Key_Down, 1, shift);
        QVERIFY(rig.view.selectedText().startsWith(QStringLiteral("Alpha beta gamma delta\n")));
        QCOMPARE(rig.view.selection()->second.block, 1);
        keys(Qt::Key_Up, 1, shift);
        keys(Qt::Key_Home, 1, shift);
        QVERIFY(!rig.view.hasSelection());
        // A page down takes the end a page further, and the view along.
        keys(Qt::Key_PageDown, 1, shift);
        QVERIFY(rig.view.selection()->second.block >= 2);
        QVERIFY(rig.view.topBlock() >= 1);
        // The view scrolls along with the selection's end, so its point lies inside the viewport's
        // height.
        const QPointF end = rig.view.pointOf(rig.view.selection()->second);
        QVERIFY(end.y() >= 0 && end.y() <= rig.view.viewport()->height());
        // Ctrl+Shift+End: to the end of the article, kept in view.
        keys(Qt::Key_End, 1, byWord);
        QCOMPARE(rig.view.selection()->second.block, blocks.size() - 1);
        // Ctrl+Shift+End puts the end in the last block, which must then be laid out rather than
        // estimated.
        QVERIFY(rig.view.isLaidOut(int(blocks.size()) - 1));
        // From a click: the place clicked is where the keys start.
        rig.view.jumpTo(0, 0);
        // Character 5 of block 2 is where "eta" begins in "Zeta eta theta", so three Shift+Right
        // presses select "eta".
        QTest::mouseClick(rig.view.viewport(), Qt::LeftButton, {},
                          rig.view.pointOf({2, 5}).toPoint() + QPoint(1, 0));
        keys(Qt::Key_Right, 3, shift);
        QCOMPARE(rig.view.selectedText(), QStringLiteral("eta"));
    }

    void dragPastTheEdgeScrolls() {
        ViewRig rig(500, 300);
        QList<Block> blocks;
        for (int i = 0; i < 60; ++i)
            blocks.append(textBlock(QStringLiteral("paragraph"), paragraph(i, 30)));
        rig.view.setContent(contentOf(blocks), 0);
        const QPoint from = rig.view.pointOf({0, 0}).toPoint() + QPoint(1, 0);
        QTest::mousePress(rig.view.viewport(), Qt::LeftButton, {}, from);
        // The viewport is 300 px high, so y 340 lies below it. Holding the button there must keep
        // scrolling until block 3 or later is at the top.
        QTest::mouseMove(rig.view.viewport(), QPoint(100, 200));
        QTest::mouseMove(rig.view.viewport(), QPoint(100, 340));
        QTRY_VERIFY(rig.view.topBlock() >= 3);
        QTest::mouseRelease(rig.view.viewport(), Qt::LeftButton, {}, QPoint(100, 340));
        // The selection's end follows the scrolled text under the pointer.
        QVERIFY(rig.view.selection()->second.block >= 3);
    }

    void marksAndPicturesArePainted() {
        ViewRig rig(500, 400);
        rig.picture(QStringLiteral("eq.png"), QSize(40, 20), Qt::white);
        rig.view.setContent(
            contentOf({textBlock(QStringLiteral("paragraph"), QStringLiteral("Marked words here")),
                       pictureBlock(QStringLiteral("equation"), QStringLiteral("eq.png"))}),
            0);
        const ReaderColors light = readerColors(ReaderTheme::light);
        // Marks are keyed by block index. This one covers characters 0 to 6 of block 0, in the
        // light highlight colour, with id "h1".
        rig.view.setMarks({{0, {BlockMark{0, 6, light.highlight, QStringLiteral("h1")}}}});
        PictureLoader::instance()->waitForIdle();
        QTest::qWait(20);
        const QPointF inMark = rig.view.pointOf({0, 3});
        const QRectF block = rig.view.blockRect(0);
        QImage shot = rig.view.viewport()->grab().toImage();
        // The pixel 1 px below the block's top, above character 3, must already be the highlight
        // colour, so the mark is painted from the top of the block's line.
        QCOMPARE(shot.pixelColor(QPoint(int(inMark.x()), int(block.top()) + 1)), light.highlight);

        // A click on the marked stretch names its highlight.
        QSignalSpy tapped(&rig.view, &ArticleView::highlightTapped);
        QTest::mouseClick(rig.view.viewport(), Qt::LeftButton, {}, inMark.toPoint());
        QCOMPARE(tapped.count(), 1);
        QCOMPARE(tapped.first().first().toString(), QStringLiteral("h1"));

        // The dark theme blends the equation: white becomes 0xFF1F1F1F.
        rig.view.setLook(ArticleLook{QStringLiteral("Literata"), 20, ReaderTheme::dark});
        rig.view.viewport()->repaint();
        PictureLoader::instance()->waitForIdle();
        QTest::qWait(20);
        shot = rig.view.viewport()->grab().toImage();
        const QRectF eq = rig.view.blockRect(1);
        QCOMPARE(shot.pixelColor(eq.center().toPoint().x(), int(eq.top()) + 5),
                 QColor::fromRgba(0xFF1F1F1F));
    }

    void equationTint_data() {
        QTest::addColumn<int>("theme");
        QTest::addColumn<QColor>("expected");
        // White times any colour gives that colour, so the multiply rows show the theme's tint:
        // the light theme's leaves white, and the sepia row expects the sepia tint itself.
        QTest::newRow("light leaves it") << int(ReaderTheme::light) << QColor(Qt::white);
        QTest::newRow("sepia multiplies")
            << int(ReaderTheme::sepia) << QColor::fromRgba(0xFFF4ECD8);
        QTest::newRow("dark takes the difference")
            << int(ReaderTheme::dark) << QColor::fromRgba(0xFF1F1F1F);
    }
    void equationTint() {
        QFETCH(int, theme);
        QFETCH(QColor, expected);
        QTemporaryDir dir;
        QImage white(10, 10, QImage::Format_RGB32);
        white.fill(Qt::white);
        QVERIFY(white.save(dir.filePath(QStringLiteral("w.png"))));
        const ReaderColors colors = readerColors(ReaderTheme(theme));
        // Decodes directly, without a view: a 10 × 10 white picture with the theme's tint, using
        // Difference for the dark theme and Multiply otherwise.
        PictureRequest request{
            dir.filePath(QStringLiteral("w.png")), QSize(10, 10), colors.equationTint,
            ReaderTheme(theme) == ReaderTheme::dark ? QPainter::CompositionMode_Difference
                                                    : QPainter::CompositionMode_Multiply};
        const QImage out = PictureLoader::decode(request);
        QCOMPARE(out.pixelColor(5, 5), expected);
    }

    // Unreadable and hostile content shows placeholders and never crashes or hangs.
    void hostileContentIsShownSafely() {
        ViewRig rig(500, 400);
        QFile broken(rig.dir.filePath(QStringLiteral("broken.png")));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not a picture at all");
        broken.close();
        QFile huge(rig.dir.filePath(QStringLiteral("huge.png")));
        QVERIFY(huge.open(QIODevice::WriteOnly));
        // 12000 × 9000 is 108,000,000 pixels.
        huge.write(pngHeaderOnly(12000, 9000)); // 108 megapixels
        huge.close();
        QFile truncated(rig.dir.filePath(QStringLiteral("truncated.png")));
        QVERIFY(truncated.open(QIODevice::WriteOnly));
        truncated.write(pngHeaderOnly(300, 200)); // a header and nothing else
        truncated.close();

        const QString longText(1'500'000, QLatin1Char('x'));
        Block noImage;
        noImage.type = QStringLiteral("figure");
        // Indexes: 0 is an empty heading with a negative level, 1 to 6 are pictures that cannot be
        // shown, 7 is the 1.5-million-character paragraph, 8 is code with a tab, 9 is an unknown
        // type made only of newlines, and 10 is an empty caption.
        rig.view.setContent(
            contentOf(
                {textBlock(QStringLiteral("heading"), QString(), -3),
                 pictureBlock(QStringLiteral("figure"), QStringLiteral("../../../etc/passwd")),
                 pictureBlock(QStringLiteral("table"), QStringLiteral("missing.png")),
                 pictureBlock(QStringLiteral("figure"), QStringLiteral("broken.png")),
                 pictureBlock(QStringLiteral("figure"), QStringLiteral("huge.png")),
                 pictureBlock(QStringLiteral("equation"), QStringLiteral("truncated.png")), noImage,
                 textBlock(QStringLiteral("paragraph"), longText),
                 textBlock(QStringLiteral("code"), QStringLiteral("int main() {\n\treturn 0;\n}")),
                 textBlock(QStringLiteral("mystery"), QStringLiteral("\n\n\n")),
                 textBlock(QStringLiteral("caption"), QString())}),
            0);
        // Block 7 gets a mark starting before 0 that runs far past the text, plus one inside it.
        // Block 99 does not exist.
        rig.view.setMarks(
            {{7, {BlockMark{-50, 9'000'000, Qt::red, {}}, BlockMark{40, 10, Qt::blue, {}}}},
             {99, {BlockMark{0, 1, Qt::red, {}}}}});
        QVERIFY(rig.view.blockRect(0).height() > 20); // an empty heading still takes a line
        // A placeholder is two spacings plus one body line at size 20 plus the block gap.
        const qreal placeholder =
            2 * rm::placeholderSpacing + 20 * rm::bodyLineHeight + 20 * rm::blockGapFactor;
        // Blocks 1, 2, 4 and 6 are placeholders at once, without waiting for any decoding.
        for (int block : {1, 2, 4, 6})
            QVERIFY2(qAbs(rig.view.blockRect(block).height() - placeholder) < 0.01,
                     qPrintable(QString::number(block)));
        // Undecodable pictures become placeholders once their decoding failed.
        PictureLoader::instance()->waitForIdle();
        QTRY_VERIFY(qAbs(rig.view.blockRect(3).height() - placeholder) < 0.01);
        QTRY_VERIFY(qAbs(rig.view.blockRect(5).height() - placeholder) < 0.01);
        // Scrolls 15,000 px down, laying out and painting everything on the way, including the
        // long paragraph.
        for (int i = 0; i < 30; ++i)
            rig.view.scrollByPixels(500);
        QTest::keyClick(&rig.view, Qt::Key_End);
        QTest::keyClick(&rig.view, Qt::Key_A, Qt::ControlModifier);
        // Ctrl+A takes all of the long paragraph, so the selected text is longer than
        // blockTextLimit.
        QVERIFY(rig.view.selectedText().size() > rm::blockTextLimit);
        rig.view.viewport()->repaint();
        // The code block keeps its three lines.
        rig.view.jumpTo(8, 0);
        // A code line is the size-20 font scaled by codeFactor times codeLineHeight. The
        // three-line block must be three such lines plus the gap, so the tab and newlines neither
        // add nor merge lines.
        const qreal codeLine = 20 * rm::codeFactor * rm::codeLineHeight;
        QVERIFY(qAbs(rig.view.blockRect(8).height() - (3 * codeLine + 20 * rm::blockGapFactor)) <
                0.01);
    }

    void pictureDialogZoomsAndCloses() {
        ViewRig rig(600, 500);
        rig.picture(QStringLiteral("fig.png"), QSize(400, 200), Qt::gray);
        rig.view.setContent(
            contentOf({pictureBlock(QStringLiteral("figure"), QStringLiteral("fig.png"))}), 0);
        QSignalSpy opened(&rig.view, &ArticleView::pictureOpened);
        QTest::mouseClick(rig.view.viewport(), Qt::LeftButton, {},
                          rig.view.blockRect(0).center().toPoint() - QPoint(0, 10));
        QCOMPARE(opened.count(), 1);
        auto* dialog = rig.view.window()->findChild<PictureDialog*>();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        // The dialog covers the whole window and opens at the zoom that fits the picture.
        QCOMPARE(dialog->geometry(), rig.view.window()->rect());
        const qreal fit = dialog->zoom();
        QVERIFY(qAbs(fit - dialog->fitZoom()) < 1e-9);
        dialog->zoomAt(2, dialog->rect().center());
        QVERIFY(qAbs(dialog->zoom() - 2 * fit) < 1e-9);
        // A double click at any zoom returns to the fitting zoom.
        QTest::mouseDClick(dialog, Qt::LeftButton, {}, dialog->rect().center());
        QVERIFY(qAbs(dialog->zoom() - fit) < 1e-9);
        QPointer<PictureDialog> guard(dialog);
        QTest::keyClick(dialog, Qt::Key_Escape);
        // Escape closes the dialog and it is deleted, which clears the QPointer.
        QTRY_VERIFY(!guard);
    }
};

QTEST_MAIN(TestArticleView)
#include "tst_article_view.moc"
