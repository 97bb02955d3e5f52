#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

class QPainter;
class QWidget;

// Drawing helpers shared by the painted components.
namespace paint {

// A painter on the widget with antialiasing and smooth pixmaps, clipped to the region to repaint.
void prepare(QPainter& painter);

// The path of a rectangle with rounded corners; a radius of half the height or more is a pill.
[[nodiscard]] QPainterPath rounded(const QRectF& rect, qreal radius);
// A rectangle with only its top corners rounded (bottom sheets).
[[nodiscard]] QPainterPath roundedTop(const QRectF& rect, qreal radius);

// A rectangle inset by half a pen so that a stroke of width `pen` stays inside `rect`.
[[nodiscard]] QRectF strokeRect(const QRectF& rect, qreal pen);

// The interaction overlay of a component: `content` at the opacity of the strongest state
// (pressed, then focused, then hovered); transparent for none.
[[nodiscard]] QColor stateLayer(const QColor& content, bool hovered, bool pressed, bool focused);

// A soft shadow under a rounded shape: `color` blurred by `blur` (radius, as in CSS box-shadow)
// and moved by `offset`. The blurred image is cached by size, radius, blur, colour and ratio.
void shadow(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color, qreal blur,
            QPointF offset);

// A Gaussian-like blur (three box blurs) of an ARGB32 premultiplied image, in place.
void blur(QImage& image, qreal sigma);

// A focus ring for keyboard focus, drawn 2 px outside `rect`.
void focusRing(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color);

// A circular progress arc: a spinning one when `fraction` is negative (`phase` from 0 to 1 turns
// it), else the given fraction of a full circle starting at the top.
// An indeterminate indicator that is not animating (motion off, hidden) draws this fraction.
inline constexpr qreal stillSpinnerFraction = 0.75;
void progressArc(QPainter& painter, const QRectF& rect, qreal stroke, const QColor& color,
                 qreal fraction, qreal phase);

// A text elided to `width` in the painter's current font.
[[nodiscard]] QString elided(const QPainter& painter, const QString& text, qreal width);

} // namespace paint
