// The shelf grid over a library of 5,000 articles with covers: the time from showing the shelf
// to its first frame, the worst frame while scrolling from top to bottom, and the memory the
// scroll adds. Each figure is also given as a ratio against painting a plain window of the same
// size in the same run.
#include "data/local_store.h"
#include "l10n/app_localizations.h"
#include "shelf/shelf_grid.h"
#include "theme/motion.h"
#include "theme/theme.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <cstdio>

namespace {

long residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

double msSince(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    loadSorvelFonts();
    setMotionEnabled(false);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 5000;

    QTemporaryDir dir;
    LocalStore store(dir.path());
    // One cover picture, copied for every article (a cover as the server sends it).
    QImage picture(600, 810, QImage::Format_RGB32);
    {
        QPainter painter(&picture);
        QLinearGradient gradient(0, 0, 600, 810);
        gradient.setColorAt(0, QColor(15, 110, 120));
        gradient.setColorAt(1, QColor(240, 200, 120));
        painter.fillRect(picture.rect(), gradient);
        painter.setPen(Qt::white);
        painter.setFont(interFont(40, QFont::Bold));
        painter.drawText(picture.rect().adjusted(30, 60, -30, -30), Qt::TextWordWrap,
                         QStringLiteral("A study of reading on screens"));
    }
    const QString master = dir.filePath(QStringLiteral("cover.jpg"));
    picture.save(master, "JPG", 85);
    std::vector<LocalArticlePtr> articles;
    articles.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        auto article = std::make_shared<LocalArticle>();
        article->meta.id = QStringLiteral("art-%1").arg(i);
        article->meta.filename = article->meta.id + QStringLiteral(".pdf");
        article->meta.title =
            QStringLiteral("Article number %1 on the reading of long texts").arg(i);
        article->meta.status = ArticleStatus::ready;
        article->meta.topics = {QStringLiteral("Education"), QStringLiteral("Psychology")};
        article->downloadedConvertedAt = 1;
        article->downloadedCoverAt = 1;
        article->progress = std::make_shared<const Progress>(Progress{1, 0, (i % 100) / 100.0, 1});
        QDir().mkpath(store.articleDir(article->meta.id));
        QFile::copy(master, store.coverFile(article->meta.id));
        articles.push_back(article);
    }

    const QSize windowSize(1280, 800);
    // Baseline: a plain window of the same size shown and painted.
    QElapsedTimer timer;
    double baseline = 0;
    {
        QWidget plain;
        plain.resize(windowSize);
        timer.start();
        plain.show();
        (void)plain.grab();
        baseline = msSince(timer);
    }

    const long memoryBefore = residentKb();
    QScrollArea area;
    area.setWidgetResizable(true);
    area.resize(windowSize);
    auto* grid = new ShelfGrid(&AppLocalizations::english(), &store);
    timer.start();
    grid->setArticles(articles);
    area.setWidget(grid);
    area.show();
    QCoreApplication::processEvents();
    (void)area.grab();
    const double firstFrame = msSince(timer);

    QScrollBar* bar = area.verticalScrollBar();
    const int step = std::max(1, area.viewport()->height() / 3);
    double worst = 0;
    double total = 0;
    int frames = 0;
    for (int value = 0; value <= bar->maximum(); value += step) {
        timer.start();
        bar->setValue(value);
        QCoreApplication::processEvents();
        (void)area.viewport()->grab();
        const double frame = msSince(timer);
        worst = std::max(worst, frame);
        total += frame;
        ++frames;
    }
    const long memoryAfter = residentKb();

    std::printf("shelf grid, %d articles with covers, window %dx%d, %d columns\n", count,
                windowSize.width(), windowSize.height(), grid->columns());
    std::printf("baseline (plain window shown and painted): %.2f ms\n", baseline);
    std::printf("first frame: %.2f ms (%.1fx baseline)\n", firstFrame, firstFrame / baseline);
    std::printf("scrolling: %d frames, mean %.2f ms, worst %.2f ms (%.1fx baseline)\n", frames,
                total / frames, worst, worst / baseline);
    std::printf("memory growth: %.1f MB; tiles built at the end: %d\n",
                double(memoryAfter - memoryBefore) / 1024.0, grid->builtCount());
    return 0;
}
