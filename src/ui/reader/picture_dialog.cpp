/*
 * Shows one picture file over the whole window as a child widget that pans and zooms it. open
 * builds the dialog on the context's window, remembers the context to give the focus back on
 * close, and shows it on top. The picture is requested from the shared PictureLoader at a size
 * capped on its long side, and the loader's decoded signal repaints when that request is ready.
 * m_zoom scales the requested size and m_offset places its top left: fit centres it at the zoom
 * that fits, while zoomAt, dragging and resizes keep the offset clamped. An event filter makes the
 * dialog follow the window's resizes.
 */
#include "reader/picture_dialog.h"

#include "reader/reader_metrics.h"
#include "theme/reader_colors.h"
#include "theme/theme.h"
#include "theme/tokens.h"
#include "widgets/button.h"

#include <QGestureEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace rm = reader_metrics;

PictureDialog* PictureDialog::open(QWidget* context, const QString& file, const QString& closeText,
                                   const QString& unavailableText) {
    // The parent is the top-level window, not the context, so the dialog covers the whole window.
    auto* dialog = new PictureDialog(context->window(), file, closeText, unavailableText);
    dialog->m_previousFocus = context;
    dialog->show();
    dialog->raise();
    dialog->setFocus(Qt::PopupFocusReason);
    return dialog;
}

PictureDialog::PictureDialog(QWidget* window, const QString& file, const QString& closeText,
                             const QString& unavailableText)
    : QWidget(window), m_window(window), m_loader(PictureLoader::instance()),
      m_unavailable(unavailableText) {
    setObjectName(QStringLiteral("pictureDialog"));
    // The dialog deletes itself once closed, so the pointer open returns is not valid after that.
    setAttribute(Qt::WA_DeleteOnClose);
    // Mouse events are not passed on to the widgets under the dialog.
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::OpenHandCursor);
    grabGesture(Qt::PinchGesture);
    // The filter follows the window's later resizes; the first geometry is set just below.
    m_window->installEventFilter(this);
    setGeometry(m_window->rect());

    // An invalid pixel size makes hasPicture false and paintEvent request nothing.
    m_pixels = m_loader->pixelSize(file);
    QSize target = m_pixels;
    const int longSide = std::max(target.width(), target.height());
    // A picture longer than the viewer's maximum side is requested scaled down with its aspect
    // kept; a smaller one at its own size.
    if (longSide > rm::pictureViewerMaxSide)
        target =
            target.scaled(rm::pictureViewerMaxSide, rm::pictureViewerMaxSide, Qt::KeepAspectRatio);
    m_request = PictureRequest{file, target, {}, QPainter::CompositionMode_SourceOver};
    connect(m_loader, &PictureLoader::decoded, this, [this](const QString& key) {
        // Only a decode of this dialog's own request key repaints it.
        if (key == m_request.key())
            update();
    });

    const PictureViewerColors colors = pictureViewerColors();
    m_close = new IconButton(Icon("close"), closeText, this);
    m_close->setObjectName(QStringLiteral("pictureClose"));
    m_close->setContentColor(colors.icon);
    m_close->setCursor(Qt::ArrowCursor);
    connect(m_close, &QAbstractButton::clicked, this, &PictureDialog::close);
    // fit runs after the geometry is set, so the first paint is already centred.
    fit();
}

bool PictureDialog::hasPicture() const {
    // The loader is held by a QPointer, so a deleted loader counts as no picture.
    return m_pixels.isValid() && m_loader && !m_loader->failed(m_request);
}

QSizeF PictureDialog::_pictureSize() const {
    return QSizeF(m_request.size) * m_zoom;
}

qreal PictureDialog::fitZoom() const {
    // An empty request size returns 1 instead of dividing by zero.
    if (m_request.size.isEmpty())
        return 1;
    // The smaller ratio fits both axes: a 2000×1000 request in a 1000×800 dialog gives min(0.5,
    // 0.8) = 0.5.
    return std::min(width() / qreal(m_request.size.width()),
                    height() / qreal(m_request.size.height()));
}

void PictureDialog::fit() {
    m_fitted = true;
    m_zoom = fitZoom();
    const QSizeF size = _pictureSize();
    // Centring: at 0.5 that picture is 1000×500, so the offset is (0, 150).
    m_offset = QPointF((width() - size.width()) / 2, (height() - size.height()) / 2);
    update();
}

void PictureDialog::_clampOffset() {
    const QSizeF size = _pictureSize();
    // A picture smaller than the window stays centred on that axis; a larger one cannot leave
    // a gap at either edge.
    auto clampAxis = [](qreal offset, qreal picture, qreal view) {
        if (picture <= view)
            return (view - picture) / 2;
        // A larger picture keeps its offset between view − picture and 0: a 1500-wide picture in a
        // 1000-wide view keeps x within −500..0.
        return std::clamp(offset, view - picture, 0.0);
    };
    m_offset = QPointF(clampAxis(m_offset.x(), size.width(), width()),
                       clampAxis(m_offset.y(), size.height(), height()));
}

void PictureDialog::zoomAt(qreal factor, const QPointF& pos) {
    // The zoom stays at or above the smaller of the fit zoom and 1, and at or below the larger of
    // them times pictureMaxZoom.
    const qreal minimum = std::min<qreal>(fitZoom(), 1);
    const qreal maximum = std::max<qreal>(fitZoom(), 1) * rm::pictureMaxZoom;
    const qreal zoom = std::clamp(m_zoom * factor, minimum, maximum);
    // At a bound nothing changes, so a fitted picture stays fitted.
    if (zoom == m_zoom)
        return;
    // The request-pixel point under pos is placed back under pos at the new zoom: with offset 0,
    // zoom 1 and pos (100, 100), zooming to 2 moves the offset to (−100, −100).
    const QPointF picturePoint = (pos - m_offset) / m_zoom;
    m_zoom = zoom;
    m_offset = pos - picturePoint * m_zoom;
    // Resizes now clamp the offset instead of refitting.
    m_fitted = false;
    _clampOffset();
    update();
}

void PictureDialog::close() {
    // Focus returns to the widget that opened the dialog, if it still exists.
    if (m_previousFocus)
        m_previousFocus->setFocus(Qt::PopupFocusReason);
    QWidget::close();
}

void PictureDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const PictureViewerColors colors = pictureViewerColors();
    painter.fillRect(rect(), colors.background);
    // Nothing is requested without a loader or a valid pixel size.
    const QImage image = m_loader && m_pixels.isValid() ? m_loader->picture(m_request) : QImage();
    if (!image.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(m_offset, _pictureSize()), image);
    } else if (!hasPicture()) {
        painter.setPen(withOpacity(colors.icon, rm::placeholderOpacity));
        painter.setFont(sorvelFont(TextStyle::bodyLarge));
        painter.drawText(rect(), Qt::AlignCenter, m_unavailable);
    }
}

void PictureDialog::resizeEvent(QResizeEvent*) {
    const QSize button = m_close->sizeHint();
    // The close button sits pictureCloseMargin from the top right corner at its size hint.
    m_close->setGeometry(width() - rm::pictureCloseMargin - button.width(), rm::pictureCloseMargin,
                         button.width(), button.height());
    // A fitted picture refits to the new size; a zoomed one keeps its zoom and only has its offset
    // clamped.
    if (m_fitted)
        fit();
    else
        _clampOffset();
}

void PictureDialog::wheelEvent(QWheelEvent* event) {
    // One wheel notch is 120 units of angle delta, so one notch zooms by pictureZoomStep and two
    // by its square.
    const qreal steps = event->angleDelta().y() / 120.0;
    if (steps != 0)
        zoomAt(std::pow(rm::pictureZoomStep, steps), event->position());
    // Accepted even without vertical movement, so the wheel event is not passed on to the parent.
    event->accept();
}

void PictureDialog::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    m_dragging = true;
    m_dragStart = event->position();
    m_offsetStart = m_offset;
    setCursor(Qt::ClosedHandCursor);
}

void PictureDialog::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging)
        return;
    // The pan is measured from the press position and the offset at that press, not step by step.
    m_offset = m_offsetStart + (event->position() - m_dragStart);
    m_fitted = false;
    _clampOffset();
    update();
}

void PictureDialog::mouseReleaseEvent(QMouseEvent*) {
    m_dragging = false;
    setCursor(Qt::OpenHandCursor);
}

void PictureDialog::mouseDoubleClickEvent(QMouseEvent*) {
    fit();
}

void PictureDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
        close();
        return;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoomAt(rm::pictureZoomStep, rect().center());
        return;
    case Qt::Key_Minus:
        zoomAt(1 / rm::pictureZoomStep, rect().center());
        return;
    case Qt::Key_0:
        fit();
        return;
    default:
        break;
    }
    event->accept(); // keys stay with the viewer while it is open
}

bool PictureDialog::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // A native zoom gesture reports the change from 1: a value of 0.1 zooms by 1.1.
            zoomAt(1 + gesture->value(), gesture->position());
            return true;
        }
    }
    if (event->type() == QEvent::Gesture) {
        auto* gestures = static_cast<QGestureEvent*>(event);
        if (auto* pinch = static_cast<QPinchGesture*>(gestures->gesture(Qt::PinchGesture))) {
            // The pinch centre is in screen coordinates and is mapped into the dialog.
            zoomAt(pinch->scaleFactor(), mapFromGlobal(pinch->centerPoint()));
            return true;
        }
    }
    return QWidget::event(event);
}

bool PictureDialog::eventFilter(QObject* watched, QEvent* event) {
    // The dialog keeps the window's full rect as its geometry.
    if (watched == m_window && event->type() == QEvent::Resize)
        setGeometry(m_window->rect());
    return QWidget::eventFilter(watched, event);
}
