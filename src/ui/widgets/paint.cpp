/*
 * Provides the painting helpers shared by the widgets: render hints, rounded paths, stroke insets,
 * state-layer colours, a box-blur approximation of a Gaussian, cached drop shadows, focus rings,
 * progress arcs and elided text. The path helpers clamp their radius to the rect, and shadow()
 * builds its blurred image once for each size, radius, blur, colour and pixel ratio and reuses it
 * from a cache.
 */
#include "widgets/paint.h"

#include "theme/tokens.h"

#include <QCache>
#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace paint {

void prepare(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::TextAntialiasing);
}

QPainterPath rounded(const QRectF& rect, qreal radius) {
    QPainterPath path;
    // The radius is clamped to half the smaller side, so a 40 px tall rect asked for 30 gets a 20
    // px radius and becomes a full pill.
    const qreal r = std::min({radius, rect.width() / 2, rect.height() / 2});
    path.addRoundedRect(rect, r, r);
    return path;
}

QPainterPath roundedTop(const QRectF& rect, qreal radius) {
    // Only the top corners are round, so the radius may reach the full height but not more than
    // half the width.
    const qreal r = std::min({radius, rect.width() / 2, rect.height()});
    QPainterPath path;
    path.moveTo(rect.left(), rect.bottom());
    path.lineTo(rect.left(), rect.top() + r);
    // Each arc turns clockwise by 90 degrees, from the left edge to the top edge here and from the
    // top edge to the right edge below.
    path.arcTo(QRectF(rect.left(), rect.top(), 2 * r, 2 * r), 180, -90);
    path.lineTo(rect.right() - r, rect.top());
    path.arcTo(QRectF(rect.right() - 2 * r, rect.top(), 2 * r, 2 * r), 90, -90);
    path.lineTo(rect.right(), rect.bottom());
    path.closeSubpath();
    return path;
}

QRectF strokeRect(const QRectF& rect, qreal pen) {
    // Insets by half the pen so a stroke along the path stays inside `rect`. Example: a 1 px pen
    // on a 100 x 40 rect gives 0.5, 0.5 to 99.5, 39.5.
    return rect.adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
}

QColor stateLayer(const QColor& content, bool hovered, bool pressed, bool focused) {
    double opacity = 0;
    // Pressed wins over focused, and focused over hovered; with none of them the layer is fully
    // transparent.
    if (pressed)
        opacity = tokens::opacity::pressed;
    else if (focused)
        opacity = tokens::opacity::focus;
    else if (hovered)
        opacity = tokens::opacity::hover;
    QColor color = content;
    // The layer's opacity is scaled by the content's own alpha, so translucent content gives a
    // fainter layer.
    color.setAlphaF(opacity * content.alphaF());
    return color;
}

namespace {

// One pass of a box blur of radius r along rows (horizontal) or columns, on premultiplied ARGB.
void _paintBoxPass(QImage& image, int r, bool horizontal) {
    if (r <= 0)
        return;
    const int w = image.width();
    const int h = image.height();
    const int lines = horizontal ? h : w;
    const int length = horizontal ? w : h;
    std::vector<quint32> line(length);
    const int window = 2 * r + 1;
    for (int l = 0; l < lines; ++l) {
        auto pixel = [&](int i) -> quint32& {
            return horizontal ? reinterpret_cast<quint32*>(image.scanLine(l))[i]
                              : reinterpret_cast<quint32*>(image.scanLine(i))[l];
        };
        // The line is copied first because results are written back in place while the running sum
        // still needs the unblurred values.
        for (int i = 0; i < length; ++i)
            line[i] = pixel(i);
        // One running sum for each of the four bytes of a pixel; at most 255 × window, which fits
        // an int.
        int sum[4] = {0, 0, 0, 0};
        auto add = [&](int i, int sign) {
            // Positions beyond the edge add nothing, yet the division still uses the full window,
            // so pixels near the edges fade toward transparent.
            if (i < 0 || i >= length)
                return;
            const quint32 p = line[i];
            sum[0] += sign * int(p >> 24);
            sum[1] += sign * int((p >> 16) & 0xff);
            sum[2] += sign * int((p >> 8) & 0xff);
            sum[3] += sign * int(p & 0xff);
        };
        for (int i = -r; i <= r; ++i)
            add(i, 1);
        for (int i = 0; i < length; ++i) {
            pixel(i) = (quint32(sum[0] / window) << 24) | (quint32(sum[1] / window) << 16) |
                       (quint32(sum[2] / window) << 8) | quint32(sum[3] / window);
            // Slides the window by one: the pixel leaving on the left is subtracted and the one
            // entering on the right is added.
            add(i - r, -1);
            add(i + r + 1, 1);
        }
    }
}

} // namespace

void blur(QImage& image, qreal sigma) {
    if (sigma <= 0 || image.isNull())
        return;
    // The passes read four 8-bit channels from each 32-bit pixel, so any other format is converted
    // first.
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Three box blurs approximate a Gaussian of this sigma.
    const int r = std::max(1, qRound(std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0) / 2.0));
    for (int i = 0; i < 3; ++i) {
        _paintBoxPass(image, r, true);
        _paintBoxPass(image, r, false);
    }
}

void shadow(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color,
            qreal blurRadius, QPointF offset) {
    if (rect.isEmpty() || color.alpha() == 0)
        return;
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The image is larger than the shape by the blur radius on each side, so the blurred edge is
    // not cut off.
    const qreal margin = blurRadius;
    const QSize size(qCeil((rect.width() + 2 * margin) * dpr),
                     qCeil((rect.height() + 2 * margin) * dpr));
    // The key leaves out the rect's position, so shapes of the same size, radius, blur, colour and
    // pixel ratio share one image.
    const QString key = QStringLiteral("%1x%2/%3/%4/%5/%6")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(radius)
                            .arg(blurRadius)
                            .arg(color.rgba(), 0, 16)
                            .arg(dpr);
    // Keeps up to 64 shadow images; the QCache owns the images inserted into it and deletes those
    // it evicts.
    static QCache<QString, QImage> cache(64);
    QImage* image = cache.object(key);
    if (!image) {
        image = new QImage(size, QImage::Format_ARGB32_Premultiplied);
        image->fill(Qt::transparent);
        {
            QPainter p(image);
            p.setRenderHint(QPainter::Antialiasing);
            // The shape is drawn in logical units on a device-pixel image; the sigma below is
            // scaled by dpr to match.
            p.scale(dpr, dpr);
            p.fillPath(rounded(QRectF(margin, margin, rect.width(), rect.height()), radius), color);
        }
        // A CSS blur radius is about twice the Gaussian's sigma.
        blur(*image, blurRadius / 2 * dpr);
        image->setDevicePixelRatio(dpr);
        cache.insert(key, image);
    }
    // The image is drawn shifted back by the margin, so the shape's area lines up with `rect`
    // before the offset is applied.
    painter.drawImage(rect.topLeft() + offset - QPointF(margin, margin), *image);
}

void focusRing(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color) {
    painter.save();
    QPen pen(color, 2);
    pen.setCosmetic(false);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The ring lies 2 px outside `rect`, and its radius grows by the same 2 px so it stays
    // parallel to the corners.
    const QRectF ring = rect.adjusted(-2, -2, 2, 2);
    painter.drawPath(rounded(strokeRect(ring, 2), radius + 2));
    painter.restore();
}

void progressArc(QPainter& painter, const QRectF& rect, qreal stroke, const QColor& color,
                 qreal fraction, qreal phase) {
    painter.save();
    QPen pen(color, stroke, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF r = strokeRect(rect, stroke);
    if (fraction < 0) {
        // The arc grows and shrinks while the whole turns.
        const qreal wave = 0.5 - 0.5 * std::cos(phase * 2 * M_PI * 2);
        const qreal span = 30 + 240 * wave;
        const qreal start = 90 - phase * 720 - wave * 120;
        // Qt angles are in sixteenths of a degree; 90 degrees is twelve o'clock, and a negative
        // span draws clockwise.
        painter.drawArc(r, qRound(start * 16), qRound(-span * 16));
    } else {
        // Determinate progress is clamped to 0–1 and drawn clockwise from the top; 0 draws
        // nothing.
        const qreal span = std::clamp(fraction, 0.0, 1.0) * 360;
        if (span > 0)
            painter.drawArc(r, 90 * 16, qRound(-span * 16));
    }
    painter.restore();
}

QString elided(const QPainter& painter, const QString& text, qreal width) {
    // Uses the painter's current font and cuts the text at the end with an ellipsis when it is
    // wider than `width`.
    return QFontMetricsF(painter.font()).elidedText(text, Qt::ElideRight, width);
}

} // namespace paint
