// Fidelity of the PDF conversion to what the page shows, against an independent reading of the
// rendered page: Tesseract at 300 dpi (pdftoppm, then tesseract; their readings are kept in a
// cache folder, so a second run takes seconds).
//
//   build/default/bench/bench_fidelity [--baseline SORVEL_SERVER] [--server SORVEL_SERVER]
//                                      [--cache DIR] [--ocr] [pdf ...]
//
// Without PDFs: every PDF of the shared test data that has a text layer, and the conversion
// fixtures of tests/data/conversion, small ones first. Each PDF is converted by this build's
// sorvel-server (or --server's; `--convert-pdf`, no OCR unless --ocr: glyphs without characters
// read from the rendering, pages without text read whole) and, with --baseline, by another server
// binary (an older build) in the same run, so that the table shows before and after side by side.
//
// Per PDF: characters the rendering shows that the conversion lacks ("lost") and the reverse
// ("extra"), counted over letters, digits and punctuation as multisets (so that reading order
// and joins over page breaks do not count), and the character classes that change meaning
// counted apart: dashes, curly quotes, accented letters, and the "ff fi fl" sequences
// ligatures stand for. Per page, the worst lines are printed (OCR lines with the most words
// the conversion lacks). Per PDF, the structural counts: code blocks (and those with line breaks),
// paragraphs cut at a page break (a block that ends mid-sentence followed on a later page by
// one starting in lower case), reference-list blocks and those that start mid-entry (lower
// case, a digit or a link), blocks with dot leaders, and whether the title is the first block.
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

namespace {

using Json = nlohmann::json;

struct Classes {
    int dashes = 0;
    int quotes = 0;
    int accented = 0;
    int ligatures = 0; // "ff", "fi", "fl" sequences
};

Classes classesOf(const QString& text) {
    Classes c;
    for (QChar ch : text) {
        const char16_t u = ch.unicode();
        c.dashes += (u == 0x2013 || u == 0x2014) ? 1 : 0;
        c.quotes += (u == 0x201C || u == 0x201D || u == 0x2018 || u == 0x2019) ? 1 : 0;
        c.accented += (ch.isLetter() && u >= 0xC0 && u < 0x250) ? 1 : 0;
    }
    static const QRegularExpression ligature(QStringLiteral("f[fil]"));
    c.ligatures = int(text.count(ligature));
    return c;
}

// Letters, digits and punctuation as a multiset; quotes and dashes folded so that the OCR's
// habits (straight quotes, hyphens for dashes) count apart, in the classes.
std::map<char32_t, int> characters(const QString& text) {
    std::map<char32_t, int> out;
    for (char32_t c : text.toUcs4()) {
        if (QChar::isSpace(c) || c == 0xFFFD) {
            continue;
        }
        if (c == 0x2013 || c == 0x2014 || c == 0x2212) {
            c = '-';
        } else if (c == 0x201C || c == 0x201D) {
            c = '"';
        } else if (c == 0x2018 || c == 0x2019) {
            c = '\'';
        }
        out[c]++;
    }
    return out;
}

int missingFrom(const std::map<char32_t, int>& shown, const std::map<char32_t, int>& have) {
    int missing = 0;
    for (const auto& [c, n] : shown) {
        const auto it = have.find(c);
        missing += std::max(0, n - (it == have.end() ? 0 : it->second));
    }
    return missing;
}

QStringList wordsOf(const QString& text) {
    QStringList out;
    static const QRegularExpression split(QStringLiteral("[^\\p{L}\\p{N}]+"));
    for (const QString& word : text.toLower().split(split, Qt::SkipEmptyParts)) {
        if (word.size() >= 3) {
            out << word;
        }
    }
    return out;
}

bool endsSentence(QString text) {
    text = text.trimmed();
    while (!text.isEmpty() && QStringLiteral(")\"'”’]").contains(text.back())) {
        text.chop(1);
    }
    return !text.isEmpty() && QStringLiteral(".?!:…").contains(text.back());
}

QString run(const QString& program, const QStringList& args, int timeoutMs = 600000) {
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Tesseract's reading of each page at 300 dpi, cached by the file's hash.
QStringList ocrPages(const QString& pdf, int pages, const QString& cacheDir) {
    QFile file(pdf);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QString key = QString::fromLatin1(
        QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex().left(16));
    QDir().mkpath(cacheDir);
    QStringList out;
    for (int page = 1; page <= pages; ++page) {
        const QString cached = cacheDir + QStringLiteral("/%1-p%2.txt").arg(key).arg(page);
        QFile cache(cached);
        if (cache.open(QIODevice::ReadOnly)) {
            out << QString::fromUtf8(cache.readAll());
            continue;
        }
        QTemporaryDir work;
        const QString prefix = work.path() + QStringLiteral("/page");
        run(QStringLiteral("pdftoppm"),
            {QStringLiteral("-r"), QStringLiteral("300"), QStringLiteral("-gray"),
             QStringLiteral("-singlefile"), QStringLiteral("-f"), QString::number(page),
             QStringLiteral("-l"), QString::number(page), pdf, prefix});
        const QString text =
            run(QStringLiteral("tesseract"), {prefix + QStringLiteral(".pgm"), QStringLiteral("-"),
                                              QStringLiteral("-l"), QStringLiteral("eng+por")});
        if (cache.open(QIODevice::WriteOnly)) {
            cache.write(text.toUtf8());
        }
        out << text;
    }
    return out;
}

struct Conversion {
    bool ok = false;
    double msPerPage = 0;
    Json blocks;
    std::string title;
};

Conversion convert(const QString& server, const QString& pdf, bool ocr) {
    QTemporaryDir out;
    QElapsedTimer timer;
    timer.start();
    QStringList arguments{QStringLiteral("--convert-pdf"), pdf, QStringLiteral("--out"),
                          out.path()};
    if (!ocr) {
        arguments << QStringLiteral("--no-ocr");
    }
    run(server, arguments);
    const double ms = double(timer.elapsed());
    Conversion c;
    QFile content(out.path() + QStringLiteral("/content.json"));
    QFile meta(out.path() + QStringLiteral("/meta.json"));
    if (!content.open(QIODevice::ReadOnly) || !meta.open(QIODevice::ReadOnly)) {
        return c;
    }
    const Json json = Json::parse(content.readAll().toStdString(), nullptr, false);
    const Json info = Json::parse(meta.readAll().toStdString(), nullptr, false);
    if (json.is_discarded() || !json.contains("blocks")) {
        return c;
    }
    c.ok = true;
    c.blocks = json["blocks"];
    c.title = info.is_object() && info.value("title", Json()).is_string()
                  ? info["title"].get<std::string>()
                  : std::string();
    const int pages = info.is_object() ? info.value("pages", 1) : 1;
    c.msPerPage = ms / std::max(1, pages);
    return c;
}

QString textOf(const Json& block) {
    return block.value("text", Json()).is_string()
               ? QString::fromStdString(block["text"].get<std::string>())
               : QString();
}

struct Figures {
    int lost = 0;
    int extra = 0;
    int shown = 0;
    Classes lostClasses;
    int codeBlocks = 0;
    int codeWithBreaks = 0;
    int cutAtPageBreak = 0;
    int referenceBlocks = 0;
    int referenceFragments = 0;
    int leaderBlocks = 0;
    bool titleFirst = false;
    double msPerPage = 0;
    std::vector<std::pair<int, QString>> worstLines; // lost words, "p3: line"
};

Figures measure(const Conversion& c, const QStringList& ocr) {
    Figures f;
    f.msPerPage = c.msPerPage;
    std::map<int, QString> pageText;
    for (const Json& block : c.blocks) {
        pageText[block.value("page", 0)] += textOf(block) + QLatin1Char('\n');
    }
    // Characters over the whole document: a paragraph joined over a page break carries its
    // text to its first page, so page by page would count it lost on the next.
    QString shownAll;
    QString haveAll;
    for (const QString& page : ocr) {
        shownAll += page + QLatin1Char('\n');
    }
    for (const auto& [page, text] : pageText) {
        haveAll += text;
    }
    const auto shownChars = characters(shownAll);
    const auto haveChars = characters(haveAll);
    f.lost = missingFrom(shownChars, haveChars);
    f.extra = missingFrom(haveChars, shownChars);
    for (const auto& [ch, n] : shownChars) {
        f.shown += n;
    }
    const Classes s = classesOf(shownAll);
    const Classes h = classesOf(haveAll);
    f.lostClasses.dashes = std::max(0, s.dashes - h.dashes);
    f.lostClasses.quotes = std::max(0, s.quotes - h.quotes);
    f.lostClasses.accented = std::max(0, s.accented - h.accented);
    f.lostClasses.ligatures = std::max(0, s.ligatures - h.ligatures);
    for (int page = 1; page <= int(ocr.size()); ++page) {
        const QString& shown = ocr[page - 1];
        // Whole-document words: a joined paragraph carries its words to its first page.
        QSet<QString> known;
        for (const Json& block : c.blocks) {
            for (const QString& word : wordsOf(textOf(block))) {
                known.insert(word);
            }
        }
        for (const QString& line : shown.split(QLatin1Char('\n'))) {
            const QStringList words = wordsOf(line);
            int lostWords = 0;
            for (const QString& word : words) {
                lostWords += known.contains(word) ? 0 : 1;
            }
            if (words.size() >= 4 && lostWords >= 2) {
                f.worstLines.emplace_back(lostWords, QStringLiteral("p%1: %2").arg(page).arg(
                                                         line.simplified().left(110)));
            }
        }
    }
    std::sort(f.worstLines.begin(), f.worstLines.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    if (f.worstLines.size() > 5) {
        f.worstLines.resize(5);
    }
    bool inReferences = false;
    static const QRegularExpression leaders(QStringLiteral("(\\.\\s?){5,}"));
    for (size_t i = 0; i < c.blocks.size(); ++i) {
        const Json& block = c.blocks[i];
        const std::string type = block.value("type", std::string());
        const QString text = textOf(block);
        f.leaderBlocks += text.contains(leaders) ? 1 : 0;
        if (type == "code") {
            ++f.codeBlocks;
            f.codeWithBreaks += text.contains(QLatin1Char('\n')) ? 1 : 0;
        }
        if (type == "heading") {
            const QString lower = text.trimmed().toLower();
            inReferences = lower == QStringLiteral("references") ||
                           lower == QStringLiteral("referências") ||
                           lower == QStringLiteral("bibliography");
        } else if (inReferences && !text.isEmpty()) {
            ++f.referenceBlocks;
            const QChar first = text.front();
            f.referenceFragments +=
                (first.isLower() || first.isDigit() || text.startsWith(QStringLiteral("http")) ||
                 text.startsWith(QStringLiteral("doi")))
                    ? 1
                    : 0;
        }
        if (type == "paragraph" && !endsSentence(text) && i + 1 < c.blocks.size()) {
            for (size_t j = i + 1; j < c.blocks.size(); ++j) {
                const std::string next = c.blocks[j].value("type", std::string());
                if (next != "paragraph" && next != "list_item") {
                    continue; // pictures and captions between the halves
                }
                const QString nextText = textOf(c.blocks[j]);
                if (c.blocks[j].value("page", 0) > block.value("page", 0) && !nextText.isEmpty() &&
                    nextText.front().isLower()) {
                    ++f.cutAtPageBreak;
                }
                break;
            }
        }
    }
    f.titleFirst = !c.title.empty() && !c.blocks.empty() &&
                   textOf(c.blocks[0]).simplified() == QString::fromStdString(c.title).simplified();
    return f;
}

void printRow(const char* label, const Figures& f) {
    std::printf("  %-7s lost %5d (%5.2f%%) extra %5d | dashes %3d quotes %3d accents %3d "
                "ff/fi/fl %3d | code %3d (%3d multi-line) | cut at page break %2d | "
                "references %3d (%2d fragments) | leader blocks %2d | title first %s | "
                "%4.0f ms/page\n",
                label, f.lost, f.shown > 0 ? 100.0 * f.lost / f.shown : 0.0, f.extra,
                f.lostClasses.dashes, f.lostClasses.quotes, f.lostClasses.accented,
                f.lostClasses.ligatures, f.codeBlocks, f.codeWithBreaks, f.cutAtPageBreak,
                f.referenceBlocks, f.referenceFragments, f.leaderBlocks,
                f.titleFirst ? "yes" : "no", f.msPerPage);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString baseline;
    QString server = QStringLiteral(SORVEL_SERVER_BIN);
    QString cacheDir = QDir::tempPath() + QStringLiteral("/sorvel-fidelity-ocr");
    QStringList pdfs;
    bool allowOcr = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--baseline") && i + 1 < args.size()) {
            baseline = args[++i];
        } else if (args[i] == QStringLiteral("--server") && i + 1 < args.size()) {
            server = args[++i];
        } else if (args[i] == QStringLiteral("--cache") && i + 1 < args.size()) {
            cacheDir = args[++i];
        } else if (args[i] == QStringLiteral("--ocr")) {
            allowOcr = true;
        } else {
            pdfs << args[i];
        }
    }
    if (pdfs.isEmpty()) {
        for (const char* name : {"type3-ligatures.pdf", "structure.pdf", "code-layout.pdf",
                                 "footnote-math.pdf", "unnamed-glyphs.pdf"}) {
            pdfs << QStringLiteral(SORVEL_SOURCE_DIR "/tests/data/conversion/") +
                        QLatin1String(name);
        }
        for (const char* name :
             {"zoo-design.pdf", "strucchange-intro.pdf", "Rcpp-attributes.pdf", "MVT_Rnews.pdf",
              "abntex2-modelo-artigo.pdf", "sandwich.pdf", "flexmix-intro.pdf"}) {
            pdfs << QStringLiteral(SORVEL_SHARED_TESTDATA "/pdfs/") + QLatin1String(name);
        }
    }
    std::printf("Fidelity against Tesseract at 300 dpi (lost: characters the page shows that the "
                "conversion lacks)\n");
    Figures totalBefore;
    Figures totalAfter;
    auto add = [](Figures& total, const Figures& f) {
        total.lost += f.lost;
        total.extra += f.extra;
        total.shown += f.shown;
        total.lostClasses.dashes += f.lostClasses.dashes;
        total.lostClasses.quotes += f.lostClasses.quotes;
        total.lostClasses.accented += f.lostClasses.accented;
        total.lostClasses.ligatures += f.lostClasses.ligatures;
        total.codeBlocks += f.codeBlocks;
        total.codeWithBreaks += f.codeWithBreaks;
        total.cutAtPageBreak += f.cutAtPageBreak;
        total.referenceBlocks += f.referenceBlocks;
        total.referenceFragments += f.referenceFragments;
        total.leaderBlocks += f.leaderBlocks;
        total.msPerPage += f.msPerPage;
    };
    for (const QString& pdf : pdfs) {
        const Conversion after = convert(server, pdf, allowOcr);
        if (!after.ok) {
            std::printf("%s: not converted\n", qPrintable(QFileInfo(pdf).fileName()));
            continue;
        }
        const QString info = run(QStringLiteral("pdfinfo"), {pdf});
        static const QRegularExpression pagesLine(QStringLiteral("Pages:\\s+(\\d+)"));
        const int pages = pagesLine.match(info).captured(1).toInt();
        const QStringList ocr = ocrPages(pdf, pages, cacheDir);
        std::printf("%s (%d pages)\n", qPrintable(QFileInfo(pdf).fileName()), pages);
        if (!baseline.isEmpty()) {
            const Conversion before = convert(baseline, pdf, allowOcr);
            if (before.ok) {
                const Figures f = measure(before, ocr);
                printRow("before", f);
                add(totalBefore, f);
            }
        }
        const Figures f = measure(after, ocr);
        printRow("after", f);
        add(totalAfter, f);
        for (const auto& [lost, line] : f.worstLines) {
            std::printf("    %2d words lost  %s\n", lost, qPrintable(line));
        }
    }
    std::printf("All PDFs (ms/page summed over the PDFs)\n");
    if (!baseline.isEmpty()) {
        printRow("before", totalBefore);
    }
    printRow("after", totalAfter);
    if (!baseline.isEmpty() && totalBefore.lost > 0) {
        std::printf("  lost characters after/before: %.3f\n",
                    double(totalAfter.lost) / double(totalBefore.lost));
    }
    return 0;
}
