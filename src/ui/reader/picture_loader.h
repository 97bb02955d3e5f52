#pragma once

#include <QCache>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPainter>
#include <QSet>
#include <QSize>
#include <QString>

class QThreadPool;

// One picture as the reader wants it drawn: a file decoded at a size in device pixels, blended
// with a tint colour (equations in the sepia and dark themes) or not.
struct PictureRequest {
    QString file;
    QSize size; // device pixels
    QColor tint;
    QPainter::CompositionMode tintMode = QPainter::CompositionMode_SourceOver;

    [[nodiscard]] QString key() const;
};

// Decodes the reader's pictures off the user-interface thread, at the size they are drawn, and
// keeps the results in a bounded cache shared by every reader. A request that is no longer
// wanted when its turn comes (the reader scrolled on) is dropped unread.
class PictureLoader : public QObject {
    Q_OBJECT

public:
    // The one loader of the program (made on first use, deleted with the application).
    [[nodiscard]] static PictureLoader* instance();

    // The picture when decoded; a null image while it is being decoded (`decoded` follows) or
    // when it failed (`failed` says which).
    [[nodiscard]] QImage picture(const PictureRequest& request);
    [[nodiscard]] bool failed(const PictureRequest& request) const;
    // The pictures the readers show now; pending requests for others are skipped.
    void setWanted(const QSet<QString>& keys);

    // The pixel size of a picture file, read from its header (cached); invalid when the file
    // is missing or not a picture.
    [[nodiscard]] QSize pixelSize(const QString& file);
    // Whether a picture of this size can be decoded at the size wanted without holding the
    // whole picture in memory.
    [[nodiscard]] static bool decodable(const QString& file, QSize pixelSize);

    // Decodes at once on the calling thread (the loader's workers use this).
    [[nodiscard]] static QImage decode(const PictureRequest& request);

    // Waits for every running decode (tests and benchmarks).
    void waitForIdle();
    void clear();

Q_SIGNALS:
    void decoded(const QString& key);

private:
    explicit PictureLoader(QObject* parent);
    ~PictureLoader() override;
    void _finish(const QString& key, const QImage& image);

    QThreadPool* m_pool;
    QCache<QString, QImage> m_cache;
    QSet<QString> m_failed;
    QSet<QString> m_pending;
    QHash<QString, QSize> m_sizes;
    mutable QMutex m_wantedLock;
    QSet<QString> m_wanted;
};
