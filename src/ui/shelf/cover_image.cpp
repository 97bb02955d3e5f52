#include "shelf/cover_image.h"

#include "data/local_store.h"
#include "shelf/shelf_metrics.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "widgets/icon.h"
#include "widgets/paint.h"

#include <QCache>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTextLayout>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>

#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace coverMetrics = shelf_metrics::cover;

// Decoded covers by file, modification time and width, so that scrolling back over a shelf does
// not decode the same files again. Costs are in kilobytes; about 40 MB at most.
constexpr int coverCacheKilobytes = 40 * 1024;

QCache<QString, QImage>& coverCache() {
    static QCache<QString, QImage> cache(coverCacheKilobytes);
    return cache;
}

// A cover being decoded in the background and the widgets waiting for it: a file wanted by
// several covers at once is decoded once. When the last of them goes away before the decoding
// started (a shelf scrolled past), the decoding is skipped.
struct CoverDecoding {
    QList<QPointer<CoverImage>> waiters;
    std::shared_ptr<std::atomic_bool> unwanted = std::make_shared<std::atomic_bool>(false);
};

// Covers asked for last are decoded first: those are the ones in view.
int nextCoverPriority() {
    static int priority = 0;
    priority = priority == std::numeric_limits<int>::max() ? 0 : priority + 1;
    return priority;
}

// The decodings under way, by cache key.
QHash<QString, CoverDecoding>& coverDecodings() {
    static QHash<QString, CoverDecoding> decodings;
    return decodings;
}

// The threads that decode covers in the background: one core is left to the interface, and
// they run at a lower priority, so that a view receiving many covers keeps painting on time.
QThreadPool& coverPool() {
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool(QCoreApplication::instance());
        made->setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
        return made;
    }();
    return *pool;
}

void coverLowerPriority() {
    thread_local bool lowered = false;
    if (!lowered) {
        // A thread's own niceness; failing leaves it at the usual priority.
        (void)setpriority(PRIO_PROCESS, id_t(gettid()), 5);
        lowered = true;
    }
}

int& coverDecodes() {
    static int count = 0;
    return count;
}

// The cache key of a file at a width: none when there is no such file.
std::optional<QString> coverKey(const QString& file, int width) {
    const QFileInfo info(file);
    if (!info.isFile())
        return std::nullopt;
    return file + QLatin1Char('|') + QString::number(info.lastModified().toMSecsSinceEpoch()) +
           QLatin1Char('|') + QString::number(width);
}

// Reads a file at a width; safe on any thread (no cache).
QImage coverRead(const QString& file, int width) {
    QImageReader reader(file);
    const QSize size = reader.size();
    if (size.isValid() && size.width() > 0) {
        const int height = std::max(1, qRound(double(size.height()) * width / size.width()));
        reader.setScaledSize(QSize(width, height));
    }
    return reader.read();
}

void coverRemember(const QString& key, const QImage& image) {
    ++coverDecodes();
    if (image.isNull())
        return;
    const int cost = std::max<qsizetype>(1, image.sizeInBytes() / 1024);
    coverCache().insert(key, new QImage(image), int(cost));
}

} // namespace

CoverImage::CoverImage(LocalArticlePtr article, LocalStore* store, bool compact,
                       std::optional<int> decodeWidth, QWidget* parent, bool inBackground)
    : QWidget(parent), m_article(std::move(article)), m_compact(compact) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    if (m_article && m_article->downloadedCoverAt && store) {
        const int width =
            std::clamp(decodeWidth.value_or(compact ? coverMetrics::compactDecodeWidth
                                                    : coverMetrics::defaultDecodeWidth),
                       1, coverMetrics::maxDecodeWidth);
        const QString file = store->coverFile(m_article->meta.id);
        if (!inBackground) {
            m_image = decode(file, width);
        } else if (const std::optional<QString> key = coverKey(file, width)) {
            if (const QImage* cached = coverCache().object(*key)) {
                m_image = *cached;
            } else {
                m_decoding = true;
                m_decodingKey = *key;
                auto& decodings = coverDecodings();
                const bool started = decodings.contains(*key);
                CoverDecoding& decoding = decodings[*key];
                decoding.waiters.append(this);
                if (!started) {
                    coverPool().start(
                        QRunnable::create([key = *key, file, width, unwanted = decoding.unwanted] {
                            if (unwanted->load())
                                return;
                            coverLowerPriority();
                            const QImage image = coverRead(file, width);
                            QMetaObject::invokeMethod(
                                QCoreApplication::instance(),
                                [key, image] {
                                    coverRemember(key, image);
                                    const CoverDecoding done = coverDecodings().take(key);
                                    for (const QPointer<CoverImage>& cover : done.waiters) {
                                        if (cover)
                                            cover->_decoded(image);
                                    }
                                },
                                Qt::QueuedConnection);
                        }),
                        nextCoverPriority());
                }
            }
        }
    }
    setObjectName(m_image.isNull() ? QStringLiteral("cover-placeholder")
                                   : QStringLiteral("cover-image"));
}

CoverImage::~CoverImage() {
    if (!m_decoding)
        return;
    auto& decodings = coverDecodings();
    const auto it = decodings.find(m_decodingKey);
    if (it == decodings.end())
        return;
    it->waiters.removeIf(
        [this](const QPointer<CoverImage>& cover) { return !cover || cover == this; });
    if (it->waiters.isEmpty()) {
        it->unwanted->store(true);
        decodings.erase(it);
    }
}

void CoverImage::_decoded(const QImage& image) {
    m_decoding = false;
    m_decodingKey.clear();
    m_image = image;
    if (!m_image.isNull())
        setObjectName(QStringLiteral("cover-image"));
    update();
}

int CoverImage::decodeCount() {
    return coverDecodes();
}

void CoverImage::setRadius(qreal radius) {
    m_radius = radius;
    update();
}

QImage CoverImage::decode(const QString& file, int width) {
    const std::optional<QString> key = coverKey(file, width);
    if (!key)
        return {};
    if (const QImage* cached = coverCache().object(*key))
        return *cached;
    QImage image = coverRead(file, width);
    coverRemember(*key, image);
    return image;
}

void CoverImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint::prepare(painter);
    const SorvelPalette& palette = SorvelPalette::of(this);
    const QRectF box = rect();
    if (m_radius > 0)
        painter.setClipPath(paint::rounded(box, m_radius));
    if (!m_image.isNull()) {
        // Cover the box: scale to the larger ratio, crop, keep the top centre.
        const qreal dpr = devicePixelRatioF();
        const qreal scale =
            std::max(box.width() * dpr / m_image.width(), box.height() * dpr / m_image.height());
        const qreal sourceWidth = box.width() * dpr / scale;
        const qreal sourceHeight = box.height() * dpr / scale;
        const QRectF source((m_image.width() - sourceWidth) / 2, 0, sourceWidth, sourceHeight);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(box, m_image, source);
        return;
    }
    painter.fillRect(box, palette.surfaceMuted);
    // A picture on its way: the plain ground, without the placeholder's icon.
    if (m_decoding)
        return;
    if (m_compact) {
        const qreal margin = coverMetrics::compactIconMargin;
        const qreal side = std::min<qreal>(std::min(box.width(), box.height()) - 2 * margin,
                                           coverMetrics::compactIconMax);
        Icon("article").paint(painter,
                              QRectF(box.center() - QPointF(side / 2, side / 2), QSizeF(side, side))
                                  .intersected(box.adjusted(margin, margin, -margin, -margin)),
                              palette.inkMuted);
        return;
    }
    // Title from the top left, at most six lines, then the article icon (neither when a veil
    // writes the title).
    if (!m_titleShown)
        return;
    const qreal y = paintPlaceholderTitle(
        painter, box, m_article ? m_article->meta.displayTitle() : QString(), palette.inkMuted);
    const qreal left = box.left() + coverMetrics::titlePadding;
    if (y + coverMetrics::iconSize <= box.bottom())
        Icon("article").paint(painter,
                              QRectF(left, y, coverMetrics::iconSize, coverMetrics::iconSize),
                              withOpacity(palette.inkMuted, coverMetrics::iconOpacity));
}

qreal CoverImage::paintPlaceholderTitle(QPainter& painter, const QRectF& box, const QString& title,
                                        const QColor& color) {
    const QRectF area = box.adjusted(coverMetrics::titlePadding, coverMetrics::titleTop,
                                     -coverMetrics::titlePadding, -coverMetrics::titlePadding);
    const QFont font = sorvelFont(TextStyle::labelMediumEmphasized);
    const QFontMetricsF metrics(font);
    const qreal lineHeight = font.pixelSize() * coverMetrics::titleLineHeight;
    QTextLayout layout(title, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<QTextLine> lines;
    while (lines.size() < coverMetrics::titleMaxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(area.width());
        lines.append(line);
    }
    const bool more = layout.createLine().isValid();
    layout.endLayout();
    painter.setFont(font);
    painter.setPen(color);
    qreal y = area.top();
    const QString text = layout.text();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (y + lineHeight > area.bottom())
            break;
        QString part = text.mid(lines[i].textStart(), lines[i].textLength()).trimmed();
        if (i == lines.size() - 1 && more)
            part = metrics.elidedText(part + QStringLiteral("…"), Qt::ElideRight, area.width());
        painter.drawText(QRectF(area.left(), y, area.width(), lineHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, part);
        y += lineHeight;
    }
    return y + coverMetrics::iconGap;
}

void CoverImage::setTitleShown(bool shown) {
    if (m_titleShown == shown)
        return;
    m_titleShown = shown;
    update();
}
