/*
 * Two plain surface widgets. Card reuses PaintedButton's press, hover and focus handling, but its
 * hitButton refuses every point unless the card is clickable, so a plain card never becomes down
 * or emits clicked(). paintEvent layers the surface fill, the state layer, the optional border and
 * the focus ring. Divider is a fixed-thickness line that lets mouse events pass through.
 */
#include "widgets/surfaces.h"

#include "theme/palette.h"
#include "theme/tokens.h"
#include "widgets/paint.h"

#include <QPaintEvent>
#include <QPainter>

// Card

Card::Card(QWidget* parent) : Card(CardStyle::outlined, parent) {}

Card::Card(CardStyle style, QWidget* parent)
    : PaintedButton(parent), m_style(style), m_radius(tokens::radius::card) {
    // Running setClickable applies the matching focus policy and cursor from the start.
    setClickable(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void Card::setStyle(CardStyle style) {
    m_style = style;
    update();
}

void Card::setClickable(bool clickable) {
    m_clickable = clickable;
    setFocusPolicy(clickable ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void Card::setRadius(qreal radius) {
    m_radius = radius;
    update();
}

bool Card::hitButton(const QPoint& pos) const {
    // When this returns false, presses on the card are ignored, so it never shows a pressed state
    // or emits clicked().
    return m_clickable && PaintedButton::hitButton(pos);
}

void Card::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paint::prepare(painter);
    painter.setClipRegion(event->region());
    const SorvelPalette& p = SorvelPalette::of(this);
    const QRectF box = rect();
    const QPainterPath shape = paint::rounded(box, m_radius);
    // Paint order: surface, then the hover/press/focus layer, then the border, then the focus ring
    // on top.
    painter.fillPath(shape, m_style == CardStyle::filled ? p.surfaceMuted : p.surface);
    if (m_clickable && isEnabled())
        painter.fillPath(shape, paint::stateLayer(p.ink, isHovered(), isDown(), hasVisibleFocus()));
    if (m_style == CardStyle::outlined) {
        painter.setPen(QPen(p.outline, tokens::stroke::hairline));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(
            paint::rounded(paint::strokeRect(box, tokens::stroke::hairline), m_radius));
    }
    if (m_clickable && hasVisibleFocus()) {
        painter.setPen(QPen(p.accent, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(paint::rounded(paint::strokeRect(box, 2), m_radius));
    }
}

// Divider

Divider::Divider(Qt::Orientation orientation, QWidget* parent)
    : QWidget(parent), m_orientation(orientation) {
    if (orientation == Qt::Horizontal) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
    // Clicks fall through to whatever lies beneath the line.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Divider::setInsets(int start, int end) {
    m_start = start;
    m_end = end;
    update();
}

QSize Divider::sizeHint() const {
    return m_orientation == Qt::Horizontal ? QSize(100, 1) : QSize(1, 100);
}

void Divider::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setClipRegion(event->region());
    const SorvelPalette& p = SorvelPalette::of(this);
    // The line is shortened by the insets at its two ends. For a horizontal divider 100 px wide
    // with insets 16 and 0, it spans x 16 to 100 (84 px).
    const QRect line = m_orientation == Qt::Horizontal
                           ? QRect(m_start, 0, width() - m_start - m_end, 1)
                           : QRect(0, m_start, 1, height() - m_start - m_end);
    painter.fillRect(line, p.outline);
}
