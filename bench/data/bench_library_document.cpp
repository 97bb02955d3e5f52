// The library document at a large size: load, the encoding done on the event loop at every
// save, and the whole crash-safe save, against a bare simdjson DOM parse of the same file and
// QJsonDocument's compact writer.
//
//   bench_library_document [articles=10000] [runs=7] [keep DIR]
//   bench_library_document load DIR      (peak memory of loading alone)

#include "data/library_codec.h"
#include "data/local_store.h"
#include "support/library_generator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>
#include <simdjson.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

double medianMs(int runs, const std::function<void()>& work) {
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

long peakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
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
    const double simdParse = medianMs(runs, [&] {
        simdjson::dom::element root;
        if (parser.parse(padded).get(root) != simdjson::SUCCESS)
            std::abort();
    });
    // The same with a new parser reading the file, as a one-shot load does.
    const QByteArray path = QFile::encodeName(store.libraryFile());
    const double simdLoad = medianMs(runs, [&] {
        simdjson::dom::parser fresh;
        simdjson::dom::element root;
        if (fresh.load(path.constData()).get(root) != simdjson::SUCCESS)
            std::abort();
    });
    const double readFile = medianMs(runs, [&] {
        QFile f(store.libraryFile());
        if (!f.open(QIODevice::ReadOnly))
            std::abort();
        (void)f.readAll();
    });
    const double qtParse =
        medianMs(std::min(runs, 3), [&] { (void)QJsonDocument::fromJson(text); });

    const long rssBeforeLoad = peakRssMb();
    const double decode = medianMs(runs, [&] { (void)decodeLibraryDocument(text); });
    std::size_t loadedArticles = 0;
    const double load = medianMs(runs, [&] {
        const LocalLibrary loaded = QCoro::waitFor(store.load());
        loadedArticles = std::size_t(loaded.articles.size());
    });
    if (loadedArticles != std::size_t(articles))
        return 2;
    const long rssAfterLoad = peakRssMb();

    // Reference for writing: QJsonDocument's compact writer over the same document.
    const QJsonDocument qtDoc(library.toJson());
    const double qtWrite = medianMs(runs, [&] { (void)qtDoc.toJson(QJsonDocument::Compact); });
    const double encodeFresh = medianMs(runs, [&] { (void)encodeLibraryDocument(library); });
    // What save() does: the memory of the previous document is written over.
    QByteArray spare;
    const double encode =
        medianMs(runs, [&] { spare = encodeLibraryDocument(library, std::move(spare)); });
    const double save = medianMs(runs, [&] { QCoro::waitFor(store.save(library)); });

    std::printf("\n%-44s %9s %9s\n", "", "ms", "ratio");
    std::printf("%-44s %9.1f %9s\n", "simdjson DOM parse (reference)", simdParse, "1.00");
    std::printf("%-44s %9.1f %9.2f\n", "simdjson new parser, load(file)", simdLoad,
                simdLoad / simdParse);
    std::printf("%-44s %9.1f %9.2f\n", "read file into memory", readFile, readFile / simdParse);
    std::printf("%-44s %9.1f %9.2f\n", "QJsonDocument::fromJson", qtParse, qtParse / simdParse);
    std::printf("%-44s %9.1f %9.2f\n", "decode text to LocalLibrary", decode, decode / simdParse);
    std::printf("%-44s %9.1f %9.2f   target <= 6\n", "load (read file + decode)", load,
                load / simdParse);
    std::printf("%-44s %9s %9.2f   (against a new parser loading the file)\n", "", "",
                load / simdLoad);
    std::printf("\n%-44s %9.1f %9s\n", "QJsonDocument::toJson(Compact) (reference)", qtWrite,
                "1.00");
    std::printf("%-44s %9.1f %9.2f\n", "encode into new memory", encodeFresh,
                encodeFresh / qtWrite);
    std::printf("%-44s %9.1f %9.2f   target <= 0.5\n", "encode at save call (memory reused)",
                encode, encode / qtWrite);
    std::printf("%-44s %9.1f %9.2f\n", "whole save (encode, write, fsync, rename)", save,
                save / qtWrite);
    std::printf("\npeak RSS: %ld MB after generating, %ld MB before loads, %ld MB after loads "
                "(includes the QJsonDocument reference)\n",
                rssAfterGenerate, rssBeforeLoad, rssAfterLoad);
    return 0;
}
