/*
 * Decodes picture files on a thread pool at the size they are drawn, optionally tinted, and caches
 * the results by request key in a cache bounded by kilobytes. `picture` is the entry point. It
 * returns a cached image at once. Otherwise it queues a worker that first checks the shared wanted
 * set under `m_wantedLock`, decodes, and posts `_finish` back to the loader's thread. `_finish`
 * fills the cache or the failed set and emits `decoded`. `m_pending`, `m_failed` and the cache are
 * touched only on the loader's thread; only `m_wanted` is shared with workers.
 */
#include "reader/picture_loader.h"

#include "reader/reader_metrics.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImageIOHandler>
#include <QImageReader>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

namespace {

// The cache holds about this many kilobytes of decoded pictures.
constexpr int pictureCacheKilobytes = 48 * 1024;

} // namespace

// The key joins the file, the size and, when tinted, the tint's hex RGBA and mode. For example, an
// untinted "a.png" at 200x100 gives "a.png|200x100|", so the same file at another size or tint is
// cached separately.
QString PictureRequest::key() const {
    return file + QLatin1Char('|') + QString::number(size.width()) + QLatin1Char('x') +
           QString::number(size.height()) + QLatin1Char('|') +
           (tint.isValid() ? QString::number(tint.rgba(), 16) + QString::number(int(tintMode))
                           : QString());
}

PictureLoader* PictureLoader::instance() {
    // A QPointer turns null once the application deletes the loader, so a later call builds a new
    // one.
    static QPointer<PictureLoader> loader;
    if (!loader)
        loader = new PictureLoader(QCoreApplication::instance());
    return loader;
}

PictureLoader::PictureLoader(QObject* parent)
    : QObject(parent), m_pool(new QThreadPool(this)), m_cache(pictureCacheKilobytes) {
    // One core is left free: 8 ideal threads give 7 workers, and a single-core machine still gets
    // 1.
    m_pool->setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
}

PictureLoader::~PictureLoader() {
    // Queued decodes that have not started are dropped; the loader then waits for running ones,
    // which still refer to it.
    m_pool->clear();
    m_pool->waitForDone();
}

QImage PictureLoader::picture(const PictureRequest& request) {
    const QString key = request.key();
    if (QImage* cached = m_cache.object(key))
        return *cached;
    // A failed key is not retried until `clear()`, and a pending one is not queued twice; both
    // return a null image.
    if (m_failed.contains(key) || m_pending.contains(key))
        return {};
    m_pending.insert(key);
    {
        QMutexLocker lock(&m_wantedLock);
        // The key is marked wanted so the worker's check passes unless `setWanted` replaces the
        // set before the worker runs.
        m_wanted.insert(key);
    }
    PictureLoader* self = this;
    m_pool->start([self, request, key] {
        bool wanted = false;
        {
            QMutexLocker lock(&self->m_wantedLock);
            wanted = self->m_wanted.contains(key);
        }
        // A dropped request still clears its pending mark on the loader's thread, so asking for it
        // again queues a new decode.
        if (!wanted) {
            QMetaObject::invokeMethod(
                self, [self, key] { self->m_pending.remove(key); }, Qt::QueuedConnection);
            return;
        }
        QImage image = decode(request);
        QMetaObject::invokeMethod(
            self, [self, key, image] { self->_finish(key, image); }, Qt::QueuedConnection);
    });
    return {};
}

bool PictureLoader::failed(const PictureRequest& request) const {
    return m_failed.contains(request.key());
}

void PictureLoader::setWanted(const QSet<QString>& keys) {
    QMutexLocker lock(&m_wantedLock);
    m_wanted = keys;
}

void PictureLoader::_finish(const QString& key, const QImage& image) {
    m_pending.remove(key);
    if (image.isNull())
        m_failed.insert(key);
    else
        m_cache.insert(key, new QImage(image),
                       int(std::max<qsizetype>(1, image.sizeInBytes() / 1024)));
    Q_EMIT decoded(key);
}

QSize PictureLoader::pixelSize(const QString& file) {
    const auto found = m_sizes.constFind(file);
    if (found != m_sizes.constEnd())
        return *found;
    QSize size;
    if (QFileInfo(file).isFile()) {
        QImageReader reader(file);
        reader.setAutoTransform(true);
        size = reader.size();
        // For a picture rotated a quarter turn, a 4000x3000 header is reported as the 3000x4000 it
        // is shown at.
        if (reader.transformation() & QImageIOHandler::TransformationRotate90)
            size.transpose();
        if (!size.isValid() || size.isEmpty() || !decodable(file, size))
            size = QSize();
    }
    // Invalid sizes are cached too, so a missing file stays invalid until `clear()`.
    m_sizes.insert(file, size);
    return size;
}

bool PictureLoader::decodable(const QString& file, QSize pixelSize) {
    // The product is taken in 64 bits so large sides cannot overflow. 8000x8000 is exactly the
    // limit and passes; 10000x8000 needs a reader that can decode scaled.
    if (qint64(pixelSize.width()) * pixelSize.height() <= reader_metrics::pictureMaxPixels)
        return true;
    // Larger pictures only when the format decodes straight to a smaller size.
    QImageReader reader(file);
    return reader.supportsOption(QImageIOHandler::ScaledSize);
}

QImage PictureLoader::decode(const PictureRequest& request) {
    if (request.size.isEmpty())
        return {};
    QImageReader reader(request.file);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (!full.isValid() || full.isEmpty())
        return {};
    const bool huge = qint64(full.width()) * full.height() > reader_metrics::pictureMaxPixels;
    if (huge && !reader.supportsOption(QImageIOHandler::ScaledSize))
        return {};
    QSize target = request.size;
    // The scaled size is taken in the file's stored orientation, so a 300x200 request on a rotated
    // file asks the reader for 200x300.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        target.transpose();
    reader.setScaledSize(target);
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // The image is converted to premultiplied ARGB so the painter can blend the tint over it with
    // any composition mode.
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (request.tint.isValid()) {
        QPainter painter(&image);
        painter.setCompositionMode(request.tintMode);
        painter.fillRect(image.rect(), request.tint);
    }
    return image;
}

void PictureLoader::waitForIdle() {
    m_pool->waitForDone();
    // After the workers finish, their queued `_finish` calls are delivered here, so the cache is
    // filled when this returns.
    QCoreApplication::sendPostedEvents(this);
}

void PictureLoader::clear() {
    m_cache.clear();
    m_failed.clear();
    m_sizes.clear();
}
