// The shelf scrolled while a first sync runs: a signed-in library starts empty and syncs an
// account of 1,000 converted articles (records, content, cover, PDF) from a local sorvel-server,
// while the library screen's grid (1280 x 800) is scrolled up and down one third of the view per
// frame. A frame is one turn of the event loop with its scroll step: the sync's own work on the
// interface thread (answers read, records decoded, the library saved, the shelf told) lands in
// those turns. Baseline, same run: the same scroll over the same 1,000 articles once the sync is
// done. Targets while the sync runs: worst frame under 16 ms, p95 under 8 ms.
//
//   bench_shelf_sync [articles=1000]    (offscreen unless QT_QPA_PLATFORM says otherwise)
#include "bench_ui.h"
#include "data/api_client.h"
#include "data/local_store.h"
#include "l10n/locale_controller.h"
#include "shelf/lazy_shelf_view.h"
#include "shelf/library_screen.h"
#include "state/library_controller.h"
#include "state/settings.h"
#include "support/await.h"
#include "support/library_generator.h"
#include "support/memory_secure_store.h"
#include "support/seeded_server.h"
#include "theme/motion.h"
#include "theme/theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct ShelfSyncFrames {
    std::vector<double> frames;

    [[nodiscard]] double at(double share) const {
        std::vector<double> sorted = frames;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, std::size_t(double(sorted.size()) * share))];
    }
    [[nodiscard]] double worst() const { return *std::max_element(frames.begin(), frames.end()); }
};

// Scrolls up and down a third of the view per frame while `more` says so (at least `least`
// frames), timing every frame.
template <typename More>
ShelfSyncFrames shelfSyncScroll(QScrollArea* area, More more, std::size_t least) {
    ShelfSyncFrames out;
    QElapsedTimer timer;
    int direction = 1;
    while (more() || out.frames.size() < least) {
        QScrollBar* bar = area->verticalScrollBar();
        const int step = std::max(1, area->viewport()->height() / 3);
        timer.start();
        int next = bar->value() + direction * step;
        if (next > bar->maximum() || next < 0) {
            direction = -direction;
            next = std::clamp(bar->value() + direction * step, 0, std::max(0, bar->maximum()));
        }
        bar->setValue(next);
        QCoreApplication::processEvents(); // the sync's turn, layout, the frame painted
        out.frames.push_back(benchUi::ms(timer));
    }
    return out;
}

// An account whose articles are all converted, each with a few paragraphs, a cover and a PDF.
void shelfSyncSeed(ServerSeed::Account& account, int articles) {
    LibraryShape shape;
    shape.articles = articles;
    shape.highlights = 0;
    shape.excerpts = 0;
    shape.works = 0;
    shape.collections = 0;
    shape.uploads = 0;
    const LocalLibrary generated = generateLibrary(shape, 20240601);
    std::vector<QByteArray> covers;
    for (int variant = 0; variant < 20; ++variant)
        covers.push_back(benchUi::coverJpeg(variant));
    int index = 0;
    for (const LocalArticlePtr& article : generated.articles) {
        Article meta = article->meta;
        meta.id = QStringLiteral("a%1").arg(index);
        meta.status = ArticleStatus::ready;
        meta.convertedAt = 100;
        meta.coverAt = 5;
        meta.createdAt = 1700000000000 + index;
        QJsonArray blocks;
        for (int block = 0; block < 12; ++block)
            blocks.append(QJsonObject{
                {QStringLiteral("type"), QStringLiteral("paragraph")},
                {QStringLiteral("text"),
                 QStringLiteral("Paragraph %1 of article %2, long enough to be a paragraph of a "
                                "real article on the reading of long texts.")
                     .arg(block)
                     .arg(index)}});
        SeedFiles files;
        files.content = QJsonObject{{QStringLiteral("blocks"), blocks}};
        files.cover = covers[std::size_t(index) % covers.size()];
        files.pdf = "%PDF-1.4\n% article " + QByteArray::number(index) + "\n";
        account.article(meta.toJson(), files);
        ++index;
    }
}

void shelfSyncPrint(const char* what, const ShelfSyncFrames& frames, const ShelfSyncFrames& base) {
    std::printf("%s: %zu frames, median %.2f ms, p95 %.2f ms (%.2fx baseline), worst %.2f ms "
                "(%.2fx baseline)\n",
                what, frames.frames.size(), frames.at(0.5), frames.at(0.95),
                frames.at(0.95) / base.at(0.95), frames.worst(), frames.worst() / base.worst());
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    loadSorvelFonts();
    setMotionEnabled(false);
    const int articles = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 1000;

    const QString email = QStringLiteral("reader@example.org");
    ServerSeed seed;
    shelfSyncSeed(seed.account(email), articles);
    SeededServer server(std::move(seed));
    if (!server.start(300000)) {
        std::fprintf(stderr, "the server did not start:\n%s\n", qPrintable(server.log()));
        return 1;
    }

    QTemporaryDir dir;
    LocalStore store(dir.filePath(QStringLiteral("library")));
    QSettings prefs(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    MemorySecureStore secure;
    const std::unique_ptr<AppSettings> settings = await(AppSettings::load(&prefs, &secure));
    settings->setAppLocale(QStringLiteral("en"));
    settings->setLibraryView(ShelfView::grid);
    LocaleController locale(settings.get());
    LibraryController controller(server.client(email), &store);
    await(controller.init());

    ScreenContext inputs;
    inputs.library = &controller;
    inputs.settings = settings.get();
    inputs.locale = &locale;
    LibraryScreen screen(std::move(inputs));
    screen.resize(1280, 800);
    benchUi::PaintWatch watch;
    screen.show();
    screen.installEventFilter(&watch);
    benchUi::untilPainted(watch);
    auto* area = screen.findChild<QScrollArea*>(QStringLiteral("shelf-scroll"));
    if (!area) {
        std::fprintf(stderr, "the shelf has no scroll area\n");
        return 1;
    }

    // The first sync, scrolled through from its start to its end.
    QElapsedTimer clock;
    clock.start();
    const SyncLoop loop = controller.sync();
    const ShelfSyncFrames during = shelfSyncScroll(
        area, [&loop] { return !loop.isFinished(); }, 1);
    const double syncMs = benchUi::ms(clock);
    const int synced = int(controller.library().articles.size());
    if (controller.lastOutcome() != SyncOutcome::ok || synced != articles) {
        std::fprintf(stderr, "the sync did not bring the articles (%d of %d)\n", synced, articles);
        return 1;
    }
    // Baseline: the same scroll over the synced shelf, nothing else running.
    for (int settle = 0; settle < 50; ++settle)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::size_t left = std::max<std::size_t>(during.frames.size(), 200);
    const ShelfSyncFrames idle = shelfSyncScroll(
        area, [&left] { return --left > 0; }, 1);

    std::printf("shelf grid scrolled during a first sync of %d articles (content, cover, PDF), "
                "window 1280x800, platform %s; the sync took %.0f ms\n",
                articles, qPrintable(QGuiApplication::platformName()), syncMs);
    shelfSyncPrint("baseline, scrolling the synced shelf", idle, idle);
    shelfSyncPrint("scrolling during the sync", during, idle);
    std::printf("targets during the sync: worst under 16 ms (%s), p95 under 8 ms (%s)\n",
                during.worst() < 16 ? "met" : "missed", during.at(0.95) < 8 ? "met" : "missed");
    return 0;
}
