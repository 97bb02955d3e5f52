// The library screen's collections view: 200 collections over a library of 5,000 articles with
// covers, in a window of 1280 x 800 (the same library and harness as bench_shelf_grid): the time
// from showing the screen to its first frame painted, the frame times while scrolling the cards
// from top to bottom (a third of the view per frame), and the time to draw the view again after
// a change of the annotations. Each time is also given as a ratio against showing and painting a
// plain window of the same size in the same run.
//
//   bench_collections_view [collections] [articles]   (offscreen unless QT_QPA_PLATFORM says so)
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
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

long benchCollectionsResidentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

double benchCollectionsMs(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

// Notes that a widget has been painted.
class PaintWatch : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// Runs the event loop until the watched widget has painted (at most 5 seconds).
void benchCollectionsUntilPainted(PaintWatch& watch) {
    QElapsedTimer limit;
    limit.start();
    while (!watch.painted && limit.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A cover picture as the server sends it: a rendered first page, 600 pixels wide.
QImage benchCollectionsCover(int variant) {
    QImage picture(600, 810, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setPen(Qt::black);
    painter.setFont(interFont(34, QFont::Bold));
    painter.drawText(QRect(40, 60, 520, 200), Qt::TextWordWrap,
                     QStringLiteral("A study of reading on screens, part %1").arg(variant));
    painter.setFont(interFont(12));
    for (int line = 0; line < 40; ++line)
        painter.fillRect(QRect(40, 300 + line * 12, 200 + (line * 37 + variant * 11) % 320, 6),
                         QColor(60, 60, 60));
    return picture;
}

} // namespace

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
    std::vector<QByteArray> covers;
    for (int variant = 0; variant < 20; ++variant) {
        const QString file = dir.filePath(QStringLiteral("cover%1.jpg").arg(variant));
        benchCollectionsCover(variant).save(file, "JPG", 85);
        QFile read(file);
        read.open(QIODevice::ReadOnly);
        covers.push_back(read.readAll());
    }
    const QStringList topics{QStringLiteral("Education"), QStringLiteral("Psychology"),
                             QStringLiteral("Statistics"), QStringLiteral("Software")};
    const ReadingState states[] = {ReadingState::reading, ReadingState::want, ReadingState::read,
                                   ReadingState::notStarted, ReadingState::abandoned};
    for (int i = 0; i < count; ++i) {
        auto article = std::make_shared<LocalArticle>();
        article->meta.id = QStringLiteral("art-%1").arg(i);
        article->meta.filename = article->meta.id + QStringLiteral(".pdf");
        article->meta.title =
            QStringLiteral("Article number %1 on the reading of long texts").arg(i);
        article->meta.status = ArticleStatus::ready;
        article->meta.createdAt = count - i;
        article->meta.journal = QStringLiteral("Journal %1").arg(i % 40);
        article->meta.publisher = QStringLiteral("Publisher %1").arg(i % 7);
        article->meta.topics = {topics[i % 4], topics[(i + 1) % 4]};
        article->downloadedConvertedAt = 1;
        article->downloadedCoverAt = 1;
        article->progress = std::make_shared<const Progress>(Progress{1, 0, (i % 100) / 100.0, 1});
        article->mark = std::make_shared<const ReadingMark>(ReadingMark{states[i % 5], 1, false});
        QDir().mkpath(store.articleDir(article->meta.id));
        QFile cover(store.coverFile(article->meta.id));
        cover.open(QIODevice::WriteOnly);
        cover.write(covers[std::size_t(i) % covers.size()]);
        controller.library().articles.insert(article->meta.id, article);
    }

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
        PaintWatch watch;
        plain.installEventFilter(&watch);
        timer.start();
        plain.show();
        benchCollectionsUntilPainted(watch);
        baseline = benchCollectionsMs(timer);
    }

    const long memoryBefore = benchCollectionsResidentKb();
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
    const double made = benchCollectionsMs(timer);
    PaintWatch watch;
    grid->installEventFilter(&watch);
    screen.show();
    benchCollectionsUntilPainted(watch);
    const double firstFrame = benchCollectionsMs(timer);
    QScrollArea* area = view->scrollArea();
    if (!watch.painted) {
        std::fprintf(stderr, "the collections were not painted\n");
        return 1;
    }
    const long memoryShown = benchCollectionsResidentKb();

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
        const double build = benchCollectionsMs(part);
        QCoreApplication::processEvents(); // layout, and the frame painted and flushed
        frames.push_back(benchCollectionsMs(timer));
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
    const double redraw = benchCollectionsMs(timer);
    const long memoryAfter = benchCollectionsResidentKb();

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
