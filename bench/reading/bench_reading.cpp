// The reading core on a generated article of 3,000 blocks (about 1.5 million UTF-16 code units):
// finding a selection near the end, computing the marks of 1,300 stored passages, and reading
// content.json. Figures are medians, printed as ratios against baselines measured in this run:
// the bare QJsonDocument parse of the same file, one plain substring scan of the article, and
// joining the blocks' texts into one string.
#include "reading/anchor.h"
#include "reading/article_content.h"
#include "reading/passage_marks.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kBlocks = 3000;
constexpr int kRuns = 15;

double medianMs(const std::function<void()>& work, int runs = kRuns) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

QByteArray generateContentJson(QRandomGenerator& random) {
    QStringList words;
    // 13 stems with 20 numbered forms each give a 260-word vocabulary, and several stems carry
    // accented letters, so the article is not plain ASCII.
    const QStringList stems{u"análise"_qs,   u"sensor"_qs,   u"rede"_qs,       u"model"_qs,
                            u"data"_qs,      u"ação"_qs,     u"signal"_qs,     u"rotating"_qs,
                            u"machinery"_qs, u"learning"_qs, u"predictive"_qs, u"área"_qs,
                            u"rural"_qs};
    for (const QString& stem : stems) {
        for (int i = 0; i < 20; ++i)
            words.append(stem + QString::number(i));
    }
    QJsonArray blocks;
    qint64 total = 0;
    for (int i = 0; i < kBlocks; ++i) {
        QJsonObject block;
        block.insert(u"index"_qs, i);
        // Thirty blocks per page, each page opening with a heading, so 3,000 blocks span pages 1
        // to 100.
        block.insert(u"page"_qs, 1 + i / 30);
        QString type = u"paragraph"_qs;
        // The order of the tests decides overlaps: block 330 is divisible by both 30 and 11 but
        // becomes a heading, and block 517 (47 × 11) becomes a figure, not a list item.
        if (i % 30 == 0)
            type = u"heading"_qs;
        else if (i % 47 == 0)
            type = u"figure"_qs;
        else if (i % 11 == 0)
            type = u"list_item"_qs;
        block.insert(u"type"_qs, type);
        QString text;
        if (type == u"figure"_qs) {
            block.insert(u"image"_qs, u"fig%1.png"_qs.arg(i));
            // Figures get an explicit null text, so their weight below is 0.
            block.insert(u"text"_qs, QJsonValue());
        } else {
            const int target = type == u"heading"_qs ? 40 : 520;
            // Words are added until the target is reached, so a paragraph has at least 520 code
            // units and can exceed that by one word and its separator; about one separator in 25
            // ends a sentence with a line break.
            while (text.size() < target) {
                if (!text.isEmpty())
                    text += random.bounded(25) == 0 ? u".\n"_qs : u" "_qs;
                text += words[random.bounded(words.size())];
            }
            block.insert(u"text"_qs, text);
        }
        if (type == u"heading"_qs)
            block.insert(u"level"_qs, 1 + (i / 30) % 3);
        block.insert(u"weight"_qs, text.size());
        total += text.size();
        blocks.append(block);
    }
    QJsonObject content;
    content.insert(u"title"_qs, u"A generated article"_qs);
    content.insert(u"total_weight"_qs, total);
    content.insert(u"blocks"_qs, blocks);
    return QJsonDocument(content).toJson(QJsonDocument::Compact);
}

// A stored passage whose anchor still matches: a stretch of up to 150 code units of one block,
// or running into the next block now and then.
MarkedPassage passageIn(const ArticleContent& content, QRandomGenerator& random, bool highlight,
                        int number) {
    for (;;) {
        // The last block is never chosen as the start, so block + 1 always exists when a passage
        // runs into the next block.
        const int block = random.bounded(int(content.blocks.size()) - 1);
        const int length = content.blocks[block].textLength();
        // Figure blocks and other short blocks are skipped by drawing again.
        if (length < 20)
            continue;
        Anchor anchor;
        anchor.startBlock = block;
        // The start lies in [0, length − 10), leaving at least ten code units after it.
        anchor.startOffset = random.bounded(length - 10);
        if (random.bounded(10) == 0 && content.blocks[block + 1].textLength() > 10) {
            anchor.endBlock = block + 1;
            // The end lands 1 to 9 code units into the next block, which the length check above
            // guarantees to hold.
            anchor.endOffset = random.bounded(1, 10);
        } else {
            anchor.endBlock = block;
            // Adds 5 to 149 code units and clamps at the block's end: with length 520 and start
            // 400, an extra 149 would give 549, clamped to 520.
            anchor.endOffset = std::min(length, anchor.startOffset + random.bounded(5, 150));
        }
        MarkedPassage passage;
        passage.anchor = anchor;
        passage.text = textAt(content, anchor);
        passage.color = highlight ? QColor(0xFFFFE58A) : QColor(0xFFC7F5E8);
        if (highlight)
            passage.highlightId = u"h%1"_qs.arg(number);
        return passage;
    }
}

void report(const char* what, double ms, double baselineMs, const char* baselineName,
            double targetMs = 0) {
    // The ratio is against the baseline measured in this run, not an absolute time.
    std::printf("  %-58s %8.2f ms  %6.2f× %s", what, ms, ms / baselineMs, baselineName);
    // A target is printed only when one is given; a time equal to the target counts as missed.
    if (targetMs > 0)
        std::printf("  (target < %.0f ms: %s)", targetMs, ms < targetMs ? "met" : "MISSED");
    std::printf("\n");
}

} // namespace

int main() {
    QRandomGenerator random(20240611);
    const QByteArray json = generateContentJson(random);

    // Reading content.json.
    const double parseMs = medianMs([&] {
        const QJsonDocument document = QJsonDocument::fromJson(json);
        Q_UNUSED(document);
    });
    // Decoded once outside the timing so the fromJson measurement below leaves the parse out.
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    const ArticleContent content = ArticleContent::fromJsonData(json);
    qint64 units = 0;
    for (const Block& block : content.blocks)
        units += block.textLength();
    std::printf("Article: %lld blocks, %lld UTF-16 code units, content.json %.1f MB\n",
                qlonglong(content.blocks.size()), qlonglong(units), json.size() / 1e6);

    const double fromDataMs = medianMs([&] { (void)ArticleContent::fromJsonData(json); });
    const double fromObjectMs = medianMs([&] { (void)ArticleContent::fromJson(object); });
    std::printf("\ncontent.json (baseline: bare QJsonDocument::fromJson %.2f ms)\n", parseMs);
    report("ArticleContent::fromJsonData (parse + read), target ≤ 2×", fromDataMs, parseMs,
           "parse");
    report("ArticleContent::fromJson of the decoded object alone", fromObjectMs, parseMs, "parse");

    // Finding a 200-character selection near the end.
    QStringList texts;
    for (const Block& block : content.blocks)
        texts.append(block.textOrEmpty());
    const QString raw = texts.join(u'\n');
    // Block 2988 is neither divisible by 30, 47 nor 11, so it is a paragraph of at least 520 code
    // units and the 200 units from offset 150 lie inside it.
    const int hint = kBlocks - 12;
    const QString& source = *content.blocks[hint].text;
    // Spaces become line breaks, so the selection differs from the block's text in its whitespace;
    // needle is its cleaned form, used both by the raw scan and by the check below.
    const QString selection = source.mid(150, 200).replace(u' ', u"\n"_qs);
    const QString needle = cleanSelection(selection);
    const double scanMs = medianMs([&] {
        // The result is stored in a volatile so the scan is not dropped as unused.
        volatile qsizetype at = raw.indexOf(needle);
        Q_UNUSED(at);
    });
    const double joinMs = medianMs([&] {
        QStringList pieces;
        for (const Block& block : content.blocks)
            pieces.append(block.textOrEmpty());
        volatile qsizetype size = pieces.join(u'\n').size();
        Q_UNUSED(size);
    });
    const std::optional<Anchor> anchor = anchorFor(content, selection, hint);
    // A selection that is not found, or that anchors onto different text, ends the run with status
    // 1 before any anchoring time is reported.
    if (!anchor || normalizedText(textAt(content, *anchor)) != needle) {
        std::printf("the selection was not anchored\n");
        return 1;
    }
    const double anchorMs = medianMs([&] { (void)anchorFor(content, selection, hint); });
    const PassageFinder finder(content);
    const double findMs = medianMs([&] { (void)finder.find(selection, hint); });
    std::printf("\nSelection of 200 code units near the end (baseline: one plain scan of the "
                "article %.2f ms;\n joining the blocks' texts into one %.2f ms)\n",
                scanMs, joinMs);
    report("anchorFor", anchorMs, scanMs, "scan", 15);
    report("anchorFor against joining the blocks' texts once", anchorMs, joinMs, "join");
    report("PassageFinder::find (flat text already built)", findMs, scanMs, "scan");

    // Marks of 1,000 highlights and 300 excerpts whose anchors still match.
    QList<MarkedPassage> passages;
    for (int i = 0; i < 300; ++i)
        passages.append(passageIn(content, random, false, i));
    for (int i = 0; i < 1000; ++i)
        passages.append(passageIn(content, random, true, i));
    QHash<int, QList<BlockMark>> marks;
    const double marksMs =
        medianMs([&] { marks = computeBlockMarks(content, content, nullptr, passages); });
    qsizetype runs = 0;
    const double runsMs = medianMs([&] {
        // Reset inside the work so the printed count is from one pass, not summed across all runs.
        runs = 0;
        for (int i = 0; i < content.blocks.size(); ++i)
            runs += segmentByMarks(content.blocks[i].textLength(), marks.value(i)).size();
    });
    qsizetype markCount = 0;
    for (const QList<BlockMark>& list : std::as_const(marks))
        markCount += list.size();
    std::printf("\n1,000 highlights + 300 excerpts, anchors matching: %lld marks on %lld blocks, "
                "%lld runs\n",
                qlonglong(markCount), qlonglong(marks.size()), qlonglong(runs));
    report("computeBlockMarks (every block's marks)", marksMs, scanMs, "scan", 10);
    // The 10 ms target applies to both steps together, so their medians are added.
    report("+ segmentByMarks of every block", marksMs + runsMs, scanMs, "scan", 10);
    return 0;
}
