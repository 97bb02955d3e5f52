#pragma once

#include "reader/picture_loader.h"

#include <QPointer>
#include <QWidget>

class IconButton;

// A figure or table over the whole window: white, without margin, the picture in a pan-and-zoom
// viewer (wheel and pinch zoom around the pointer, drag to pan, double-click to fit) and a close
// button in the top right corner; Escape closes it too. It is a child of the window, drawn over
// everything in it, and deletes itself when closed.
class PictureDialog : public QWidget {
    Q_OBJECT

public:
    static PictureDialog* open(QWidget* context, const QString& file, const QString& closeText,
                               const QString& unavailableText);

    [[nodiscard]] qreal zoom() const { return m_zoom; }
    [[nodiscard]] qreal fitZoom() const;
    [[nodiscard]] QPointF offset() const { return m_offset; }
    [[nodiscard]] bool hasPicture() const;
    [[nodiscard]] IconButton* closeButton() const { return m_close; }
    // Zooms by `factor` keeping the picture point under `pos` in place.
    void zoomAt(qreal factor, const QPointF& pos);
    void fit();
    void close();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PictureDialog(QWidget* window, const QString& file, const QString& closeText,
                  const QString& unavailableText);
    [[nodiscard]] QSizeF _pictureSize() const;
    void _clampOffset();

    QPointer<QWidget> m_window;
    QPointer<QWidget> m_previousFocus;
    QPointer<PictureLoader> m_loader;
    PictureRequest m_request;
    QSize m_pixels;
    QString m_unavailable;
    IconButton* m_close;
    qreal m_zoom = 1;
    QPointF m_offset; // the picture's top left in widget coordinates
    bool m_fitted = true;
    bool m_dragging = false;
    QPointF m_dragStart;
    QPointF m_offsetStart;
};
