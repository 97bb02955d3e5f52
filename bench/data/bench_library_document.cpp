// The library document at a large size: load, the encoding of every save, and the whole
// crash-safe save, against a bare simdjson DOM parse of the same file and QJsonDocument's
// compact writer; what a save holds the calling (interface) thread for, and what taking a copy of
// the library would cost instead (to encode and write on a worker); the load's reading and
// decoding run on a worker. And the reader's files for a long article.
//
//   bench_library_document [articles=10000] [runs=7] [keep DIR]
//   bench_library_document load DIR      (peak memory of loading alone)

#include "data/library_codec.h"
#include "data/local_store.h"
#include "reading/article_content.h"
#include "reading/translation.h"
#include "support/library_generator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>
#include <simdjson.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace {

// Median wall-clock and CPU time (this thread, user and system) of the runs. On a machine shared
// with other work the CPU time is the steadier figure, so the ratios use it.
struct Timing {
    double wall = 0;
    double cpu = 0;
};

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// `untimed` runs after each timed run, outside the timing (to finish what the run started).
Timing medianMs(int runs, const std::function<void()>& work,
                const std::function<void()>& untimed = {}) {
    std::vector<double> walls;
    std::vector<double> cpus;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        const double cpuStart = threadCpuMs();
        timer.start();
        work();
        walls.push_back(double(timer.nsecsElapsed()) / 1e6);
        cpus.push_back(threadCpuMs() - cpuStart);
        if (untimed)
            untimed();
    }
    std::sort(walls.begin(), walls.end());
    std::sort(cpus.begin(), cpus.end());
    return {walls[walls.size() / 2], cpus[cpus.size() / 2]};
}

void row(const char* name, Timing t, Timing reference, const char* note = "") {
    std::printf("%-44s %9.1f %9.1f %9.2f   %s\n", name, t.wall, t.cpu, t.cpu / reference.cpu, note);
}

long peakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// The files the reader opens for a long article: content.json of `blocks` text blocks of about
// 600 UTF-16 units, and translation.json with a text and five aligned sentences per block.
std::pair<QByteArray, QByteArray> readerFiles(int blocks) {
    QJsonArray contentBlocks;
    QJsonArray translatedBlocks;
    qint64 total = 0;
    for (int i = 0; i < blocks; ++i) {
        QString text;
        QJsonArray sentences;
        for (int sentence = 0; sentence < 5; ++sentence) {
            const int start = int(text.size());
            text += QStringLiteral("Sentence %1 of block %2 says what long articles say about "
                                   "reading, at some length and with some detail. ")
                        .arg(sentence)
                        .arg(i);
            sentences.append(QJsonArray{start, int(text.size()), start, int(text.size())});
        }
        total += text.size();
        contentBlocks.append(QJsonObject{{QStringLiteral("index"), i},
                                         {QStringLiteral("page"), 1 + i / 40},
                                         {QStringLiteral("type"), QStringLiteral("paragraph")},
                                         {QStringLiteral("text"), text},
                                         {QStringLiteral("weight"), text.size()}});
        translatedBlocks.append(QJsonObject{{QStringLiteral("text"), text.toUpper()},
                                            {QStringLiteral("sentences"), sentences}});
    }
    const QByteArray content = QJsonDocument(QJsonObject{{QStringLiteral("total_weight"), total},
                                                         {QStringLiteral("blocks"), contentBlocks}})
                                   .toJson(QJsonDocument::Compact);
    const QByteArray translation =
        QJsonDocument(QJsonObject{{QStringLiteral("converted_at"), 1},
                                  {QStringLiteral("blocks"), translatedBlocks}})
            .toJson(QJsonDocument::Compact);
    return {content, translation};
}

} // namespace

// Loads the library under root once and prints the time and the peak memory of this process,
// which then holds only the loaded library.
int loadOnly(const QString& root) {
    const long before = peakRssMb();
    LocalStore store(root);
    QElapsedTimer timer;
    timer.start();
    const LocalLibrary loaded = QCoro::waitFor(store.load());
    std::printf("loaded %lld articles in %.1f ms; peak RSS %ld MB (%ld MB before loading)\n",
                static_cast<long long>(loaded.articles.size()), double(timer.nsecsElapsed()) / 1e6,
                peakRssMb(), before);
    return 0;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "load")
        return loadOnly(QString::fromLocal8Bit(argv[2]));
    // "keep DIR" as third and fourth arguments: leave the generated library under DIR.
    const QString keepDir =
        argc > 4 && QByteArray(argv[3]) == "keep" ? QString::fromLocal8Bit(argv[4]) : QString();
    const int articles = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;

    LibraryShape shape;
    shape.articles = articles;
    shape.highlights = articles * 2;
    shape.excerpts = articles;
    shape.works = 200;
    shape.collections = 100;
    shape.uploads = 20;
    const LocalLibrary library = generateLibrary(shape, 20240601);
    const long rssAfterGenerate = peakRssMb();

    QTemporaryDir dir;
    LocalStore store(keepDir.isEmpty() ? dir.filePath("library") : keepDir);
    QCoro::waitFor(store.save(library));
    QFile file(store.libraryFile());
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray text = file.readAll();
    file.close();
    std::printf("library: %d articles, %d highlights, %d excerpts, %d works, %d collections\n",
                articles, shape.highlights, shape.excerpts, shape.works, shape.collections);
    std::printf("file size: %.1f MB (%lld bytes)\n", double(text.size()) / 1e6,
                static_cast<long long>(text.size()));

    // "decode" or "encode" as third argument: only that step, in a loop (for a profiler).
    if (argc > 3 && keepDir.isEmpty()) {
        const QByteArray only = argv[3];
        for (int i = 0; i < runs; ++i) {
            if (only == "decode")
                (void)decodeLibraryDocument(text);
            else
                (void)encodeLibraryDocument(library);
        }
        return 0;
    }

    // Reference for reading: simdjson's DOM parse of the same text (already in memory).
    simdjson::dom::parser parser;
    simdjson::padded_string padded(text.constData(), std::size_t(text.size()));
    const Timing simdParse = medianMs(runs, [&] {
        simdjson::dom::element root;
        if (parser.parse(padded).get(root) != simdjson::SUCCESS)
            std::abort();
    });
    // The same with a new parser reading the file, as a one-shot load does.
    const QByteArray path = QFile::encodeName(store.libraryFile());
    const Timing simdLoad = medianMs(runs, [&] {
        simdjson::dom::parser fresh;
        simdjson::dom::element root;
        if (fresh.load(path.constData()).get(root) != simdjson::SUCCESS)
            std::abort();
    });
    const Timing readFile = medianMs(runs, [&] {
        QFile f(store.libraryFile());
        if (!f.open(QIODevice::ReadOnly))
            std::abort();
        (void)f.readAll();
    });
    const Timing qtParse =
        medianMs(std::min(runs, 3), [&] { (void)QJsonDocument::fromJson(text); });

    const long rssBeforeLoad = peakRssMb();
    const Timing decode = medianMs(runs, [&] { (void)decodeLibraryDocument(text); });
    std::size_t loadedArticles = 0;
    const Timing load = medianMs(runs, [&] {
        const LocalLibrary loaded = QCoro::waitFor(store.load());
        loadedArticles = std::size_t(loaded.articles.size());
    });
    if (loadedArticles != std::size_t(articles))
        return 2;
    const long rssAfterLoad = peakRssMb();

    // Reference for writing: QJsonDocument's compact writer over the same document.
    const QJsonDocument qtDoc(library.toJson());
    const Timing qtWrite = medianMs(runs, [&] { (void)qtDoc.toJson(QJsonDocument::Compact); });
    const Timing encodeFresh = medianMs(runs, [&] { (void)encodeLibraryDocument(library); });
    // What save() does: the memory of the previous document is written over.
    QByteArray spare;
    const Timing encode =
        medianMs(runs, [&] { spare = encodeLibraryDocument(library, std::move(spare)); });
    const Timing save = medianMs(runs, [&] { QCoro::waitFor(store.save(library)); });
    // What a save holds the calling (interface) thread for: the call encodes, and writes at
    // once when no other operation of the store is queued; and what a copy of the library
    // (what a save encoding on a worker would take on the calling thread) costs.
    const Timing clone = medianMs(runs, [&] { (void)library.clone(); });
    std::optional<QCoro::Task<>> pending;
    const Timing saveCall = medianMs(
        runs, [&] { pending.emplace(store.save(library)); },
        [&] { QCoro::waitFor(std::move(*pending)); });

    std::printf("\n%-44s %9s %9s %9s\n", "", "wall ms", "cpu ms", "ratio");
    row("simdjson DOM parse (reference)", simdParse, simdParse);
    row("simdjson new parser, load(file)", simdLoad, simdParse);
    row("read file into memory", readFile, simdParse);
    row("QJsonDocument::fromJson", qtParse, simdParse);
    row("decode text to LocalLibrary", decode, simdParse);
    row("load (read file + decode)", load, simdParse,
        "on a worker: cpu is the calling thread's share");
    std::printf("%-44s %9s %9s %9.2f   wall against a new parser loading the file (target <= 6)\n",
                "", "", "", load.wall / simdLoad.wall);
    std::printf("\n");
    row("QJsonDocument::toJson(Compact) (reference)", qtWrite, qtWrite);
    row("encode into new memory", encodeFresh, qtWrite);
    row("encode at save call (memory reused)", encode, qtWrite, "target <= 0.5");
    row("whole save (encode, write, fsync, rename)", save, qtWrite, "wall time counts here (disk)");
    row("copy of the library (clone)", clone, qtWrite);
    row("save() call on the calling thread", saveCall, qtWrite,
        "the interface's share; a frame is 16 ms");

    // The reader's files, read on the interface thread when an article opens: one frame is the
    // budget (16 ms).
    for (const int blocks : {300, 3000}) {
        const std::pair<QByteArray, QByteArray> files = readerFiles(blocks);
        const QByteArray& contentText = files.first;
        const QByteArray& translationText = files.second;
        const Timing content =
            medianMs(runs, [&] { (void)ArticleContent::fromJsonData(contentText); });
        const Timing translation =
            medianMs(runs, [&] { (void)ArticleTranslation::fromJsonData(translationText); });
        const ArticleContent decoded = ArticleContent::fromJsonData(contentText);
        const ArticleTranslation aligned = ArticleTranslation::fromJsonData(translationText);
        const Timing apply = medianMs(runs, [&] { (void)aligned.apply(decoded); });
        std::printf("\nreader files, %d blocks (content %.1f MB, translation %.1f MB); a frame is "
                    "16 ms\n",
                    blocks, double(contentText.size()) / 1e6, double(translationText.size()) / 1e6);
        row("decode content.json", content, qtWrite);
        row("decode translation.json", translation, qtWrite);
        row("apply the translation to the content", apply, qtWrite);
    }
    std::printf("\npeak RSS: %ld MB after generating, %ld MB before loads, %ld MB after loads "
                "(includes the QJsonDocument reference)\n",
                rssAfterGenerate, rssBeforeLoad, rssAfterLoad);
    return 0;
}
