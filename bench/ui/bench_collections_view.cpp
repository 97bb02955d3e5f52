// The library screen's collections view: 200 collections over a library of 5,000 articles with
// covers, in a window of 1280 x 800 (the same library and harness as bench_shelf_grid): the time
// from showing the screen to its first frame painted, the frame times while scrolling the cards
// from top to bottom (a third of the view per frame), and the time to draw the view again after
// a change of the annotations. Each time is also given as a ratio against showing and painting a
// plain window of the same size in the same run.
//
//   bench_collections_view [collections] [articles]   (offscreen unless QT_QPA_PLATFORM says so)
#include "bench_ui.h"
#include "collections/collections_view.h"
#include "data/api_client.h"
#include "data/local_store.h"
#include "l10n/locale_controller.h"
#include "shelf/library_screen.h"
#include "state/annotations_controller.h"
#include "state/library_controller.h"
#include "state/settings.h"
#include "support/await.h"
#include "support/memory_secure_store.h"
#include "theme/motion.h"
#include "theme/theme.h"
#include "widgets/lazy_item_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    loadSorvelFonts();
    setMotionEnabled(false);
    const int collections = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 200;
    const int count = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 5000;

    QTemporaryDir dir;
    LocalStore store(dir.filePath(QStringLiteral("library")));
    QSettings prefs(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    MemorySecureStore secure;
    const std::unique_ptr<AppSettings> settings = await(AppSettings::load(&prefs, &secure));
    settings->setAppLocale(QStringLiteral("en"));
    settings->setLibraryView(ShelfView::collections);
    LocaleController locale(settings.get());
    // Nothing here talks to the server: the address only has to be well formed.
    LibraryController controller(
        std::make_shared<ApiClient>(QUrl(QStringLiteral("http://127.0.0.1:9")), QString()), &store);
    await(controller.init());

    // Twenty different covers, each article with its own file (as on a real shelf).
    benchUi::fillShelf(controller.library(), store, count);

    // Collections of 5 to 60 articles, spread over the shelf.
    AnnotationsController annotations(&controller);
    for (int c = 0; c < collections; ++c) {
        Collection collection;
        collection.id = QStringLiteral("col-%1").arg(c);
        collection.name = QStringLiteral("Collection %1").arg(c);
        collection.color = static_cast<CollectionColor>(c % 6);
        for (int k = 0; k < 5 + (c * 7) % 56; ++k)
            collection.articleIds.append(QStringLiteral("art-%1").arg((c * 97 + k * 13) % count));
        collection.createdAt = collection.updatedAt = 1;
        controller.library().collections.insert(collection.id, collection);
    }

    const QSize windowSize(1280, 800);
    QElapsedTimer timer;
    // Baseline: a plain window of the same size shown and painted.
    double baseline = 0;
    {
        QWidget plain;
        plain.resize(windowSize);
        benchUi::PaintWatch watch;
        plain.installEventFilter(&watch);
        timer.start();
        plain.show();
        benchUi::untilPainted(watch);
        baseline = benchUi::ms(timer);
    }

    const long memoryBefore = benchUi::residentKb();
    ScreenContext inputs;
    inputs.library = &controller;
    inputs.annotations = &annotations;
    inputs.settings = settings.get();
    inputs.locale = &locale;
    timer.start();
    LibraryScreen screen(std::move(inputs));
    screen.resize(windowSize);
    CollectionsView* view = screen.collectionsView();
    if (!view) {
        std::fprintf(stderr, "the collections view was not made\n");
        return 1;
    }
    auto* grid = static_cast<LazyItemView*>(view->grid());
    const double made = benchUi::ms(timer);
    benchUi::PaintWatch watch;
    grid->installEventFilter(&watch);
    screen.show();
    benchUi::untilPainted(watch);
    const double firstFrame = benchUi::ms(timer);
    QScrollArea* area = view->scrollArea();
    if (!watch.painted) {
        std::fprintf(stderr, "the collections were not painted\n");
        return 1;
    }
    const long memoryShown = benchUi::residentKb();

    QScrollBar* bar = area->verticalScrollBar();
    const int step = std::max(1, area->viewport()->height() / 3);
    std::vector<double> frames;
    double worstBuild = 0;
    double totalBuild = 0;
    QElapsedTimer part;
    for (int value = 0; value <= bar->maximum() + step - 1; value += step) {
        timer.start();
        part.start();
        bar->setValue(std::min(value, bar->maximum())); // cards built for the new place
        const double build = benchUi::ms(part);
        QCoreApplication::processEvents(); // layout, and the frame painted and flushed
        frames.push_back(benchUi::ms(timer));
        worstBuild = std::max(worstBuild, build);
        totalBuild += build;
    }
    std::vector<double> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    const double worst = sorted.back();
    const double median = sorted[sorted.size() / 2];
    double total = 0;
    for (double frame : frames)
        total += frame;

    // A change of one collection: the whole view is drawn again from the controller.
    timer.start();
    annotations.renameCollection(QStringLiteral("col-0"), QStringLiteral("Renamed"));
    QCoreApplication::processEvents();
    const double redraw = benchUi::ms(timer);
    const long memoryAfter = benchUi::residentKb();

    std::printf("collections view, %d collections over %d articles with covers, window %dx%d, "
                "%d columns, platform %s\n",
                collections, count, windowSize.width(), windowSize.height(), view->columns(),
                qPrintable(QGuiApplication::platformName()));
    std::printf("baseline (plain window shown and painted): %.2f ms\n", baseline);
    std::printf("first frame: %.2f ms (%.1fx baseline; target under 150 ms), of which making the "
                "screen %.2f ms\n",
                firstFrame, firstFrame / baseline, made);
    std::printf("scrolling top to bottom: %zu frames, mean %.2f ms, median %.2f ms, worst %.2f ms "
                "(%.1fx baseline; target under 16 ms)\n",
                frames.size(), total / double(frames.size()), median, worst, worst / baseline);
    std::printf("  of which building cards: mean %.2f ms, worst %.2f ms\n",
                totalBuild / double(frames.size()), worstBuild);
    std::printf("drawn again after a rename: %.2f ms (%.1fx baseline)\n", redraw,
                redraw / baseline);
    std::printf("memory: %.1f MB to show the screen, %.1f MB more after the scroll; cards built "
                "at the end: %d\n",
                double(memoryShown - memoryBefore) / 1024.0,
                double(memoryAfter - memoryShown) / 1024.0, grid->builtCount());
    annotations.dispose();
    return 0;
}
