/*
 * Tests the code that ties a reader's selection to a span of article text and reads that span
 * back. normalize collapses each whitespace run to one space, trims both ends and maps each kept
 * character to its input index. cleanSelection also removes list bullets at line starts. textAt
 * reads an anchor's original text, with the blocks joined by line feeds. anchorFor and
 * PassageFinder match a cleaned selection against the normalized article and keep the single
 * occurrence nearest the hint block, and give none on a tie. A randomized test cuts selections
 * from generated articles and checks that every anchor given covers its selection.
 */
#include "reading/anchor.h"

#include <QRandomGenerator>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// One block per string, weighted by its length, with totalWeight the sum of the weights and type
// "paragraph" by default; text is set even for an empty string, so a block without text must be
// made by resetting it.
ArticleContent contentOf(const QStringList& texts, const QStringList& types = {}) {
    ArticleContent content;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        Block block;
        block.index = int(i);
        block.type = i < types.size() ? types[i] : u"paragraph"_s;
        block.text = texts[i];
        block.weight = texts[i].size();
        content.totalWeight += block.weight;
        content.blocks.append(block);
    }
    return content;
}

Anchor anchorOf(int startBlock, int startOffset, int endBlock, int endOffset) {
    Anchor anchor;
    anchor.startBlock = startBlock;
    anchor.startOffset = startOffset;
    anchor.endBlock = endBlock;
    anchor.endOffset = endOffset;
    return anchor;
}

// Renders an anchor as "(startBlock, startOffset, endBlock, endOffset)" or "none", so the data
// tables can state expected anchors as strings and failures print readably.
QString describe(const std::optional<Anchor>& anchor) {
    if (!anchor)
        return u"none"_s;
    return u"(%1, %2, %3, %4)"_s.arg(anchor->startBlock)
        .arg(anchor->startOffset)
        .arg(anchor->endBlock)
        .arg(anchor->endOffset);
}

QString joinMap(const QList<int>& map) {
    QStringList parts;
    for (int position : map)
        parts.append(QString::number(position));
    return parts.join(u", "_s);
}

// Offsets count from each block's own start: in block 1, "The cat sat." takes 12 units and a line
// feed, so "The cat ran." starts at 13 and the block is 25 long.
const QStringList kCats{u"Intro"_s, u"The cat sat.\nThe cat ran."_s, u"Results  and\tdiscussion"_s};

} // namespace

class TestAnchor : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void whitespace_data() {
        QTest::addColumn<int>("unit");
        QTest::addColumn<bool>("space");
        for (int unit : {9, 10, 11, 12, 13, 32, 0x85, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028,
                         0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF})
            QTest::addRow("U+%04X is whitespace", unit) << unit << true;
        // These include neighbours of whitespace units, such as 8 and 14 around 9 to 13, so the
        // edges of each range are checked.
        for (int unit : {8, 14, 31, int('a'), 0x84, 0x86, 0x9F, 0x200B, 0x2022, 0x2027, 0x202A,
                         0x205E, 0x2060, 0x3001, 0xFEFE, 0xFFFF})
            QTest::addRow("U+%04X is not whitespace", unit) << unit << false;
    }

    void whitespace() {
        QFETCH(int, unit);
        QFETCH(bool, space);
        QCOMPARE(isTextWhitespace(char16_t(unit)), space);
    }

    void normalize_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("map");
        // The map points at 'b' (5), the first code unit after the run of whitespace.
        QTest::newRow("leading, inner and trailing whitespace")
            << u" a\n\n b "_s << u"a b"_s << u"1, 2, 5"_s;
        QTest::newRow("empty") << QString() << QString() << QString();
        QTest::newRow("only whitespace") << u" \t\n\u00A0\u3000"_s << QString() << QString();
        QTest::newRow("no whitespace") << u"abc"_s << u"abc"_s << u"0, 1, 2"_s;
        // x is at 0, the run of four units starts at 1, and y is at 5.
        QTest::newRow("a run of mixed kinds is one space")
            << u"x\u2003\u00A0\r\ny"_s << u"x y"_s << u"0, 1, 5"_s;
        QTest::newRow("NEL counts as whitespace") << u"x\u0085y"_s << u"x y"_s << u"0, 1, 2"_s;
        QTest::newRow("zero-width space is kept") << u"x\u200By"_s << u"x\u200By"_s << u"0, 1, 2"_s;
    }

    void normalize() {
        QFETCH(QString, input);
        QFETCH(QString, text);
        QFETCH(QString, map);
        const NormalizedText result = ::normalize(input);
        QCOMPARE(result.text, text);
        QCOMPARE(joinMap(result.map), map);
        // normalizedText must give the same text as normalize.
        QCOMPARE(normalizedText(input), text);
    }

    void cleanSelection_data() {
        QTest::addColumn<QString>("selection");
        QTest::addColumn<QString>("cleaned");
        // A bullet is dropped only when it opens the text or follows a line feed, with optional
        // spaces before it, and has whitespace after it; the rest is then normalized.
        QTest::newRow("bullets at the start and after line feeds")
            << u"  • first item\n• second\n  •  third"_s << u"first item second third"_s;
        QTest::newRow("a bullet inside a line stays") << u"a • b"_s << u"a • b"_s;
        QTest::newRow("a bullet without a space after it stays") << u"•x"_s << u"•x"_s;
        QTest::newRow("a bullet at the very end stays") << u"a\n•"_s << u"a •"_s;
        QTest::newRow("only bullets and whitespace") << u"  • \n •  "_s << QString();
        QTest::newRow("the line feed before a bullet separates the words")
            << u"end.\n• next"_s << u"end. next"_s;
        // The line feed taken as the first bullet's space no longer starts a line, so the second
        // bullet stays.
        QTest::newRow("a line feed after the bullet is the one space it takes")
            << u"•\n• x"_s << u"• x"_s;
        QTest::newRow("NEL is not a space before the bullet") << u"\u0085• x"_s << u"• x"_s;
        QTest::newRow("no-break space after the bullet") << u"•\u00A0x"_s << u"x"_s;
        // Only a line feed starts a line; a carriage return is plain whitespace.
        QTest::newRow("carriage returns are spaces, not line starts") << u"a\r• b"_s << u"a • b"_s;
    }

    void cleanSelection() {
        QFETCH(QString, selection);
        QFETCH(QString, cleaned);
        QCOMPARE(::cleanSelection(selection), cleaned);
    }

    void textAt_data() {
        QTest::addColumn<QStringList>("blocks");
        QTest::addColumn<QList<int>>("anchor");
        QTest::addColumn<QString>("text");
        QTest::newRow("across two blocks, spacing kept")
            << kCats << QList<int>{1, 17, 2, 12} << u"cat ran.\nResults  and"_s;
        QTest::newRow("inside one block") << kCats << QList<int>{1, 13, 1, 24} << u"The cat ran"_s;
        QTest::newRow("a whole block in between")
            << kCats << QList<int>{0, 3, 2, 3} << u"ro\nThe cat sat.\nThe cat ran.\nRes"_s;
        QTest::newRow("an empty block in between")
            << QStringList{u"ab"_s, QString(), u"cd"_s} << QList<int>{0, 1, 2, 1} << u"b\n\nc"_s;
        // Equal start and end give an empty string.
        QTest::newRow("an empty anchor") << kCats << QList<int>{1, 4, 1, 4} << QString();
        QTest::newRow("end block before start block")
            << kCats << QList<int>{2, 0, 1, 3} << QString();
        QTest::newRow("end beyond the end block's text")
            << kCats << QList<int>{1, 0, 1, 26} << QString();
        QTest::newRow("end before start in one block")
            << kCats << QList<int>{1, 5, 1, 4} << QString();
        QTest::newRow("negative start position") << kCats << QList<int>{1, -1, 1, 4} << QString();
        QTest::newRow("negative start block") << kCats << QList<int>{-1, 0, 0, 2} << QString();
        QTest::newRow("end block beyond the content")
            << kCats << QList<int>{0, 0, 3, 0} << QString();
        QTest::newRow("start position beyond its block")
            << kCats << QList<int>{0, 6, 1, 3} << QString();
    }

    void textAt() {
        QFETCH(QStringList, blocks);
        QFETCH(QList<int>, anchor);
        QFETCH(QString, text);
        QCOMPARE(::textAt(contentOf(blocks), anchorOf(anchor[0], anchor[1], anchor[2], anchor[3])),
                 text);
    }

    void textAtBlockWithoutText() {
        ArticleContent content = contentOf({u"ab"_s, u"x"_s, u"cd"_s}, {{}, u"figure"_s, {}});
        content.blocks[1].text.reset();
        // A block without text adds nothing but keeps its line-feed separators, so "ab", nothing,
        // "cd" from (0,1) to (2,1) gives "b\n\nc".
        QCOMPARE(::textAt(content, anchorOf(0, 1, 2, 1)), u"b\n\nc"_s);
        QCOMPARE(::textAt(content, anchorOf(1, 0, 1, 0)), QString());
        // No offset inside a block without text is valid, so even (1,0) to (1,1) gives an empty
        // string.
        QCOMPARE(::textAt(content, anchorOf(1, 0, 1, 1)), QString());
    }

    void anchorFor_data() {
        QTest::addColumn<QStringList>("blocks");
        QTest::addColumn<QString>("selection");
        QTest::addColumn<int>("hint");
        QTest::addColumn<QList<int>>("only"); // {-1}: no restriction
        QTest::addColumn<QString>("anchor");
        const QList<int> any{-1};
        QTest::newRow("a unique passage")
            << kCats << u"The cat ran"_s << 1 << any << u"(1, 13, 1, 24)"_s;
        // Two occurrences in the same block are equally near the hint, so the choice is ambiguous
        // and none is returned.
        QTest::newRow("twice in the hint block") << kCats << u"cat"_s << 1 << any << u"none"_s;
        QTest::newRow("across blocks, whitespace differing")
            << kCats << u"cat ran.\n\nResults and"_s << 0 << any << u"(1, 17, 2, 12)"_s;
        QTest::newRow("a selection with list bullets")
            << QStringList{u"Steps:"_s, u"mix the flour"_s, u"bake it"_s}
            << u"• mix the flour\n• bake"_s << 1 << any << u"(1, 0, 2, 4)"_s;
        // Matching is case-sensitive.
        QTest::newRow("letter case differs") << kCats << u"the cat ran"_s << 1 << any << u"none"_s;
        QTest::newRow("not in the article") << kCats << u"dog"_s << 1 << any << u"none"_s;
        QTest::newRow("only whitespace and bullets")
            << kCats << u"  • \n •  "_s << 1 << any << u"none"_s;
        QTest::newRow("empty selection") << kCats << QString() << 1 << any << u"none"_s;
        QTest::newRow("empty content") << QStringList() << u"cat"_s << 0 << any << u"none"_s;
        QTest::newRow("start block outside the blocks in view")
            << QStringList{u"alpha beta"_s, u"gamma"_s, u"delta"_s} << u"gamma"_s << 1
            << QList<int>{0, 2} << u"none"_s;
        QTest::newRow("a farther occurrence inside the blocks in view")
            << QStringList{u"alpha beta"_s, u"gamma"_s, u"alpha beta"_s} << u"beta"_s << 0
            << QList<int>{2} << u"(2, 6, 2, 10)"_s;
        QTest::newRow("only the start block has to be in view")
            << kCats << u"cat ran. Results"_s << 2 << QList<int>{1} << u"(1, 17, 2, 7)"_s;
        QTest::newRow("an empty set of blocks in view allows nothing")
            << kCats << u"The cat ran"_s << 1 << QList<int>{} << u"none"_s;
        const QStringList spread{u"the needle"_s, u"a"_s, u"b"_s, u"c"_s, u"the needle"_s};
        QTest::newRow("equally far before and after the hint")
            << spread << u"needle"_s << 2 << any << u"none"_s;
        QTest::newRow("a nearer third occurrence wins")
            << QStringList{u"the needle"_s, u"a"_s, u"b"_s, u"the needle"_s, u"the needle"_s}
            << u"needle"_s << 2 << any << u"(3, 4, 3, 10)"_s;
        QTest::newRow("a tie at the nearest distance, farther ones after it")
            << QStringList{u"needle"_s, u"x"_s, u"needle"_s, u"y"_s, u"needle"_s, u"needle"_s}
            << u"needle"_s << 3 << any << u"none"_s;
        QTest::newRow("a nearer occurrence after a tie wins")
            << QStringList{u"needle and needle"_s, u"x"_s, u"the needle"_s} << u"needle"_s << 2
            << any << u"(2, 4, 2, 10)"_s;
        QTest::newRow("nearest of several, in the hint block")
            << QStringList{u"the needle"_s, u"a"_s, u"the needle"_s, u"b"_s} << u"needle"_s << 2
            << any << u"(2, 4, 2, 10)"_s;
        QTest::newRow("overlapping occurrences count")
            << QStringList{u"aaa"_s} << u"aa"_s << 0 << any << u"none"_s;
        QTest::newRow("a hint far outside the content")
            << QStringList{u"x"_s, u"the needle"_s} << u"needle"_s << 99 << any
            << u"(1, 4, 1, 10)"_s;
        QTest::newRow("text of a media block is searchable")
            << QStringList{u"a"_s, u"E = mc2"_s, u"b"_s} << u"mc2"_s << 0 << any
            << u"(1, 4, 1, 7)"_s;
        QTest::newRow("over an empty block")
            << QStringList{u"end of one"_s, QString(), u"start of two"_s} << u"one start"_s << 0
            << any << u"(0, 7, 2, 5)"_s;
        QTest::newRow("ending at a block's last character")
            << QStringList{u"first"_s, u"second"_s} << u"first"_s << 0 << any << u"(0, 0, 0, 5)"_s;
        QTest::newRow("whitespace inside a block matches a line break")
            << QStringList{u"one\u00A0 two"_s} << u"one\ntwo"_s << 0 << any << u"(0, 0, 0, 8)"_s;
    }

    void anchorFor() {
        QFETCH(QStringList, blocks);
        QFETCH(QString, selection);
        QFETCH(int, hint);
        QFETCH(QList<int>, only);
        QFETCH(QString, anchor);
        std::optional<QSet<int>> onlyBlocks;
        // {-1} in the table means no restriction; any other list, the empty one included, becomes
        // the set of allowed start blocks.
        if (only != QList<int>{-1})
            onlyBlocks = QSet<int>(only.begin(), only.end());
        const ArticleContent content = contentOf(blocks);
        QCOMPARE(describe(::anchorFor(content, selection, hint, onlyBlocks)), anchor);
        // A finder built once gives the same answers.
        QCOMPARE(describe(PassageFinder(content).find(selection, hint, onlyBlocks)), anchor);
    }

    // Random articles and selections cut from their text (with whitespace disturbed the way a
    // selection across rendered blocks disturbs it): an anchor, when one is given, covers the
    // selected text, and a passage that occurs once is always found.
    void anchorsCoverTheirSelection() {
        // The seed goes into every failure message, so a failing round can be replayed.
        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        const QStringList words{u"the"_s, u"cat"_s,   u"sat"_s, u"on"_s,   u"mat"_s, u"ação"_s,
                                u"x"_s,   u"naïve"_s, u"—"_s,   u"3.14"_s, u"•"_s};
        const QStringList spaces{u" "_s,  u" "_s,      u" "_s,      u"  "_s,  u"\n"_s,
                                 u"\t"_s, u"\u00A0"_s, u"\u2009"_s, u" \n "_s};
        const QStringList types{u"paragraph"_s, u"heading"_s, u"list_item"_s, u"figure"_s};
        int anchored = 0;
        for (int round = 0; round < 3000; ++round) {
            ArticleContent content;
            // One to seven blocks of zero to eleven words, with optional whitespace at either end,
            // since selections often start or end in whitespace.
            const int blockCount = random.bounded(1, 8);
            for (int b = 0; b < blockCount; ++b) {
                QString text;
                const int wordCount = random.bounded(0, 12);
                if (random.bounded(4) == 0)
                    text += spaces[random.bounded(spaces.size())];
                for (int w = 0; w < wordCount; ++w) {
                    if (w > 0)
                        text += spaces[random.bounded(spaces.size())];
                    text += words[random.bounded(words.size())];
                }
                if (random.bounded(4) == 0)
                    text += spaces[random.bounded(spaces.size())];
                Block block;
                block.index = b;
                block.type = types[random.bounded(types.size())];
                // Blocks with empty text have no text at all half of the time, so both kinds of
                // empty block appear.
                if (!text.isEmpty() || random.bounded(2) == 0)
                    block.text = text;
                content.blocks.append(block);
            }
            QStringList texts;
            for (const Block& block : content.blocks)
                texts.append(block.textOrEmpty());
            // Same layout as textAt uses, blocks joined by one line feed, so from and to are
            // positions in the text that anchors refer to.
            const QString raw = texts.join(u'\n');
            if (raw.isEmpty())
                continue;
            const int from = random.bounded(int(raw.size()));
            // to may equal from, so the selection can be empty and must then give no anchor.
            const int to = random.bounded(from, int(raw.size()) + 1);
            QString selection = raw.mid(from, to - from);
            if (random.bounded(3) == 0)
                selection.replace(u'\n', u"\n\n"_s); // a renderer's paragraph gaps
            if (random.bounded(3) == 0)
                selection = u"  "_s + selection + u"\r\n"_s;
            int hint = 0;
            // start advances by each block's length plus its line feed; hint ends as the last
            // block starting at or before from, which is the block the selection starts in, or the
            // one before when from falls on a separator.
            for (int start = 0, b = 0; b < texts.size(); start += texts[b].size() + 1, ++b) {
                if (start <= from)
                    hint = b;
            }
            std::optional<QSet<int>> onlyBlocks;
            if (random.bounded(3) == 0)
                onlyBlocks = QSet<int>{hint, int(random.bounded(blockCount))};

            const QString needle = ::cleanSelection(selection);
            const std::optional<Anchor> anchor = ::anchorFor(content, selection, hint, onlyBlocks);
            const QString context =
                u"seed %1, round %2, selection \"%3\""_s.arg(seed).arg(round).arg(selection);
            if (anchor) {
                ++anchored;
                // Normalized, the anchored original text must equal the cleaned selection.
                QVERIFY2(normalizedText(::textAt(content, *anchor)) == needle, qPrintable(context));
                QVERIFY2(!onlyBlocks || onlyBlocks->contains(anchor->startBlock),
                         qPrintable(context));
            }
            // Restricted to some blocks, the search over their part of the article finds what
            // the search over the whole article finds.
            if (onlyBlocks)
                QVERIFY2(describe(anchor) ==
                             describe(PassageFinder(content).find(selection, hint, onlyBlocks)),
                         qPrintable(context));
            const QString flat = normalizedText(raw);
            // A passage that occurs exactly once in the whole article, with no restriction, must
            // always get an anchor.
            if (!needle.isEmpty() && !onlyBlocks && flat.count(needle) == 1) {
                // count() does not count overlaps; make sure the passage really is unique.
                const qsizetype first = flat.indexOf(needle);
                if (flat.indexOf(needle, first + 1) < 0)
                    QVERIFY2(anchor, qPrintable(context));
            }
        }
        // At least 500 of the 3000 rounds must get an anchor, so the checks above cannot pass by
        // finding nothing.
        QVERIFY2(anchored > 500, qPrintable(u"only %1 anchors found"_s.arg(anchored)));
    }
};

QTEST_GUILESS_MAIN(TestAnchor)
#include "tst_anchor.moc"
