/*
 * Tests ArticleTranslation: reading a translation from JSON, replacing the texts of an
 * ArticleContent, and mapping offsets and anchors between original and translated blocks. Each
 * sentence holds four numbers: the original start and end, then the translated start and end. A
 * position is moved linearly inside the sentence that holds it. kTranslation and original() line
 * up block by block, so the anchor tests can map in both directions and snap to the words of
 * either text.
 */
#include "data/json_read_error.h"
#include "reading/translation.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Block 0: the worked example. Block 1: no alignment. Block 2: a null translated text.
// Block 3: a sentence whose original range ends with the space after it.
const QByteArray kTranslation = R"({
    "title": "Olá", "converted_at": 1700000000000, "ignored": 1,
    "blocks": [
      {"text": "Olá mundo. Bom dia.", "sentences": [[0, 12, 0, 10], [13, 22, 11, 19]]},
      {"text": "Sem alinhamento aqui", "sentences": []},
      {"text": null, "sentences": [[0, 5, 0, 5]]},
      {"text": "Olá mundo. Bom dia.", "sentences": [[0, 13, 0, 11], [13, 22, 11, 19]]}
    ]})";

// Builds four paragraph blocks numbered 0 to 3, all on page 3 with weight 20. Their texts match
// the four blocks of kTranslation, and apply must leave page, weight and type as they are.
ArticleContent original() {
    ArticleContent content;
    content.title = u"Hello"_s;
    content.totalWeight = 80;
    const QStringList texts{u"Hello world. Good day."_s, u"No alignment here"_s, u"Plain"_s,
                            u"Hello world. Good day."_s};
    for (qsizetype i = 0; i < texts.size(); ++i) {
        Block block;
        block.index = int(i);
        block.type = u"paragraph"_s;
        block.text = texts[i];
        block.page = 3;
        block.weight = 20;
        content.blocks.append(block);
    }
    return content;
}

// Expects exactly four values, in the order start block, start offset, end block, end offset;
// valuesOf writes them back in the same order.
Anchor anchorOf(const QList<int>& values) {
    Anchor anchor;
    anchor.startBlock = values[0];
    anchor.startOffset = values[1];
    anchor.endBlock = values[2];
    anchor.endOffset = values[3];
    return anchor;
}

QList<int> valuesOf(const Anchor& anchor) {
    return {anchor.startBlock, anchor.startOffset, anchor.endBlock, anchor.endOffset};
}

} // namespace

class TestTranslation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsTheFile() {
        // The unknown "ignored" key is passed over without error. A null block text reads as an
        // empty optional, and each sentence array becomes a TranslationSentence of its four
        // numbers.
        const ArticleTranslation translation = ArticleTranslation::fromJsonData(kTranslation);
        QCOMPARE(translation.title(), u"Olá"_s);
        QCOMPARE(translation.convertedAt(), 1700000000000LL);
        QCOMPARE(translation.texts().size(), 4);
        QVERIFY(!translation.texts()[2]);
        QCOMPARE(translation.sentences()[0].size(), 2);
        QCOMPARE(translation.sentences()[0][1], (TranslationSentence{13, 22, 11, 19}));
        QVERIFY(translation.sentences()[1].isEmpty());

        // A null title and a missing converted_at both read as no value rather than as a failure.
        const ArticleTranslation bare =
            ArticleTranslation::fromJsonData(R"({"title": null, "blocks": []})");
        QVERIFY(!bare.title());
        QVERIFY(!bare.convertedAt());
    }

    // Each row holds a file that must be refused and the path JsonReadError must name. The path
    // uses dotted keys with bracketed indexes, and it is empty when the bytes are not JSON at all.
    void unreadableFiles_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("path");
        QTest::newRow("not JSON") << QByteArray("{") << QString();
        QTest::newRow("blocks missing") << QByteArray(R"({"title": "x"})") << u"blocks"_s;
        QTest::newRow("a block that is not an object")
            << QByteArray(R"({"blocks": [[]]})") << u"blocks[0]"_s;
        QTest::newRow("sentences missing")
            << QByteArray(R"({"blocks": [{"text": "x"}]})") << u"blocks[0].sentences"_s;
        QTest::newRow("sentences null")
            << QByteArray(R"({"blocks": [{"sentences": null}]})") << u"blocks[0].sentences"_s;
        QTest::newRow("text a number")
            << QByteArray(R"({"blocks": [{"text": 3, "sentences": []}]})") << u"blocks[0].text"_s;
        QTest::newRow("a sentence of three numbers")
            << QByteArray(R"({"blocks": [{"sentences": [[0, 1, 2]]}]})")
            << u"blocks[0].sentences[0]"_s;
        QTest::newRow("a sentence that is an object")
            << QByteArray(R"({"blocks": [{"sentences": [{}]}]})") << u"blocks[0].sentences[0]"_s;
        // The first block is well formed, so the error names the second block, its first sentence
        // and the element at index 1, which is a string.
        QTest::newRow("a sentence with a text")
            << QByteArray(
                   R"({"blocks": [{"sentences": [[0, 1, 2, 3]]}, {"sentences": [[0, "1", 2, 3]]}]})")
            << u"blocks[1].sentences[0][1]"_s;
        QTest::newRow("a sentence with a fraction")
            << QByteArray(R"({"blocks": [{"sentences": [[0, 1, 2, 3.5]]}]})")
            << u"blocks[0].sentences[0][3]"_s;
        QTest::newRow("converted at as text")
            << QByteArray(R"({"converted_at": "1", "blocks": []})") << u"converted_at"_s;
    }

    void unreadableFiles() {
        QFETCH(QByteArray, json);
        QFETCH(QString, path);
        // If fromJsonData returns normally, QFAIL ends the row. Only a JsonReadError carrying the
        // expected path lets the row pass.
        try {
            (void)ArticleTranslation::fromJsonData(json);
            QFAIL("the translation was read");
        } catch (const JsonReadError& error) {
            QCOMPARE(error.path(), path);
        }
    }

    void applyReplacesTexts() {
        const ArticleContent content = original();
        // Title and block texts come from the translation. Page, weight, type and totalWeight must
        // come through from the content unchanged.
        const ArticleContent shown = ArticleTranslation::fromJsonData(kTranslation).apply(content);
        QCOMPARE(shown.title, u"Olá"_s);
        QCOMPARE(shown.totalWeight, 80);
        QCOMPARE(shown.blocks.size(), 4);
        QCOMPARE(shown.blocks[0].text, u"Olá mundo. Bom dia."_s);
        QCOMPARE(shown.blocks[2].text, u"Plain"_s); // a null translation keeps the original
        QCOMPARE(shown.blocks[0].page, 3);
        QCOMPARE(shown.blocks[0].weight, 20);
        QCOMPARE(shown.blocks[0].type, u"paragraph"_s);
    }

    void applyMatchesBlocksByTheirNumber() {
        ArticleContent content = original();
        content.blocks[0].index = 1; // numbered 1: takes the second translated text
        content.blocks[1].index = 9; // beyond the translation: keeps its text
        // A negative index matches no translated text either, so the block keeps "Plain".
        content.blocks[2].index = -1;
        // Built directly with no title, no time, two texts and no sentences, so only the texts
        // matter to apply here.
        const ArticleTranslation translation(std::nullopt, std::nullopt, {u"zero"_s, u"one"_s}, {});
        const ArticleContent shown = translation.apply(content);
        QCOMPARE(shown.title, u"Hello"_s); // no translated title: the content's
        QCOMPARE(shown.blocks[0].text, u"one"_s);
        QCOMPARE(shown.blocks[1].text, u"No alignment here"_s);
        QCOMPARE(shown.blocks[2].text, u"Plain"_s);
    }

    // Block 0's sentences are [0,12 to 0,10] and [13,22 to 11,19]. Original 6 becomes 6×10/12 = 5,
    // and translated 5 goes back as 5×12/10 = 6. Position 12 is the space between them, so it
    // takes the next sentence's start, 11. Positions 30 and 22 give the last sentence's translated
    // end, 19, and -3 gives the first sentence's start, 0.
    void offsets_data() {
        QTest::addColumn<bool>("toTranslated");
        QTest::addColumn<int>("block");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("converted");
        QTest::newRow("original 6 to translated") << true << 0 << 6 << 5;
        QTest::newRow("translated 5 to original") << false << 0 << 5 << 6;
        QTest::newRow("the space between sentences starts the next one") << true << 0 << 12 << 11;
        QTest::newRow("beyond every sentence maps through the last") << true << 0 << 30 << 19;
        QTest::newRow("before every sentence maps through the first") << true << 0 << -3 << 0;
        QTest::newRow("a sentence's end is the next one's start") << true << 0 << 22 << 19;
        QTest::newRow("the article's start") << true << 0 << 0 << 0;
        // Block 1 has an empty sentence list, and blocks 8 and -1 lie outside the translation; in
        // each case the position comes back as given.
        QTest::newRow("no alignment: unchanged") << true << 1 << 7 << 7;
        QTest::newRow("no alignment, back: unchanged") << false << 1 << 7 << 7;
        QTest::newRow("a block beyond the translation: unchanged") << true << 8 << 7 << 7;
        QTest::newRow("a negative block: unchanged") << true << -1 << 7 << 7;
    }

    void offsets() {
        QFETCH(bool, toTranslated);
        QFETCH(int, block);
        QFETCH(int, position);
        QFETCH(int, converted);
        const ArticleTranslation translation = ArticleTranslation::fromJsonData(kTranslation);
        QCOMPARE(toTranslated ? translation.toTranslatedOffset(block, position)
                              : translation.toOriginalOffset(block, position),
                 converted);
    }

    // With sentence [0,4 to 0,2], position 1 gives 1×2/4 = 0.5, which rounds up to 1. With the
    // target reversed, [0,4 to 2,0], the step is −0.5, taken away from zero to −1, so 2 − 1 = 1.
    // An empty source range, or a reversed one such as 6 to 2, yields the translated start, 5.
    void roundingHalvesAwayFromZero_data() {
        QTest::addColumn<QList<int>>("sentence");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("converted");
        QTest::newRow("a half upwards") << QList<int>{0, 4, 0, 2} << 1 << 1;
        QTest::newRow("a half downwards (reversed target)") << QList<int>{0, 4, 2, 0} << 1 << 1;
        QTest::newRow("an empty source range") << QList<int>{3, 3, 5, 9} << 3 << 5;
        QTest::newRow("a reversed source range counts as empty")
            << QList<int>{6, 2, 5, 9} << 4 << 5;
    }

    void roundingHalvesAwayFromZero() {
        QFETCH(QList<int>, sentence);
        QFETCH(int, position);
        QFETCH(int, converted);
        // One text and a single sentence on block 0, so toTranslatedOffset can use nothing but the
        // row's sentence.
        const ArticleTranslation translation(
            std::nullopt, std::nullopt, {u"text"_s},
            {{TranslationSentence{sentence[0], sentence[1], sentence[2], sentence[3]}}});
        QCOMPARE(translation.toTranslatedOffset(0, position), converted);
    }

    // "translated" calls toTranslated. "words" and "sentences" call toOriginal with original(),
    // and "sentences" asks for whole sentences. For 'world' [0,6,0,11], the offsets go 6→5 and
    // 11→11×10/12≈9.2→9. The start then widens to 'mundo' at 4, which gives [0,4,0,9].
    void anchors_data() {
        QTest::addColumn<QString>("direction"); // translated, words, sentences
        QTest::addColumn<QList<int>>("anchor");
        QTest::addColumn<QList<int>>("mapped");
        QTest::newRow("'world' into the translation")
            << u"translated"_s << QList<int>{0, 6, 0, 11} << QList<int>{0, 4, 0, 9};
        QTest::newRow("'mundo' back to words")
            << u"words"_s << QList<int>{0, 4, 0, 9} << QList<int>{0, 6, 0, 11};
        // An anchor inside the first translated sentence becomes the whole first original
        // sentence, 0 to 12.
        QTest::newRow("'mundo' back to whole sentences")
            << u"sentences"_s << QList<int>{0, 4, 0, 9} << QList<int>{0, 0, 0, 12};
        QTest::newRow("an end at the space between sentences ends the first")
            << u"translated"_s << QList<int>{0, 0, 0, 12} << QList<int>{0, 0, 0, 10};
        QTest::newRow("a start at the space between sentences begins the second")
            << u"translated"_s << QList<int>{0, 12, 0, 22} << QList<int>{0, 11, 0, 19};
        QTest::newRow("an empty anchor between sentences stays empty")
            << u"translated"_s << QList<int>{0, 12, 0, 12} << QList<int>{0, 11, 0, 11};
        QTest::newRow("part of a word snaps to the whole word")
            << u"translated"_s << QList<int>{0, 14, 0, 16} << QList<int>{0, 11, 0, 14};
        QTest::newRow("two sentences back to whole sentences")
            << u"sentences"_s << QList<int>{0, 4, 0, 14} << QList<int>{0, 0, 0, 22};
        // Block 3's first original sentence runs from 0 to 13, including the space after it, yet
        // the result ends at 12.
        QTest::newRow("a sentence's trailing space is left out")
            << u"sentences"_s << QList<int>{3, 4, 3, 9} << QList<int>{3, 0, 3, 12};
        // Block 0's start 13 maps to 11. Block 1 has no alignment, so its end 9 is kept and
        // widened to the end of 'alinhamento', at 15.
        QTest::newRow("across blocks, each block by its own alignment")
            << u"translated"_s << QList<int>{0, 13, 1, 9} << QList<int>{0, 11, 1, 15};
        QTest::newRow("no alignment: positions kept, snapped to the translation's words")
            << u"translated"_s << QList<int>{1, 2, 1, 6} << QList<int>{1, 0, 1, 15};
        // Block 2's translated text is null, so there are no words to snap to and the positions
        // stay as given.
        QTest::newRow("a null translated text is not snapped")
            << u"translated"_s << QList<int>{2, 1, 2, 3} << QList<int>{2, 1, 2, 3};
        QTest::newRow("no alignment back: snapped to the original's words")
            << u"words"_s << QList<int>{1, 1, 1, 4} << QList<int>{1, 0, 1, 12};
        QTest::newRow("no alignment, whole sentences: unchanged")
            << u"sentences"_s << QList<int>{1, 1, 1, 4} << QList<int>{1, 1, 1, 4};
        // Block 7 has neither translated nor original text, and both offsets come back as 0.
        QTest::newRow("a block beyond the content back to words: clamped")
            << u"words"_s << QList<int>{7, 2, 7, 5} << QList<int>{7, 0, 7, 0};
    }

    void anchors() {
        QFETCH(QString, direction);
        QFETCH(QList<int>, anchor);
        QFETCH(QList<int>, mapped);
        const ArticleTranslation translation = ArticleTranslation::fromJsonData(kTranslation);
        const Anchor given = anchorOf(anchor);
        const Anchor result =
            direction == "translated"_L1
                ? translation.toTranslated(given)
                : translation.toOriginal(given, original(), direction == "sentences"_L1);
        // The anchors are compared as lists of four ints, so a failure prints every value.
        QCOMPARE(valuesOf(result), mapped);
    }
};

QTEST_GUILESS_MAIN(TestTranslation)
#include "tst_translation.moc"
