/*
 * Checks computeBlockMarks, which turns saved passages into BlockMark ranges for each block. A
 * passage holds an anchor (start and end block with offsets), its text, a colour and an optional
 * highlight id. contentOf builds paragraph blocks from strings, and passage builds a MarkedPassage
 * from four anchor numbers. describe prints the resulting map block by block, so one string
 * comparison covers every mark and its colour. The rows cover anchors that still match, passages
 * spanning blocks, stale anchors found again by their text, and shown content that differs from
 * the original by truncation or by translation.
 */
#include "reading/passage_marks.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QColor kHighlight(0xFFFFE58A);
const QColor kReference(0xFFC7F5E8);

ArticleContent contentOf(const QStringList& texts) {
    ArticleContent content;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        Block block;
        block.index = int(i);
        block.type = u"paragraph"_s;
        block.text = texts[i];
        content.blocks.append(block);
    }
    return content;
}

// The four anchor numbers are start block, start offset, end block and end offset. An empty
// highlightId makes a reference in the reference colour.
MarkedPassage passage(QList<int> anchor, const QString& text, const QString& highlightId = {}) {
    MarkedPassage p;
    p.anchor.startBlock = anchor[0];
    p.anchor.startOffset = anchor[1];
    p.anchor.endBlock = anchor[2];
    p.anchor.endOffset = anchor[3];
    p.text = text;
    p.color = highlightId.isEmpty() ? kReference : kHighlight;
    if (!highlightId.isEmpty())
        p.highlightId = highlightId;
    return p;
}

// "block:start-end:id" per mark, blocks in order; "r" for a reference.
QString describe(const QHash<int, QList<BlockMark>>& marks) {
    // QHash keys come in no fixed order, so the blocks are sorted to keep the printed string
    // stable.
    QList<int> blocks = marks.keys();
    std::sort(blocks.begin(), blocks.end());
    QStringList out;
    for (int block : blocks) {
        for (const BlockMark& mark : marks[block]) {
            out.append(u"%1:%2-%3:%4"_s.arg(block)
                           .arg(mark.start)
                           .arg(mark.end)
                           .arg(mark.highlightId.value_or(u"r"_s)));
            // A colour that does not match the mark's kind adds an extra word, so a mix-up fails
            // the comparison.
            if (mark.color != (mark.highlightId ? kHighlight : kReference))
                out.append(u"(wrong colour)"_s);
        }
    }
    return out.join(u' ');
}

// Block 1 is 25 code units: "The cat sat." (12), a newline, then "The cat ran." (12). "cat" occurs
// twice in it, which the stale-anchor rows rely on.
const QStringList kText{u"Intro"_s, u"The cat sat.\nThe cat ran."_s, u"Results and discussion"_s};

} // namespace

class TestPassageMarks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void marks_data() {
        QTest::addColumn<QStringList>("content");
        QTest::addColumn<QList<MarkedPassage>>("passages");
        QTest::addColumn<QString>("marks");
        QTest::newRow("anchors that still match, references first")
            << kText
            << QList<MarkedPassage>{passage({1, 13, 1, 24}, u"The cat ran"_s),
                                    passage({1, 4, 1, 7}, u"cat"_s, u"h1"_s)}
            << u"1:13-24:r 1:4-7:h1"_s;
        QTest::newRow("a passage over three blocks marks the middle one whole")
            << kText
            << QList<MarkedPassage>{passage({0, 2, 2, 7},
                                            u"tro The cat sat. The cat ran. Results"_s, u"h1"_s)}
            << u"0:2-5:h1 1:0-25:h1 2:0-7:h1"_s;
        QTest::newRow("a stale anchor is found at the passage's new place")
            << kText << QList<MarkedPassage>{passage({0, 0, 0, 5}, u"cat ran"_s, u"h1"_s)}
            << u"1:17-24:h1"_s;
        QTest::newRow("a stale anchor found twice gets no mark")
            << kText
            << QList<MarkedPassage>{passage({0, 0, 0, 3}, u"cat"_s, u"h1"_s),
                                    passage({2, 0, 2, 7}, u"Results"_s)}
            << u"2:0-7:r"_s;
        QTest::newRow("whitespace differences do not make an anchor stale")
            << kText << QList<MarkedPassage>{passage({1, 4, 1, 17}, u"cat sat.  The"_s)}
            << u"1:4-17:r"_s;
        QTest::newRow("an anchor beyond the content that is found nowhere")
            << kText << QList<MarkedPassage>{passage({5, 0, 6, 3}, u"dog"_s)} << QString();
        QTest::newRow("an empty passage marks nothing")
            << kText << QList<MarkedPassage>{passage({1, 3, 1, 3}, QString())} << QString();
        QTest::newRow("a corrupt anchor with an empty text does not reach outside the blocks")
            << kText << QList<MarkedPassage>{passage({-2, 0, 7, 0}, QString())} << QString();
    }

    void marks() {
        QFETCH(QStringList, content);
        QFETCH(QList<MarkedPassage>, passages);
        QFETCH(QString, marks);
        const ArticleContent original = contentOf(content);
        // Original and shown are the same content, with no translation, so anchor offsets apply
        // unchanged.
        QCOMPARE(describe(computeBlockMarks(original, original, nullptr, passages)), marks);
    }

    void shownContentEndsEarlier() {
        const ArticleContent original = contentOf(kText);
        ArticleContent shown = original;
        // The shown content lacks block 2. The passage ending there is marked only up to the end
        // of block 1, at 25.
        shown.blocks.removeLast();
        const auto marks = computeBlockMarks(
            original, shown, nullptr, {passage({1, 13, 2, 7}, u"The cat ran. Results"_s, u"h1"_s)});
        QCOMPARE(describe(marks), u"1:13-25:h1"_s);
    }

    void translatedPositions() {
        const ArticleContent original = contentOf({u"Hello world. Good day."_s});
        // Two sentence pairs link the original text to the translated text. "world" at 6-11 in the
        // original must land at 4-9, which is "mundo" in the shown text.
        const ArticleTranslation translation(
            std::nullopt, std::nullopt, {u"Olá mundo. Bom dia."_s},
            {{TranslationSentence{0, 12, 0, 10}, TranslationSentence{13, 22, 11, 19}}});
        const ArticleContent shown = translation.apply(original);
        const auto marks = computeBlockMarks(original, shown, &translation,
                                             {passage({0, 6, 0, 11}, u"world"_s, u"h1"_s)});
        QCOMPARE(describe(marks), u"0:4-9:h1"_s);
    }
};

QTEST_GUILESS_MAIN(TestPassageMarks)
#include "tst_passage_marks.moc"
