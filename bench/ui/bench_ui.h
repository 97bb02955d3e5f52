#pragma once

// What the interface benchmarks share: timing, memory, waiting for a paint, and a shelf of
// articles with covers as the server sends them.

#include "data/local_store.h"
#include "data/models.h"
#include "theme/theme.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QStringList>

#include <memory>
#include <vector>

namespace benchUi {

// The process's resident memory, in kilobytes (0 when unknown).
inline long residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

inline double ms(const QElapsedTimer& timer) {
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
inline void untilPainted(PaintWatch& watch) {
    QElapsedTimer limit;
    limit.start();
    while (!watch.painted && limit.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A cover as the server sends it: a rendered first page, 600 pixels wide, as JPEG.
inline QByteArray coverJpeg(int variant) {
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
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPG", 85);
    return bytes;
}

// Puts `count` converted articles "art-0"… on the shelf, newest first, with journals, topics,
// progress and reading states, each with a cover file of its own (twenty different pictures).
inline void fillShelf(LocalLibrary& library, const LocalStore& store, int count) {
    std::vector<QByteArray> covers;
    for (int variant = 0; variant < 20; ++variant)
        covers.push_back(coverJpeg(variant));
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
        library.articles.insert(article->meta.id, article);
    }
}

} // namespace benchUi
