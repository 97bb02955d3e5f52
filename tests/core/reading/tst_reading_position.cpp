/*
 * Checks the reading-position helpers. They round half away from zero, clamp block indexes, and
 * turn a block and offset into a fraction of the article by weight. They also derive the position
 * from the items visible in a list view, tell when the end has been reached, and compute the
 * scroll alignment that restores a position. contentOf builds blocks from "type:weight:length"
 * strings under a given total weight. A VisibleItem gives a block index and its top and bottom in
 * viewport units, where 0 is the top of the view and 1 its bottom. The last test checks that
 * restoreAlignment and positionFromVisible undo each other.
 */
#include "reading/reading_position.h"
#include "reading/rounding.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Blocks written as "type:weight:length"; the text is `length` letters.
ArticleContent contentOf(qint64 totalWeight, const QStringList& blocks) {
    ArticleContent content;
    content.totalWeight = totalWeight;
    for (const QString& shape : blocks) {
        const QStringList parts = shape.split(u':');
        Block block;
        // Each block's index is its position in the list, matching what the functions under test
        // clamp against.
        block.index = int(content.blocks.size());
        block.type = parts[0];
        block.weight = parts[1].toLongLong();
        // The text is length copies of 'x'. Weight is set apart from it, so tests can tell
        // weight-based results from length-based ones.
        block.text = QString(parts[2].toInt(), u'x');
        content.blocks.append(block);
    }
    return content;
}

} // namespace

class TestReadingPosition : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rounding_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<qint64>("rounded");
        QTest::newRow("half up") << 2.5 << qint64(3);
        // Halves move away from zero on both sides (2.5 to 3, -2.5 to -3). Other values go to the
        // nearest integer (-1.4 to -1).
        QTest::newRow("negative half away from zero") << -2.5 << qint64(-3);
        QTest::newRow("negative half below one") << -0.5 << qint64(-1);
        QTest::newRow("just under a half") << 0.49999 << qint64(0);
        QTest::newRow("negative just under a half") << -1.4 << qint64(-1);
        QTest::newRow("whole") << 400.0 << qint64(400);
    }

    void rounding() {
        QFETCH(double, value);
        QFETCH(qint64, rounded);
        QCOMPARE(roundHalfAwayFromZero(value), rounded);
    }

    void clampBlockIndex_data() {
        QTest::addColumn<int>("blocks");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("clamped");
        QTest::newRow("inside") << 3 << 1 << 1;
        QTest::newRow("beyond the last block") << 3 << 7 << 2;
        QTest::newRow("negative") << 3 << -4 << 0;
        // With no blocks, the clamp still returns 0.
        QTest::newRow("no blocks") << 0 << 5 << 0;
    }

    void clampBlockIndex() {
        QFETCH(int, blocks);
        QFETCH(int, index);
        QFETCH(int, clamped);
        QStringList shapes;
        for (int i = 0; i < blocks; ++i)
            shapes << u"paragraph:1:1"_s;
        QCOMPARE(::clampBlockIndex(contentOf(blocks, shapes), index), clamped);
    }

    void percentAt_data() {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QStringList>("blocks");
        QTest::addColumn<int>("block");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<double>("percent");
        // The weights are 100, 50 and 200, summing to 350. Block 1's text (120) is longer than its
        // weight (50).
        const QStringList weights{u"paragraph:100:100"_s, u"paragraph:50:120"_s,
                                  u"paragraph:200:200"_s};
        QTest::newRow("inside the second block")
            << qint64(350) << weights << 1 << qint64(30) << 130.0 / 350;
        QTest::newRow("position capped at the block's weight")
            << qint64(350) << weights << 1 << qint64(80) << 150.0 / 350;
        QTest::newRow("negative position counts as the block's start")
            << qint64(350) << weights << 1 << qint64(-9) << 100.0 / 350;
        QTest::newRow("block beyond the content is the last block")
            << qint64(350) << weights << 7 << qint64(10) << 160.0 / 350;
        QTest::newRow("negative block is the first block")
            << qint64(350) << weights << -4 << qint64(10) << 10.0 / 350;
        QTest::newRow("end of the last block") << qint64(350) << weights << 2 << qint64(200) << 1.0;
        // A total weight of zero or less gives 0 instead of a division.
        QTest::newRow("total weight 0") << qint64(0) << weights << 2 << qint64(100) << 0.0;
        QTest::newRow("negative total weight") << qint64(-5) << weights << 2 << qint64(100) << 0.0;
        QTest::newRow("no blocks") << qint64(350) << QStringList() << 0 << qint64(0) << 0.0;
        QTest::newRow("a media block counts only once passed")
            << qint64(30)
            << QStringList{u"paragraph:10:10"_s, u"figure:10:0"_s, u"paragraph:10:10"_s} << 1
            << qint64(5) << 10.0 / 30;
        QTest::newRow("total below the weights is capped at 1")
            << qint64(100) << weights << 2 << qint64(100) << 1.0;
    }

    void percentAt() {
        QFETCH(qint64, total);
        QFETCH(QStringList, blocks);
        QFETCH(int, block);
        QFETCH(qint64, position);
        QFETCH(double, percent);
        QCOMPARE(::percentAt(contentOf(total, blocks), block, position), percent);
    }

    void visiblePositions_data() {
        QTest::addColumn<QStringList>("blocks");
        QTest::addColumn<QList<VisibleItem>>("items");
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("block");
        QTest::addColumn<int>("offset");
        QTest::addColumn<bool>("end");
        const QStringList texts{u"paragraph:1000:1000"_s, u"figure:10:0"_s,
                                u"paragraph:100:1000"_s};
        QTest::newRow("top of a text block 40% above the view")
            << texts << QList<VisibleItem>{{0, -0.4, 0.6}, {1, 0.6, 0.9}} << true << 0 << 400
            << false;
        QTest::newRow("a media block at the top gives position 0")
            << texts << QList<VisibleItem>{{1, -0.4, 0.6}, {2, 0.6, 1.9}} << true << 1 << 0
            << false;
        QTest::newRow("items above the view are skipped")
            << texts << QList<VisibleItem>{{0, -1.5, 0.0}, {1, 0.0, 0.3}, {2, 0.3, 1.3}} << true
            << 1 << 0 << false;
        QTest::newRow("the smallest index wins, whatever the order")
            << texts << QList<VisibleItem>{{2, 0.5, 2.0}, {0, -0.25, 0.5}} << true << 0 << 333
            << false;
        QTest::newRow("nothing in view")
            << texts << QList<VisibleItem>{{0, -2.0, -0.5}} << false << 0 << 0 << false;
        QTest::newRow("no items") << texts << QList<VisibleItem>{} << false << 0 << 0 << false;
        QTest::newRow("half a code unit rounds away from zero")
            << QStringList{u"paragraph:5:5"_s} << QList<VisibleItem>{{0, -0.5, 0.5}} << true << 0
            << 3 << true;
        QTest::newRow("an item taller than everything above is capped at its end")
            << texts << QList<VisibleItem>{{0, -3.0, 0.0001}} << true << 0 << 1000 << false;
        QTest::newRow("an item of no height hides nothing")
            << texts << QList<VisibleItem>{{0, 0.3, 0.3}} << true << 0 << 0 << false;
        QTest::newRow("an index beyond the content is clamped")
            << texts << QList<VisibleItem>{{9, -0.5, 0.5}} << true << 2 << 500 << false;
        QTest::newRow("last block exactly at the bottom")
            << texts << QList<VisibleItem>{{1, 0.2, 0.5}, {2, 0.5, 1.0}} << true << 1 << 0 << true;
        QTest::newRow("last block a little below the bottom")
            << texts << QList<VisibleItem>{{1, 0.2, 0.5}, {2, 0.5, 1.01}} << true << 1 << 0
            << false;
        QTest::newRow("no blocks: end reached, position 0")
            << QStringList() << QList<VisibleItem>{{0, -0.5, 0.5}} << true << 0 << 0 << true;
    }

    void visiblePositions() {
        QFETCH(QStringList, blocks);
        QFETCH(QList<VisibleItem>, items);
        QFETCH(bool, found);
        QFETCH(int, block);
        QFETCH(int, offset);
        QFETCH(bool, end);
        const ArticleContent content = contentOf(100, blocks);
        const std::optional<ReadingPosition> position = positionFromVisible(content, items);
        QCOMPARE(position.has_value(), found);
        if (found)
            QCOMPARE(*position, (ReadingPosition{block, offset}));
        QCOMPARE(reachedEnd(content, items), end);
    }

    void restoreAlignment_data() {
        QTest::addColumn<QStringList>("blocks");
        QTest::addColumn<int>("block");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<double>("alignment");
        const QStringList texts{u"paragraph:1000:1000"_s, u"figure:10:0"_s};
        // The alignment is the item's top placed so that the offset's share of the block lies
        // above the view: 400 / 1000 of an extent of 2 gives -0.8.
        QTest::newRow("40% into the block") << texts << 0 << qint64(400) << -0.4 * 2.0;
        // The position is capped at the text length 1000, giving the whole extent, -2.
        QTest::newRow("beyond the block's length: its end") << texts << 0 << qint64(5000) << -2.0;
        QTest::newRow("at the start") << texts << 0 << qint64(0) << 0.0;
        QTest::newRow("negative position") << texts << 0 << qint64(-10) << 0.0;
        // A media block has position length 0, so its alignment is 0 at any position.
        QTest::newRow("a media block") << texts << 1 << qint64(10) << 0.0;
        // Block 5 is clamped to the last block, the figure, which gives 0.
        QTest::newRow("block beyond the content: the last") << texts << 5 << qint64(10) << 0.0;
        QTest::newRow("no blocks") << QStringList() << 0 << qint64(10) << 0.0;
    }

    void restoreAlignment() {
        QFETCH(QStringList, blocks);
        QFETCH(int, block);
        QFETCH(qint64, position);
        QFETCH(double, alignment);
        const VisibleItem item{block, 0.25, 2.25}; // extent 2 viewports
        QCOMPARE(::restoreAlignment(contentOf(100, blocks), block, position, item), alignment);
    }

    void restoreIsTheInverseOfThePosition() {
        const ArticleContent content = contentOf(100, {u"paragraph:1000:1000"_s});
        // With an extent of 3, offset 400 of 1000 gives alignment -1.2. An item placed at -1.2 to
        // 1.8 hides 1.2 / 3 of the block, which maps back to 400.
        const double alignment = ::restoreAlignment(content, 0, 400, VisibleItem{0, 0.0, 3.0});
        const auto position =
            positionFromVisible(content, {VisibleItem{0, alignment, alignment + 3.0}});
        QVERIFY(position);
        QCOMPARE(*position, (ReadingPosition{0, 400}));
    }
};

QTEST_GUILESS_MAIN(TestReadingPosition)
#include "tst_reading_position.moc"
