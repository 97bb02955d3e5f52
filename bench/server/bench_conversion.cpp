// Quality and speed of the PDF conversion on the shared test PDFs, against pdftotext.
//
//   build/default/bench/bench_conversion [--dump] [pdf ...]
//
// For every PDF: word recall (share of pdftotext's words found in our blocks, running headers
// and page numbers left out of both), order (longest common subsequence of the two word
// sequences over pdftotext's word count), numbered section headings found as "heading" (lines
// of numbered lists aside), running-header lines leaked into text blocks (not counting where
// the article prints the same text as a line of its own, like an author's name heading the
// affiliation block), paragraphs split mid-sentence, hyphen joins, and
// conversion time per page, with pdftotext's own time per page as the baseline.
#include "conversion/converter.h"
#include "conversion/lines.h"
#include "conversion/pdf_text.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

namespace {

// Lower-cases and trims, collapses each run of digits into one '#' and drops whitespace, so lines
// that differ only in page numbers match: "Page 12 of 30" becomes "page#of#".
QString normalizedLine(const QString& line) {
    QString out;
    bool lastDigit = false;
    for (QChar c : line.trimmed().toLower()) {
        if (c.isDigit()) {
            if (!lastDigit) {
                out += QLatin1Char('#');
            }
            lastDigit = true;
            continue;
        }
        lastDigit = false;
        if (!c.isSpace()) {
            out += c;
        }
    }
    return out;
}

// Splits on whitespace, lower-cases, and strips non-letter, non-digit characters from both ends:
// "(Fig." becomes "fig" and "3)," becomes "3"; pieces left empty are dropped.
QStringList words(const QString& text) {
    QStringList out;
    for (QString word :
         text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        word = word.toLower();
        while (!word.isEmpty() && !word.front().isLetterOrNumber()) {
            word.remove(0, 1);
        }
        while (!word.isEmpty() && !word.back().isLetterOrNumber()) {
            word.chop(1);
        }
        if (!word.isEmpty()) {
            out << word;
        }
    }
    return out;
}

// Longest common subsequence by dynamic programming over two rows, O(|a|·|b|) time and O(|b|)
// memory; column 0 of both rows stays 0 throughout.
size_t lcs(const QStringList& a, const QStringList& b) {
    std::vector<int> prev(size_t(b.size()) + 1, 0);
    std::vector<int> cur(size_t(b.size()) + 1, 0);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        for (qsizetype j = 1; j <= b.size(); ++j) {
            cur[size_t(j)] = a[i - 1] == b[j - 1] ? prev[size_t(j - 1)] + 1
                                                  : std::max(prev[size_t(j)], cur[size_t(j - 1)]);
        }
        // After the swap prev holds the row just finished, which is why the result is read from
        // prev.
        std::swap(prev, cur);
    }
    return size_t(prev.back());
}

bool endsSentence(QString text) {
    text = text.trimmed();
    // Closing brackets and quotes are stripped first, so "(see 3.)" still counts as ending a
    // sentence; ':' and ';' count as endings too.
    while (!text.isEmpty() && QStringLiteral(")\"'”’]").contains(text.back())) {
        text.chop(1);
    }
    return !text.isEmpty() && QStringLiteral(".?!:;").contains(text.back());
}

// The leading section number of a line ("2.3." → {2, 3}), empty when there is none.
QList<int> leadingNumber(const QString& line) {
    // One or two digits per level, at most four levels, an optional final dot, then required
    // whitespace: "2.3. Results" gives {2, 3}, while a four-digit year gives nothing.
    static const QRegularExpression number(
        QStringLiteral("^([0-9]{1,2}(\\.[0-9]{1,2}){0,3})\\.?\\s"));
    const QRegularExpressionMatch match = number.match(line);
    QList<int> parts;
    if (match.hasMatch()) {
        for (const QString& part : match.captured(1).split(QLatin1Char('.'))) {
            parts << part.toInt();
        }
    }
    return parts;
}

// Whether a numbered line stands in a numbered list: a neighbouring line carries the number
// before or after it at the same depth ("2. …" above "3. …"). Section headings never do.
bool inNumberedList(const QStringList& lines, int at) {
    const QList<int> own = leadingNumber(lines[at]);
    if (own.isEmpty()) {
        return false;
    }
    for (int neighbour : {at - 1, at + 1}) {
        if (neighbour < 0 || neighbour >= lines.size()) {
            continue;
        }
        const QList<int> other = leadingNumber(lines[neighbour]);
        // Same depth, same leading levels and a last level differing by one: "2.1 …" beside "2.2
        // …" counts, "2.1 …" beside "3.1 …" does not.
        if (other.size() == own.size() &&
            other.mid(0, own.size() - 1) == own.mid(0, own.size() - 1) &&
            std::abs(other.back() - own.back()) == 1) {
            return true;
        }
    }
    return false;
}

struct Reference {
    // pdftotext's words in reading order, with running headers and page numbers left out.
    QStringList words;
    QSet<QString> runningLines;   // normalised
    QMap<QString, int> bodyLines; // normalised lines of the text itself, with their counts
    QStringList headings;         // numbered section headings
    // Wall time of the whole pdftotext process, start-up included.
    double seconds = 0;
    int pages = 0;
};

Reference pdftotext(const QString& pdf) {
    Reference ref;
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("pdftotext"),
                  {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")});
    // Waits at most 60 seconds; whatever was written to standard output by then is used.
    process.waitForFinished(60000);
    ref.seconds = timer.elapsed() / 1000.0;
    const QString text = QString::fromUtf8(process.readAllStandardOutput());
    // Pages are separated by form feeds; trailing blank pieces, such as the one after the final
    // form feed, are dropped so the page count matches the real pages.
    QStringList pages = text.split(QLatin1Char('\f'));
    while (!pages.isEmpty() && pages.back().trimmed().isEmpty()) {
        pages.removeLast();
    }
    ref.pages = int(pages.size());
    // Running headers: edge lines that repeat at the same edge of other pages (numbers aside),
    // and page numbers.
    std::map<QString, std::set<int>> seen;
    std::vector<QStringList> pageLines;
    for (int p = 0; p < pages.size(); ++p) {
        QStringList lines;
        for (const QString& line : pages[p].split(QLatin1Char('\n'))) {
            if (!line.trimmed().isEmpty()) {
                lines << line.trimmed();
            }
        }
        pageLines.push_back(lines);
        // The first three and last three non-blank lines count as top and bottom edges; on a page
        // of three lines or fewer a line is both.
        for (int i = 0; i < lines.size(); ++i) {
            // A running header repeats at the same edge of the page.
            if (i < 3) {
                // Sets of page numbers, so a line repeated on one page counts once; a size of 2
                // below thus means the line appears at that edge of at least one other page.
                seen[QStringLiteral("top:") + normalizedLine(lines[i])].insert(p);
            }
            if (i >= lines.size() - 3) {
                seen[QStringLiteral("bottom:") + normalizedLine(lines[i])].insert(p);
            }
        }
    }
    // Only digits and lower-case i, v, x, l, c are accepted, up to five characters.
    static const QRegularExpression pageNumber(QStringLiteral("^[0-9ivxlc]{1,5}$"));
    static const QRegularExpression heading(
        QStringLiteral("^([0-9]{1,2}(\\.[0-9]{1,2}){0,3})\\.?\\s+\\p{Lu}"));
    for (int p = 0; p < int(pageLines.size()); ++p) {
        const QStringList& lines = pageLines[size_t(p)];
        for (int i = 0; i < lines.size(); ++i) {
            const QString key = normalizedLine(lines[i]);
            const bool top = i < 3;
            const bool bottom = i >= lines.size() - 3;
            // Keys shorter than six characters never count as repeated, so short edge lines are
            // kept as text unless they look like page numbers.
            const bool repeated =
                key.size() >= 6 && ((top && seen[QStringLiteral("top:") + key].size() >= 2) ||
                                    (bottom && seen[QStringLiteral("bottom:") + key].size() >= 2));
            if ((top || bottom) && (pageNumber.match(lines[i]).hasMatch() || repeated)) {
                ref.runningLines.insert(key);
                // Running lines add neither to the body counts nor to the reference words.
                continue;
            }
            static const QRegularExpression word(QStringLiteral("\\p{L}{3,}"));
            ref.bodyLines[key]++;
            // A heading must be numbered and start its text with an upper-case letter, be under 70
            // characters and ten space-separated pieces, stand outside a numbered list, not end in
            // '.' or ':', hold a word of three or more letters and no '='.
            if (heading.match(lines[i]).hasMatch() && lines[i].size() < 70 &&
                !inNumberedList(lines, i) && !lines[i].endsWith(QLatin1Char('.')) &&
                !lines[i].endsWith(QLatin1Char(':')) &&
                lines[i].split(QLatin1Char(' ')).size() <= 10 && word.match(lines[i]).hasMatch() &&
                !lines[i].contains(QLatin1Char('='))) {
                ref.headings << lines[i];
            }
            ref.words += words(lines[i]);
        }
    }
    return ref;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList files;
    bool dump = false;
    QString keep;
    // Unrecognised arguments are taken as PDF paths; "--keep" and "--lines" are honoured only when
    // a value follows.
    for (int i = 1; i < argc; ++i) {
        if (QString::fromLocal8Bit(argv[i]) == QStringLiteral("--dump")) {
            dump = true;
        } else if (QString::fromLocal8Bit(argv[i]) == QStringLiteral("--keep") && i + 1 < argc) {
            keep = QString::fromLocal8Bit(argv[++i]);
        } else if (QString::fromLocal8Bit(argv[i]) == QStringLiteral("--lines") && i + 1 < argc) {
            // The raw lines of one file, for looking into the analysis.
            sorvel::server::PdfText pdf(argv[i + 1], 400);
            auto lines = sorvel::server::buildLines(pdf.pages());
            sorvel::server::markRunningLines(lines, pdf.pages());
            for (const auto& line : lines) {
                // R marks a running header, B an all-bold line, M a nonzero mono share; m combines
                // the math share with ten times the styled share.
                std::printf("p%d b%5.1f y%5.1f-%5.1f x%5.1f-%5.1f s%4.1f %s%s%s m%.1f %s\n",
                            line.page, line.base, line.box.y0, line.box.y1, line.box.x0,
                            line.box.x1, line.fontSize, line.runningHeader ? "R" : "-",
                            line.allBold ? "B" : "-", line.monoShare ? "M" : "-",
                            line.mathShare + line.styledShare * 10,
                            line.text.substr(0, 90).c_str());
            }
            return 0;
        } else {
            files << QString::fromLocal8Bit(argv[i]);
        }
    }
    if (files.isEmpty()) {
        // With no files named, every PDF of the shared test data is used, in name order.
        QDir dir(QStringLiteral(SORVEL_SHARED_TESTDATA "/pdfs"));
        for (const QString& name :
             dir.entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name)) {
            files << dir.filePath(name);
        }
    }
    std::printf("%-26s %5s %7s %7s %6s %6s %6s %5s %5s %5s %8s %8s\n", "file", "pages", "recall",
                "order", "heads", "leaks", "splits", "/10p", "hyph", "media", "ms/page", "x pdftt");
    std::vector<double> perPage;
    double recallSum = 0;
    double orderSum = 0;
    int measured = 0;
    for (const QString& file : files) {
        // The temporary directory is removed at the end of each iteration, so output survives only
        // under "--keep", in a folder named after the PDF.
        QTemporaryDir temp;
        const QString outPath =
            keep.isEmpty() ? temp.path() : keep + QLatin1Char('/') + QFileInfo(file).baseName();
        QElapsedTimer timer;
        timer.start();
        const auto outcome = sorvel::server::convertPdf(file.toStdString(), outPath.toStdString());
        // The time covers the whole conversion, writing its output included.
        const double seconds = timer.elapsed() / 1000.0;
        const QString name = QFileInfo(file).fileName();
        if (!outcome.error.empty()) {
            std::printf("%-26s %5d  %s (%.0f ms)\n", qPrintable(name), outcome.pages,
                        outcome.error.c_str(), seconds * 1000);
            // A failed conversion is reported and left out of the means and the median.
            continue;
        }
        QFile contentFile(outPath + QStringLiteral("/content.json"));
        contentFile.open(QIODevice::ReadOnly);
        const auto content = nlohmann::json::parse(contentFile.readAll().toStdString());
        const Reference ref = pdftotext(file);

        QStringList ours;
        QStringList headingTexts;
        // A running header's text that the article also prints as a line of its own (an
        // author's name heading the affiliation block) is no leak where it stands.
        QMap<QString, int> ownLines = ref.bodyLines;
        int leaks = 0;
        int splits = 0;
        const nlohmann::json* previous = nullptr;
        for (const auto& block : content["blocks"]) {
            const QString text = block["text"].is_string()
                                     ? QString::fromStdString(block["text"].get<std::string>())
                                     : QString();
            ours += words(text);
            const std::string type = block["type"];
            if (type == "heading") {
                headingTexts << normalizedLine(text);
            } else if (block["page"].get<int>() > 1 && !block["image"].is_string()) {
                // A running header glued to the text at a page break (page 1 legitimately
                // holds the title and the authors that later pages repeat in their headers).
                const QString key = normalizedLine(text);
                for (const QString& running : ref.runningLines) {
                    // Running lines under 12 characters are ignored; a block leaks when its
                    // normalised text equals, starts with or ends with a running line, and at most
                    // one leak is counted per block.
                    if (running.size() >= 12 &&
                        (key == running || key.startsWith(running) || key.endsWith(running))) {
                        if (ownLines.value(running) > 0) {
                            ownLines[running]--;
                            break;
                        }
                        ++leaks;
                        if (dump) {
                            std::printf("  LEAK [%s] in: %s\n", qPrintable(running),
                                        qPrintable(text.left(120)));
                        }
                        break;
                    }
                }
            }
            // A split is a paragraph following a paragraph or list item that does not end a
            // sentence, and that starts with a lower-case letter.
            if (previous && (type == "paragraph") &&
                ((*previous)["type"] == "paragraph" || (*previous)["type"] == "list_item") &&
                !endsSentence(QString::fromStdString((*previous)["text"].get<std::string>())) &&
                !text.isEmpty() && text.front().isLower()) {
                ++splits;
                if (dump) {
                    std::printf(
                        "  SPLIT p%d: ...%s | %s...\n", block["page"].get<int>(),
                        qPrintable(QString::fromStdString((*previous)["text"].get<std::string>())
                                       .right(60)),
                        qPrintable(text.left(60)));
                }
            }
            // Updated after every block, so a heading or figure between two paragraphs stops them
            // from counting as a split.
            previous = &block;
            if (dump) {
                std::printf(
                    "  [%d p%d %s%s] %s\n", block["index"].get<int>(), block["page"].get<int>(),
                    type.c_str(),
                    block["level"].is_number() ? std::to_string(block["level"].get<int>()).c_str()
                                               : "",
                    qPrintable(text.left(150).replace(QLatin1Char('\n'), QStringLiteral(" / "))));
            }
        }
        // Recall: pdftotext's words found in ours (as a multiset).
        std::map<QString, int> available;
        // Recall treats words as a multiset: with ours {the, the, cat} and the reference {the,
        // the, the}, two are found and recall is 2/3.
        for (const QString& w : ours) {
            available[w]++;
        }
        int found = 0;
        for (const QString& w : ref.words) {
            if (available[w] > 0) {
                available[w]--;
                ++found;
            }
        }
        const double recall = ref.words.isEmpty() ? 0 : double(found) / double(ref.words.size());
        // Order is the longest common subsequence over the reference word count, so extra words of
        // ours lower neither figure.
        const double order =
            ref.words.isEmpty() ? 0 : double(lcs(ours, ref.words)) / double(ref.words.size());
        int headingsFound = 0;
        for (const QString& h : ref.headings) {
            const QString key = normalizedLine(h);
            const bool hit =
                std::any_of(headingTexts.begin(), headingTexts.end(), [&key](const QString& t) {
                    // Normalised prefix match in either direction: "3 Methods" becomes "#methods",
                    // which matches a heading "#methodsandmaterials".
                    return t.startsWith(key) || key.startsWith(t);
                });
            headingsFound += hit ? 1 : 0;
            if (!hit && dump) {
                std::printf("  MISSING HEADING: %s\n", qPrintable(h));
            }
        }
        // One page is the minimum divisor, and the baseline is floored at 0.01 ms, so neither
        // ratio divides by zero.
        const double msPerPage = seconds * 1000.0 / std::max(1, outcome.pages);
        const double baseline = ref.seconds * 1000.0 / std::max(1, ref.pages);
        perPage.push_back(msPerPage);
        recallSum += recall;
        orderSum += order;
        ++measured;
        std::printf("%-26s %5d %7.3f %7.3f %2d/%-3d %6d %6d %5.1f %5d %5d %8.1f %8.1f\n",
                    qPrintable(name), outcome.pages, recall, order, headingsFound,
                    int(ref.headings.size()), leaks, splits,
                    splits * 10.0 / std::max(1, outcome.pages), outcome.hyphenJoins, outcome.media,
                    msPerPage, msPerPage / std::max(0.01, baseline));
    }
    if (!perPage.empty()) {
        std::sort(perPage.begin(), perPage.end());
        // measured is nonzero here because it grows together with perPage; for an even count the
        // median is the upper middle value.
        std::printf("\nmean recall %.3f, mean order %.3f, median %.1f ms per page\n",
                    recallSum / measured, orderSum / measured, perPage[perPage.size() / 2]);
    }
    return 0;
}
