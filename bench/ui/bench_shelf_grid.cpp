// The library screen's grid, then its list, over a library of 5,000 articles with covers, in a
// window of 1280 x 800: the time from showing the screen to its first frame painted (and to the
// covers in view painted), the frame times while scrolling the view from top to bottom (a
// scripted scroll of a third of the view per frame), and the memory the scroll adds. Each time is
// also given as a ratio against showing and painting a plain window of the same size in the same
// run.
//
//   bench_shelf_grid [articles] [grid|list]    (both views when none is named; offscreen unless
//                                              QT_QPA_PLATFORM says otherwise)
#include "bench_ui.h"
#include "data/api_client.h"
#include "data/local_store.h"
#include "l10n/locale_controller.h"
#include "shelf/cover_image.h"
#include "shelf/lazy_shelf_view.h"
#include "shelf/library_screen.h"
#include "shelf/shelf_grid.h"
#include "state/library_controller.h"
#include "state/settings.h"
#include "support/await.h"
#include "support/memory_secure_store.h"
#include "theme/motion.h"
#include "theme/theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Shows the library screen in the settings' view, then scrolls it from top to bottom; prints
// the figures. False when the shelf did not show.
bool benchShelfView(LibraryController& controller, AppSettings& settings, LocaleController& locale,
                    QSize windowSize, double baseline, int count) {
    const bool grid = settings.libraryView() == ShelfView::grid;
    QElapsedTimer timer;
    const long memoryBefore = benchUi::residentKb();
    ScreenContext inputs;
    inputs.library = &controller;
    inputs.settings = &settings;
    inputs.locale = &locale;
    timer.start();
    LibraryScreen screen(std::move(inputs));
    screen.resize(windowSize);
    benchUi::PaintWatch watch;
    screen.shelfView()->installEventFilter(&watch);
    screen.show();
    benchUi::untilPainted(watch);
    const double firstFrame = benchUi::ms(timer);
    LazyShelfView* shelf = screen.shelfView();
    auto* area = screen.findChild<QScrollArea*>(QStringLiteral("shelf-scroll"));
    if (!watch.painted || !shelf || !area) {
        std::fprintf(stderr, "the shelf was not painted\n");
        return false;
    }
    // Covers may arrive after the first frame (decoded in the background).
    QElapsedTimer limit;
    limit.start();
    auto decoding = [&shelf] {
        const QList<CoverImage*> covers = shelf->findChildren<CoverImage*>();
        return std::any_of(covers.begin(), covers.end(),
                           [](const CoverImage* cover) { return cover->isDecoding(); });
    };
    while (decoding() && limit.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const double coversReady = benchUi::ms(timer);
    const long memoryShown = benchUi::residentKb();

    QScrollBar* bar = area->verticalScrollBar();
    const int step = std::max(1, area->viewport()->height() / 3);
    std::vector<double> frames;
    double worstBuild = 0;
    double worstPaint = 0;
    double totalBuild = 0;
    QElapsedTimer part;
    for (int value = 0; value <= bar->maximum() + step - 1; value += step) {
        timer.start();
        part.start();
        bar->setValue(std::min(value, bar->maximum())); // items built for the new place
        const double build = benchUi::ms(part);
        part.start();
        QCoreApplication::processEvents(); // layout, and the frame painted and flushed
        const double paint = benchUi::ms(part);
        frames.push_back(benchUi::ms(timer));
        worstBuild = std::max(worstBuild, build);
        worstPaint = std::max(worstPaint, paint);
        totalBuild += build;
    }
    // The covers still on their way once the scroll stops.
    limit.start();
    while (decoding() && limit.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const long memoryAfter = benchUi::residentKb();
    std::vector<double> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    const double worst = sorted.back();
    const double median = sorted[sorted.size() / 2];
    const double p95 = sorted[std::min(sorted.size() - 1, sorted.size() * 95 / 100)];
    double total = 0;
    for (double frame : frames)
        total += frame;

    if (grid)
        std::printf("library screen, grid of %d articles with covers, window %dx%d, %d columns\n",
                    count, windowSize.width(), windowSize.height(),
                    qobject_cast<ShelfGrid*>(shelf)->columns());
    else
        std::printf("library screen, list of %d articles with covers, window %dx%d\n", count,
                    windowSize.width(), windowSize.height());
    std::printf("first frame: %.2f ms (%.1fx baseline; target under 150 ms); covers in view "
                "painted after %.2f ms\n",
                firstFrame, firstFrame / baseline, coversReady);
    std::printf("scrolling top to bottom: %zu frames, mean %.2f ms, median %.2f ms, p95 %.2f ms "
                "(%.2fx baseline; target under 8 ms), worst %.2f ms (%.2fx baseline; target under "
                "16 ms)\n",
                frames.size(), total / double(frames.size()), median, p95, p95 / baseline, worst,
                worst / baseline);
    std::printf("  of which building items: mean %.2f ms, worst %.2f ms; painting and flushing: "
                "worst %.2f ms\n",
                totalBuild / double(frames.size()), worstBuild, worstPaint);
    std::printf("memory: %.1f MB to show the screen, %.1f MB more after the scroll, %.1f MB in "
                "all (target under 100 MB); items built at the end: %d\n",
                double(memoryShown - memoryBefore) / 1024.0,
                double(memoryAfter - memoryShown) / 1024.0,
                double(memoryAfter - memoryBefore) / 1024.0, shelf->builtCount());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    loadSorvelFonts();
    setMotionEnabled(false);
    const int count = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 5000;

    QTemporaryDir dir;
    LocalStore store(dir.filePath(QStringLiteral("library")));
    QSettings prefs(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    MemorySecureStore secure;
    const std::unique_ptr<AppSettings> settings = await(AppSettings::load(&prefs, &secure));
    settings->setAppLocale(QStringLiteral("en"));
    settings->setLibraryView(ShelfView::grid);
    LocaleController locale(settings.get());
    // Nothing here talks to the server: the address only has to be well formed.
    LibraryController controller(
        std::make_shared<ApiClient>(QUrl(QStringLiteral("http://127.0.0.1:9")), QString()), &store);
    await(controller.init());

    // Twenty different covers, each article with its own file (as on a real shelf).
    benchUi::fillShelf(controller.library(), store, count);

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
    std::printf("platform %s; baseline (plain window shown and painted): %.2f ms\n",
                qPrintable(QGuiApplication::platformName()), baseline);

    const QByteArray only = argc > 2 ? QByteArray(argv[2]) : QByteArray();
    for (const ShelfView view : {ShelfView::grid, ShelfView::list}) {
        if (!only.isEmpty() && only != shelfViewName(view).toLatin1())
            continue;
        settings->setLibraryView(view);
        if (!benchShelfView(controller, *settings, locale, windowSize, baseline, count))
            return 1;
    }
    return 0;
}
