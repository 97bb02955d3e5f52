/*
 * Checks how ArticleContent and Block are read from JSON and how segmentByMarks cuts a block's
 * text into marked runs. The reading tests pass JSON text to ArticleContent::fromJsonData or
 * Block::fromJson and compare the fields that come back. Bad input must throw JsonReadError, and
 * its path() must name the faulty key, as in blocks[1].weight. The segmentation tests write marks
 * and expected runs as short strings. marksFrom turns a string into BlockMark values,
 * segmentByMarks cuts the text, and describe prints the runs back as a string, so one comparison
 * checks the whole result.
 */
#include "data/json_read_error.h"
#include "reading/article_content.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// QJsonDocument::object() returns an empty object when the document is not an object, so bad JSON
// reaches Block::fromJson as {} rather than failing here.
QJsonObject parse(const QByteArray& json) {
    return QJsonDocument::fromJson(json).object();
}

// Marks written as "h1:5..20" (highlight h1) or "r:10..30" (reference), comma-separated.
QList<BlockMark> marksFrom(const QString& shape) {
    QList<BlockMark> marks;
    for (const QString& item : shape.split(u',', Qt::SkipEmptyParts)) {
        const QStringList nameRange = item.trimmed().split(u':');
        // Shapes come only from segmentation_data. Every item there has one colon and a
        // "start..end" range, and trimmed() removes the space left after each comma.
        const QStringList range = nameRange[1].split(u".."_s);
        BlockMark mark;
        // Values are kept as written, even when negative or when start is after end ("-5..5",
        // "40..10"), so the clamping and ordering rules are left to segmentByMarks.
        mark.start = range[0].toInt();
        mark.end = range[1].toInt();
        // Any name other than "r" becomes the highlight id. A reference keeps highlightId empty,
        // and describe prints it back as "r".
        if (nameRange[0] != "r"_L1)
            mark.highlightId = nameRange[0];
        // The colour follows the kind of mark. describe prints only positions and names, so these
        // tests never check the colour.
        mark.color = mark.highlightId ? QColor(0xFFFFE58A) : QColor(0xFFC7F5E8);
        marks.append(mark);
    }
    return marks;
}

// Runs written as "0-5 5-10:h1 ..." where the name after the colon is the run's mark.
QString describe(const QList<MarkedRun>& runs, const QList<BlockMark>& marks) {
    QStringList parts;
    for (const MarkedRun& run : runs) {
        QString part = QString::number(run.start) + u'-' + QString::number(run.end);
        // run.mark indexes the same marks list that was given to segmentByMarks. The printed name
        // is therefore the mark that won that run, e.g. "10-20:h1". A run with no mark prints only
        // its range.
        if (run.hasMark())
            part += u':' + marks[run.mark].highlightId.value_or(u"r"_s);
        parts.append(part);
    }
    // An empty run list joins to an empty string, which the empty-text rows expect.
    return parts.join(u' ');
}

} // namespace

// Qt Test runs each private slot as a test function. A slot named X_data fills a table, and X then
// runs once per row, reading the columns with QFETCH.
class TestArticleContent : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsEveryKey() {
        // Unknown keys ("extra" at the top, "unknown" in a block) must be ignored, and optional
        // keys may be missing or null. The third block has only index, type and weight, and every
        // optional field must come back empty.
        const ArticleContent content = ArticleContent::fromJsonData(R"({
            "title": "A study", "total_weight": 350, "extra": true,
            "blocks": [
              {"index": 0, "type": "heading", "text": "Intro", "level": 1, "page": 1,
               "weight": 5, "unknown": [1, 2]},
              {"index": 1, "type": "figure", "text": null, "image": "fig1.png", "level": null,
               "page": 2, "weight": 0},
              {"index": 2, "type": "paragraph", "weight": 345}
            ]})");
        QCOMPARE(content.title, u"A study"_s);
        QCOMPARE(content.totalWeight, 350);
        QCOMPARE(content.blocks.size(), 3);
        const Block& heading = content.blocks[0];
        QCOMPARE(heading.index, 0);
        QCOMPARE(heading.type, u"heading"_s);
        QCOMPARE(heading.text, u"Intro"_s);
        QCOMPARE(heading.level, 1);
        QCOMPARE(heading.page, 1);
        QCOMPARE(heading.weight, 5);
        QVERIFY(!heading.image);
        const Block& figure = content.blocks[1];
        QVERIFY(!figure.text);
        // textOrEmpty gives an empty QString when the text is null, so callers need not test the
        // optional first.
        QCOMPARE(figure.textOrEmpty(), QString());
        QCOMPARE(figure.image, u"fig1.png"_s);
        QVERIFY(!figure.level);
        QVERIFY(figure.isMedia());
        const Block& paragraph = content.blocks[2];
        QVERIFY(!paragraph.text && !paragraph.image && !paragraph.level && !paragraph.page);
        QCOMPARE(paragraph.weight, 345);
    }

    // Title is optional: a missing key and a JSON null both read as an empty optional, unlike the
    // required keys in unreadableFiles_data.
    void titleMayBeAbsentOrNull() {
        QVERIFY(!ArticleContent::fromJsonData(R"({"total_weight": 0, "blocks": []})").title);
        QVERIFY(!ArticleContent::fromJsonData(R"({"title": null, "total_weight": 0, "blocks": []})")
                     .title);
    }

    void weightsBeyondThirtyTwoBits() {
        // 10000000000 is above 2^32, so total_weight and weight must be stored as 64-bit integers.
        // index, by contrast, must fit 32 bits (row "index beyond 32 bits").
        const ArticleContent content = ArticleContent::fromJsonData(
            R"({"total_weight": 10000000000, "blocks": [
                {"index": 0, "type": "paragraph", "weight": 10000000000}]})");
        QCOMPARE(content.totalWeight, 10000000000LL);
        QCOMPARE(content.blocks[0].weight, 10000000000LL);
    }

    // Each row pairs an unreadable document with the path the JsonReadError must report. An empty
    // path means the document as a whole could not be read as an object.
    void unreadableFiles_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("path");
        const QByteArray block = R"({"index": 0, "type": "paragraph", "text": "x", "weight": 1})";
        // with wraps one block in an otherwise valid document, so the only fault it can report
        // lies in that block.
        auto with = [](const QByteArray& blockJson) {
            return R"({"total_weight": 1, "blocks": [)" + blockJson + "]}";
        };
        QTest::newRow("not JSON") << QByteArray("{\"total_weight\": 1,") << QString();
        QTest::newRow("a list instead of an object") << QByteArray("[]") << QString();
        QTest::newRow("total weight missing")
            << QByteArray(R"({"blocks": []})") << u"total_weight"_s;
        QTest::newRow("total weight as text")
            << QByteArray(R"({"total_weight": "3", "blocks": []})") << u"total_weight"_s;
        // Integer fields reject fractional numbers: 3.5 fails here instead of being rounded or
        // truncated.
        QTest::newRow("total weight fractional")
            << QByteArray(R"({"total_weight": 3.5, "blocks": []})") << u"total_weight"_s;
        QTest::newRow("blocks missing") << QByteArray(R"({"total_weight": 1})") << u"blocks"_s;
        QTest::newRow("blocks null")
            << QByteArray(R"({"total_weight": 1, "blocks": null})") << u"blocks"_s;
        QTest::newRow("title a number")
            << QByteArray(R"({"title": 4, "total_weight": 1, "blocks": []})") << u"title"_s;
        // A block's path uses its position in the array, blocks[0], followed by the key inside it
        // when a key is at fault.
        QTest::newRow("block not an object") << with("\"text\"") << u"blocks[0]"_s;
        QTest::newRow("weight missing")
            << with(R"({"index": 0, "type": "paragraph", "text": "x"})") << u"blocks[0].weight"_s;
        QTest::newRow("weight null") << with(R"({"index": 0, "type": "paragraph", "weight": null})")
                                     << u"blocks[0].weight"_s;
        QTest::newRow("index missing")
            << with(R"({"type": "paragraph", "weight": 1})") << u"blocks[0].index"_s;
        QTest::newRow("index fractional")
            << with(R"({"index": 0.5, "type": "paragraph", "weight": 1})") << u"blocks[0].index"_s;
        QTest::newRow("index beyond 32 bits")
            << with(R"({"index": 4294967296, "type": "paragraph", "weight": 1})")
            << u"blocks[0].index"_s;
        QTest::newRow("type null")
            << with(R"({"index": 0, "type": null, "weight": 1})") << u"blocks[0].type"_s;
        QTest::newRow("text a number")
            << with(R"({"index": 0, "type": "paragraph", "text": 7, "weight": 1})")
            << u"blocks[0].text"_s;
        QTest::newRow("image a list")
            << with(R"({"index": 0, "type": "figure", "image": [], "weight": 1})")
            << u"blocks[0].image"_s;
        QTest::newRow("level as text")
            << with(R"({"index": 0, "type": "heading", "level": "1", "weight": 1})")
            << u"blocks[0].level"_s;
        QTest::newRow("page a boolean")
            << with(R"({"index": 0, "type": "paragraph", "page": true, "weight": 1})")
            << u"blocks[0].page"_s;
        // The first block is valid and the second lacks weight. The error names blocks[1], so the
        // index in the path is the block's array position.
        QTest::newRow("a bad second block") << (R"({"total_weight": 1, "blocks": [)" + block +
                                                R"(, {"index": 1, "type": "paragraph"}]})")
                                            << u"blocks[1].weight"_s;
    }

    void unreadableFiles() {
        QFETCH(QByteArray, json);
        QFETCH(QString, path);
        // An exception of another type is not caught here and still fails the test. Reading
        // successfully reaches QFAIL.
        try {
            (void)ArticleContent::fromJsonData(json);
            QFAIL("the content was read");
        } catch (const JsonReadError& error) {
            QCOMPARE(error.path(), path);
        }
    }

    void blockFromJsonAlone() {
        // Block::fromJson reads a single block object without a document around it. "• no" is 4
        // UTF-16 code units, which textLength reports. The second call lacks type and weight, so
        // it must throw.
        const Block block = Block::fromJson(
            parse(R"({"index": 7, "type": "list_item", "text": "• no", "weight": 4})"));
        QCOMPARE(block.index, 7);
        QCOMPARE(block.textLength(), 4);
        QVERIFY_THROWS_EXCEPTION(JsonReadError, (void)Block::fromJson(parse(R"({"index": 7})")));
    }

    // Only the exact lowercase types equation, figure and table count as media. "Figure" and
    // unknown types such as "sidebar" count as text.
    void mediaKinds_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("media");
        QTest::newRow("equation") << u"equation"_s << true;
        QTest::newRow("figure") << u"figure"_s << true;
        QTest::newRow("table") << u"table"_s << true;
        QTest::newRow("heading") << u"heading"_s << false;
        QTest::newRow("list item") << u"list_item"_s << false;
        QTest::newRow("caption") << u"caption"_s << false;
        QTest::newRow("unknown kind") << u"sidebar"_s << false;
        QTest::newRow("kind in capitals") << u"Figure"_s << false;
    }

    void mediaKinds() {
        // Text is set even on media blocks. textLength always counts it (12 for "twelve chars"),
        // while positionLength drops to 0 for media, so media offer no positions inside them.
        QFETCH(QString, type);
        QFETCH(bool, media);
        Block block;
        block.type = type;
        block.text = u"twelve chars"_s;
        QCOMPARE(block.isMedia(), media);
        QCOMPARE(block.textLength(), 12);
        QCOMPARE(block.positionLength(), media ? 0 : 12);
    }

    // Each row gives a text length, marks as "name:start..end", and the expected runs as
    // "start-end[:name]". The runs must cover 0..length in order, with a cut at every clamped mark
    // boundary.
    void segmentation_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("marks");
        QTest::addColumn<QString>("runs");
        QTest::newRow("no marks") << 40 << ""
                                  << "0-40";
        QTest::newRow("empty text without marks") << 0 << ""
                                                  << "";
        // Where both cover the text, a highlight beats a reference: 10-20 goes to h1, while 20-30
        // keeps r. A new run starts at each boundary (5, 10, 20, 30), even when the same mark wins
        // on both sides.
        QTest::newRow("highlight over a reference") << 40 << "r:10..30, h1:5..20"
                                                    << "0-5 5-10:h1 10-20:h1 20-30:r 30-40";
        // List order gives a reference no precedence: h1 still takes 10-20 out of r's 0-40.
        QTest::newRow("reference listed first still loses to the highlight")
            << 40 << "r:0..40, h1:10..20"
            << "0-10:r 10-20:h1 20-40:r";
        // Between two highlights, the one earlier in the list takes the overlap 10-20.
        QTest::newRow("two highlights: the earlier one wins") << 30 << "h1:0..20, h2:10..30"
                                                              << "0-10:h1 10-20:h1 20-30:h2";
        // A reversed mark still cuts the text at 10 and 40, but no run takes its name.
        QTest::newRow("start after end colours nothing") << 50 << "h1:40..10"
                                                         << "0-10 10-40 40-50";
        // A mark wholly beyond the text neither cuts nor marks anything.
        QTest::newRow("a mark beyond the text") << 20 << "h1:30..45"
                                                << "0-20";
        // The end 45 is clamped to the length 20, leaving 15-20 marked.
        QTest::newRow("a mark running past the end is clamped") << 20 << "h1:15..45"
                                                                << "0-15 15-20:h1";
        // The start -5 is clamped to 0, so the mark covers 0-5.
        QTest::newRow("a mark before the start is clamped") << 20 << "h1:-5..5"
                                                            << "0-5:h1 5-20";
        // An empty range cuts the text at 8 but marks no run.
        QTest::newRow("an empty mark") << 20 << "h1:8..8"
                                       << "0-8 8-20";
        // Text of length 0 yields no runs at all, whatever the marks.
        QTest::newRow("marks on an empty text") << 0 << "h1:0..5"
                                                << "";
        // Marks that meet at 5 leave no unmarked run between them.
        QTest::newRow("adjacent marks") << 10 << "h1:0..5, h2:5..10"
                                        << "0-5:h1 5-10:h2";
    }

    void segmentation() {
        QFETCH(int, length);
        QFETCH(QString, marks);
        QFETCH(QString, runs);
        const QList<BlockMark> list = marksFrom(marks);
        // The same list goes to describe, because each run names its mark by index into that list.
        QCOMPARE(describe(segmentByMarks(length, list), list), runs);
    }
};

QTEST_GUILESS_MAIN(TestArticleContent)
#include "tst_article_content.moc"
