// The reader over a generated article of 3,000 blocks (about 1.5 million UTF-16 code units,
// 100 figures and 50 equations) in a window of 1280 x 800: the time from making the reader to
// its first painted frame (at the start, and restoring at block 2,500), the frame times of a
// scripted scroll through the whole article (a third of the view per frame), the time to lay the
// visible region out again after a font size change, and the memory the scroll adds. Times are
// also given as ratios against showing and painting a plain window of the same size in the same
// run. With 1,000 highlights and 300 excerpts on the article: the time to compute every mark
// (anchors as stored, and with a tenth of them moved by a reconversion), a new highlight from the
// command to its painted frame, and the frames of the same scroll with the marks painted.
//
//   bench_reader [blocks]       (offscreen unless QT_QPA_PLATFORM says otherwise)
#include "bench_ui.h"
#include "data/api_client.h"
#include "data/local_store.h"
#include "l10n/locale_controller.h"
#include "reader/article_view.h"
#include "reader/picture_loader.h"
#include "reader/reader_screen.h"
#include "reading/anchor.h"
#include "reading/passage_marks.h"
#include "shell/screen_context.h"
#include "state/annotations_controller.h"
#include "state/library_controller.h"
#include "state/settings.h"
#include "support/await.h"
#include "support/memory_secure_store.h"
#include "theme/motion.h"
#include "theme/reader_colors.h"
#include "theme/theme.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Scrolls the whole article a third of the view per frame, each frame painted; the frame times.
std::vector<double> benchReaderScroll(ArticleView* view) {
    const qreal step = view->viewport()->height() / 3.0;
    std::vector<double> frames;
    QElapsedTimer timer;
    int guard = 0;
    while (guard++ < 200000) {
        const int before = view->topBlock();
        const qreal top = view->blockRect(before).top();
        timer.start();
        view->scrollByPixels(step);
        view->viewport()->repaint();
        frames.push_back(benchUi::ms(timer));
        QCoreApplication::processEvents();
        if (view->topBlock() == before && view->blockRect(before).top() == top)
            break; // the end
    }
    std::sort(frames.begin(), frames.end());
    return frames;
}

// Sentences of plausible words and numbers, `length` code units long.
QString benchReaderText(int seed, int length) {
    static const QStringList words = {
        QStringLiteral("reading"),  QStringLiteral("the"),      QStringLiteral("analysis"),
        QStringLiteral("of"),       QStringLiteral("variance"), QStringLiteral("shows"),
        QStringLiteral("that"),     QStringLiteral("students"), QStringLiteral("who"),
        QStringLiteral("annotate"), QStringLiteral("long"),     QStringLiteral("texts"),
        QStringLiteral("remember"), QStringLiteral("more"),     QStringLiteral("detail,"),
        QStringLiteral("although"), QStringLiteral("effects"),  QStringLiteral("vary."),
        QStringLiteral("ação"),     QStringLiteral("educação"), QStringLiteral("método")};
    QString out;
    out.reserve(length + 16);
    for (int i = 0; out.size() < length; ++i) {
        out += words[(seed * 7 + i * 13) % words.size()] + QLatin1Char(' ');
        if (i % 9 == 8) // a number now and then, so that passages are found once
            out += QString::number(seed * 100 + i) + QLatin1Char(' ');
    }
    return out.left(length);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    loadSorvelFonts();
    setMotionEnabled(false);
    const int count = argc > 1 ? std::max(200, QByteArray(argv[1]).toInt()) : 3000;

    QTemporaryDir dir;
    LocalStore store(dir.filePath(QStringLiteral("library")));
    QSettings prefs(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    MemorySecureStore secure;
    const std::unique_ptr<AppSettings> settings = await(AppSettings::load(&prefs, &secure));
    settings->setAppLocale(QStringLiteral("en"));
    LocaleController locale(settings.get());
    LibraryController controller(
        std::make_shared<ApiClient>(QUrl(QStringLiteral("http://127.0.0.1:9")), QString()), &store);
    await(controller.init());

    // The article: headings, paragraphs and list items, a figure every 30 blocks and an
    // equation every 60, pictures as the server sends them.
    const QString id = QStringLiteral("bench");
    QDir().mkpath(store.articleDir(id) + QStringLiteral("/assets"));
    const int figureEvery = std::max(1, count / 100);
    const int equationEvery = std::max(1, count / 50);
    QJsonArray blocks;
    qint64 total = 0;
    qint64 units = 0;
    int figures = 0;
    int equations = 0;
    for (int i = 0; i < count; ++i) {
        QJsonObject block{{QStringLiteral("index"), i}, {QStringLiteral("page"), 1 + i / 40}};
        if (i % figureEvery == figureEvery / 2) {
            const QString name = QStringLiteral("fig%1.jpg").arg(figures++);
            QImage picture(1200, 700 + (i % 5) * 60, QImage::Format_RGB32);
            picture.fill(Qt::white);
            QPainter painter(&picture);
            for (int bar = 0; bar < 12; ++bar)
                painter.fillRect(
                    QRect(80 + bar * 90, 600 - (bar * 37 + i) % 500, 60, (bar * 37 + i) % 500),
                    QColor(40 + bar * 15, 90, 160));
            painter.end();
            picture.save(store.assetFile(id, name), "JPG", 85);
            block.insert(QStringLiteral("type"), QStringLiteral("figure"));
            block.insert(QStringLiteral("image"), name);
            block.insert(QStringLiteral("weight"), 0);
        } else if (i % equationEvery == 0 && i > 0) {
            const QString name = QStringLiteral("eq%1.png").arg(equations++);
            QImage picture(420, 64, QImage::Format_RGB32);
            picture.fill(Qt::white);
            QPainter painter(&picture);
            painter.setFont(interFont(36));
            painter.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("y = ax² + bx + c"));
            painter.end();
            picture.save(store.assetFile(id, name), "PNG");
            block.insert(QStringLiteral("type"), QStringLiteral("equation"));
            block.insert(QStringLiteral("image"), name);
            block.insert(QStringLiteral("weight"), 0);
        } else {
            const bool heading = i % 25 == 1;
            const bool item = !heading && i % 9 == 4;
            const int length = heading ? 60 : item ? 220 : 520 + (i * 97) % 180;
            const QString text = benchReaderText(i, length);
            units += text.size();
            total += text.size();
            block.insert(QStringLiteral("type"), heading ? QStringLiteral("heading")
                                                 : item  ? QStringLiteral("list_item")
                                                         : QStringLiteral("paragraph"));
            if (heading)
                block.insert(QStringLiteral("level"), 2);
            block.insert(QStringLiteral("text"), text);
            block.insert(QStringLiteral("weight"), text.size());
        }
        blocks.append(block);
    }
    {
        QFile file(store.contentFile(id));
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("total_weight"), total},
                                             {QStringLiteral("blocks"), blocks}})
                       .toJson(QJsonDocument::Compact));
    }
    auto article = std::make_shared<LocalArticle>();
    article->meta.id = id;
    article->meta.filename = QStringLiteral("bench.pdf");
    article->meta.title = QStringLiteral("A long generated article");
    article->meta.status = ArticleStatus::ready;
    article->downloadedConvertedAt = 1;
    controller.library().articles.insert(id, article);

    ScreenContext context;
    context.library = &controller;
    context.settings = settings.get();
    context.locale = &locale;
    const QSize windowSize(1280, 800);
    QElapsedTimer timer;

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

    // Opening at the start, then restoring at block 2,500 (five sixths of the way).
    auto openAndPaint = [&](std::optional<int> start) {
        timer.start();
        auto* reader = new ReaderScreen(context, id, start);
        reader->resize(windowSize);
        benchUi::PaintWatch watch;
        reader->view()->viewport()->installEventFilter(&watch);
        reader->show();
        benchUi::untilPainted(watch);
        const double ms = benchUi::ms(timer);
        reader->view()->viewport()->removeEventFilter(&watch);
        return std::make_pair(reader, ms);
    };
    auto [first, openStart] = openAndPaint(std::nullopt);
    delete first;
    PictureLoader::instance()->waitForIdle();
    QCoreApplication::processEvents();
    article->progress = std::make_shared<const Progress>(
        Progress{count * 5 / 6, 200, 0.8, 1}); // restored line inside block 2,500
    auto [restored, openRestore] = openAndPaint(std::nullopt);
    const int restoredTop = restored->view()->topBlock();
    delete restored;
    article->progress.reset();
    PictureLoader::instance()->waitForIdle();
    QCoreApplication::processEvents();

    const long memoryBefore = benchUi::residentKb();
    auto [reader, openAgain] = openAndPaint(std::nullopt);
    Q_UNUSED(openAgain);
    ArticleView* view = reader->view();
    const long memoryShown = benchUi::residentKb();

    // The scripted scroll: a third of the view per frame, each frame painted.
    const std::vector<double> frames = benchReaderScroll(view);
    const long memoryAfter = benchUi::residentKb();
    PictureLoader::instance()->waitForIdle();

    // A font size change in the middle of the article: the visible region laid out again.
    view->jumpTo(count / 2, 0);
    QCoreApplication::processEvents();
    timer.start();
    settings->setFontSize(settings->fontSize() + 2);
    view->viewport()->repaint();
    const double fontChange = benchUi::ms(timer);

    const std::vector<double>& sorted = frames;
    const double worst = sorted.back();
    const double median = sorted[sorted.size() / 2];
    const double p95 = sorted[std::min(sorted.size() - 1, sorted.size() * 95 / 100)];

    std::printf("reader, %d blocks (%lld UTF-16 units of text, %d figures, %d equations), window "
                "%dx%d, platform %s\n",
                count, units, figures, equations, windowSize.width(), windowSize.height(),
                qPrintable(QGuiApplication::platformName()));
    std::printf("baseline (plain window shown and painted): %.2f ms\n", baseline);
    std::printf("open to first frame: %.2f ms (%.1fx baseline; target under 200 ms)\n", openStart,
                openStart / baseline);
    std::printf("open restoring at block %d: %.2f ms (%.1fx baseline; target under 200 ms); top "
                "block shown %d\n",
                count * 5 / 6, openRestore, openRestore / baseline, restoredTop);
    std::printf(
        "scrolling the whole article: %zu frames, median %.2f ms, p95 %.2f ms (%.2fx "
        "baseline; target under 8 ms), worst %.2f ms (%.2fx baseline; target under 16 ms)\n",
        frames.size(), median, p95, p95 / baseline, worst, worst / baseline);
    std::printf("font size change, visible region laid out and painted: %.2f ms (%.2fx baseline; "
                "target under 50 ms)\n",
                fontChange, fontChange / baseline);
    std::printf("memory: %.1f MB to show the reader, %.1f MB more after scrolling the whole "
                "article (target under 150 MB); layouts held at the end: %d\n",
                double(memoryShown - memoryBefore) / 1024.0,
                double(memoryAfter - memoryShown) / 1024.0, view->heldLayouts());
    delete reader;
    PictureLoader::instance()->waitForIdle();
    QCoreApplication::processEvents();

    // Marks: 1,000 highlights and 300 excerpts spread over the text blocks, each a stretch of
    // 30 to 150 units of one block.
    AnnotationsController annotations(&controller);
    const Work work = annotations.createWork(QStringLiteral("Bench"), CitationStyle::apa);
    const ArticleContent content = [&] {
        QFile file(store.contentFile(id));
        file.open(QIODevice::ReadOnly);
        return ArticleContent::fromJsonData(file.readAll());
    }();
    QList<int> textBlocks;
    for (int i = 0; i < content.blocks.size(); ++i) {
        if (content.blocks[i].textLength() > 200)
            textBlocks.append(i);
    }
    QList<MarkedPassage> passages;
    const ReaderColors colors = readerColors(ReaderTheme::light);
    for (int n = 0; n < 1300; ++n) {
        const int block = textBlocks[(n * 7919) % textBlocks.size()];
        const int length = content.blocks[block].textLength();
        const int start = (n * 131) % (length - 160);
        const Anchor anchor{block, start, block, start + 30 + (n * 17) % 120};
        const QString text = textAt(content, anchor);
        if (n < 300) {
            annotations.saveExcerpt(anchor, id, text, work.id);
            passages.append(MarkedPassage{anchor, text, colors.reference, {}});
        } else {
            const Highlight made = annotations.addHighlight(id, anchor, text);
            passages.append(MarkedPassage{anchor, text, colors.highlight, made.id});
        }
    }
    // The same passages with every tenth anchor stale (moved by a reconversion: a wrong block).
    QList<MarkedPassage> moved = passages;
    for (qsizetype n = 0; n < moved.size(); n += 10) {
        Anchor& anchor = moved[n].anchor;
        const int other = textBlocks[(anchor.startBlock * 31 + 5) % textBlocks.size()];
        anchor.startBlock = anchor.endBlock = other;
    }
    // The best of five runs; with `found`, the passages looked up anew are remembered between
    // runs, as the reader does while the article is open.
    auto marksMs = [&](const QList<MarkedPassage>& list, FoundPassages* found) {
        double best = 1e9;
        for (int round = 0; round < 5; ++round) {
            timer.start();
            const auto marks = computeBlockMarks(content, content, nullptr, list, found);
            best = std::min(best, benchUi::ms(timer));
            Q_UNUSED(marks);
        }
        return best;
    };
    const double marksAll = marksMs(passages, nullptr);
    const double marksMoved = marksMs(moved, nullptr);
    FoundPassages remembered;
    const double marksMovedAgain = marksMs(moved, &remembered);

    context.annotations = &annotations;
    auto [marked, openMarked] = openAndPaint(count / 2);
    ArticleView* markedView = marked->view();
    QCoreApplication::processEvents();
    // A new highlight: a stretch of the block at the top, from the command to the painted frame.
    int newBlock = markedView->topBlock();
    while (newBlock < count - 1 && content.blocks[newBlock].textLength() < 200)
        ++newBlock;
    markedView->jumpTo(newBlock, 0);
    QCoreApplication::processEvents();
    markedView->select({newBlock, 40}, {newBlock, 150});
    QCoreApplication::processEvents();
    timer.start();
    const std::optional<Anchor> found =
        anchorFor(content, markedView->selectedText(), newBlock, QSet<int>{newBlock});
    const double finding = benchUi::ms(timer);
    timer.start();
    marked->highlight();
    markedView->viewport()->repaint();
    const double newHighlight = benchUi::ms(timer);
    const bool highlighted = found && annotations.highlightsOf(id).size() == 1001;
    // The same with the references panel closed.
    markedView->select({newBlock, 200}, {newBlock, 260});
    marked->setPanelShown(false);
    QCoreApplication::processEvents();
    timer.start();
    marked->highlight();
    markedView->viewport()->repaint();
    const double withoutPanel = benchUi::ms(timer);
    markedView->jumpTo(0, 0);
    QCoreApplication::processEvents();
    const std::vector<double> markedFrames = benchReaderScroll(markedView);
    const double markedWorst = markedFrames.back();
    const double markedMedian = markedFrames[markedFrames.size() / 2];

    std::printf("marks: %lld passages (300 excerpts, 1,000 highlights) computed in %.2f ms (%.2fx "
                "baseline; target under 10 ms); with a tenth moved by a reconversion %.2f ms the "
                "first time, %.2f ms again\n",
                passages.size(), marksAll, marksAll / baseline, marksMoved, marksMovedAgain);
    std::printf("reader with the marks opened in %.2f ms; a new highlight (%s) from the command to "
                "its frame: %.2f ms (%.2fx baseline; target under 16 ms)\n",
                openMarked, highlighted ? "saved" : "NOT saved", newHighlight,
                newHighlight / baseline);
    std::printf("  of which finding the passage among the blocks in view: %.2f ms; the same "
                "highlight with the panel closed: %.2f ms\n",
                finding, withoutPanel);
    std::printf("scrolling with the marks: %zu frames, median %.2f ms, worst %.2f ms (%.2fx "
                "baseline; target under 16 ms)\n",
                markedFrames.size(), markedMedian, markedWorst, markedWorst / baseline);
    delete marked;
    PictureLoader::instance()->waitForIdle();
    annotations.dispose();
    return 0;
}
