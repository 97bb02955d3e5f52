// Speed and quality of reading scanned pages (OCR), against Tesseract run by hand.
//
//   build/default/bench/bench_ocr [scan.pdf text.pdf]
//
// Per page of the scan (default: the shared zoo-design-scan.pdf): the page rendered with
// pdftoppm as the converter does it, then timed in the same run
//   - tesseract by hand on that rendering (same languages, resolution and output), once with
//     its own thread settings and once with OMP_THREAD_LIMIT=1 as the converter runs it;
//   - the converter's reading of the page (rendering, recognition, reading of the hOCR).
// Then the whole conversion of the scan, and its words of three letters or more against the
// conversion of the text PDF (recall, and order: longest common subsequence over the text
// PDF's word count).
#include "conversion/converter.h"
#include "conversion/ocr.h"
#include "server/ocr_words.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

using ocr_words::longWords;
using ocr_words::recallAndOrder;

// Starts the program with the given environment, throws its output away, waits without a time
// limit and returns elapsed wall seconds from the nanosecond timer.
double runTimed(const QString& program, const QStringList& args,
                const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, args);
    process.waitForFinished(-1);
    return timer.nsecsElapsed() / 1e9;
}

// Reads a conversion's content.json and gathers the longWords of every block whose text is a
// string.
QStringList contentWords(const QString& path) {
    std::ifstream in(path.toStdString());
    std::stringstream buffer;
    buffer << in.rdbuf();
    // Parsing with exceptions off yields a discarded value on bad or missing input. That fails the
    // object check, so an unreadable file gives an empty word list.
    const auto content = nlohmann::json::parse(buffer.str(), nullptr, false);
    QStringList words;
    if (!content.is_object()) {
        return words;
    }
    // A missing "blocks" member is read as an empty array.
    for (const auto& block : content.value("blocks", nlohmann::json::array())) {
        if (block.contains("text") && block["text"].is_string()) {
            words += longWords(QString::fromStdString(block["text"].get<std::string>()));
        }
    }
    return words;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // The first two arguments, when present, replace the scan and the text PDF.
    const QString scan =
        args.value(0, QStringLiteral(SORVEL_SHARED_TESTDATA "/pdfs/zoo-design-scan.pdf"));
    const QString text =
        args.value(1, QStringLiteral(SORVEL_SHARED_TESTDATA "/pdfs/zoo-design.pdf"));
    using namespace sorvel::server;
    // Default options; their languages are used both for the availability check and for tesseract
    // by hand.
    const OcrOptions options;
    if (!ocrAvailable(options.languages)) {
        std::fprintf(stderr, "tesseract with %s, or pdftoppm, is not installed\n",
                     options.languages.c_str());
        return 1;
    }
    // As the conversion child runs it.
    ::setenv("OMP_THREAD_LIMIT", "1", 0);
    QTemporaryDir work;
    const QString tesseract = QString::fromStdString(findProgram("tesseract"));
    const QString pdftoppm = QString::fromStdString(findProgram("pdftoppm"));
    // Both environments are copied after the setenv above, so the own-thread one has to remove the
    // variable explicitly.
    QProcessEnvironment ownThreads = QProcessEnvironment::systemEnvironment();
    ownThreads.remove(QStringLiteral("OMP_THREAD_LIMIT"));
    QProcessEnvironment oneThread = QProcessEnvironment::systemEnvironment();
    oneThread.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));

    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {scan});
    info.waitForFinished(-1);
    int pages = 0;
    // The page count comes from pdfinfo's "Pages:" line, skipping its six characters. Without such
    // a line it stays 0, the page loop does nothing and no mean row is printed.
    for (const QByteArray& line : info.readAllStandardOutput().split('\n')) {
        if (line.startsWith("Pages:")) {
            pages = line.mid(6).trimmed().toInt();
        }
    }
    std::printf("%s: %d pages, %d dpi, %s\n", qPrintable(scan), pages, kOcrDpi,
                options.languages.c_str());
    std::printf("%-6s %10s %12s %12s %10s %8s %8s\n", "page", "render s", "by hand s",
                "by hand 1t s", "ours s", "ours/1t", "ours/own");
    double sumHand = 0;
    double sumOne = 0;
    double sumOurs = 0;
    for (int page = 1; page <= pages; ++page) {
        // The same base path serves every page, so each page's rendering overwrites the last one.
        const QString base = work.path() + QStringLiteral("/hand");
        const QString number = QString::number(page);
        const double render =
            runTimed(pdftoppm,
                     {QStringLiteral("-r"), QString::number(kOcrDpi), QStringLiteral("-gray"),
                      QStringLiteral("-f"), number, QStringLiteral("-l"), number,
                      QStringLiteral("-singlefile"), scan, base},
                     oneThread);
        // Tesseract reads base.pgm, writes hOCR under base, with page segmentation mode 3 and the
        // converter's resolution and languages.
        const QStringList tesseractArgs = {
            base + QStringLiteral(".pgm"), base,
            QStringLiteral("--dpi"),       QString::number(kOcrDpi),
            QStringLiteral("-l"),          QString::fromStdString(options.languages),
            QStringLiteral("--psm"),       QStringLiteral("3"),
            QStringLiteral("hocr")};
        // The same rendering is recognised twice, first with tesseract's own thread settings and
        // then limited to one thread.
        const double hand = runTimed(tesseract, tesseractArgs, ownThreads);
        const double one = runTimed(tesseract, tesseractArgs, oneThread);
        const auto started = std::chrono::steady_clock::now();
        const OcrPage read = ocrPage(scan.toStdString(), page, options, work.path().toStdString(),
                                     std::chrono::steady_clock::time_point::max());
        const double ours =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        sumHand += hand;
        sumOne += one;
        sumOurs += ours;
        // Ratios above 1 mean our reading is slower, e.g. 3.0 s ours against 2.5 s one-thread
        // gives 1.20. Ours also includes rendering, which the by-hand columns leave out.
        std::printf("%-6d %10.2f %12.2f %12.2f %10.2f %8.2f %8.2f   (%zu words, confidence %.1f)\n",
                    page, render, hand, one, ours, ours / one, ours / hand, read.words.size(),
                    read.confidence);
    }
    // Guards the per-page means against division by zero.
    if (pages > 0) {
        std::printf("%-6s %10s %12.2f %12.2f %10.2f %8.2f %8.2f   per page\n", "mean", "",
                    sumHand / pages, sumOne / pages, sumOurs / pages, sumOurs / sumOne,
                    sumOurs / sumHand);
        std::printf("(ours = rendering + recognition; by hand = recognition of the same rendering "
                    "alone)\n");
    }

    const std::string scanOut = (work.path() + QStringLiteral("/scan")).toStdString();
    const std::string textOut = (work.path() + QStringLiteral("/text")).toStdString();
    QElapsedTimer timer;
    timer.start();
    // Only the scan's conversion is timed. The text PDF is converted just for its content.json,
    // and that outcome is ignored.
    const ConversionOutcome outcome = convertPdf(scan.toStdString(), scanOut, 400, options, 0);
    const double whole = timer.nsecsElapsed() / 1e9;
    (void)convertPdf(text.toStdString(), textOut, 400, options, 0);
    // The text PDF's words are the reference; the scan's words are scored against them for recall
    // and order.
    const auto [recall, order] =
        recallAndOrder(contentWords(QString::fromStdString(textOut + "/content.json")),
                       contentWords(QString::fromStdString(scanOut + "/content.json")));
    // The ratio compares the whole conversion with the one-thread tesseract time summed over
    // pages, and prints 0 when that sum is 0.
    std::printf("whole conversion of the scan: %.2f s (%s, %d blocks, OCR %.2f s, confidence "
                "%.1f); %.2f× tesseract by hand (one thread) on its pages\n",
                whole, outcome.error.empty() ? "ready" : outcome.error.c_str(), outcome.blocks,
                outcome.ocrSeconds, outcome.ocrConfidence, sumOne > 0 ? whole / sumOne : 0);
    std::printf("words of 3+ letters against the text PDF: recall %.3f, order %.3f\n", recall,
                order);
    return 0;
}
