/*
 * A fixed-size pill of text. Its size comes from font metrics, padding and a maximum text width.
 * Colours are resolved at paint time from palette roles while roles are set; setColors clears the
 * roles and falls back to fixed colours. Text that does not fit the padded width is elided.
 */
#include "widgets/tag.h"

#include "theme/theme.h"
#include "widgets/paint.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>

Tag::Tag(const QString& text, ColorRole background, ColorRole foreground, QWidget* parent)
    : QWidget(parent), m_text(text), m_backgroundRole(background), m_foregroundRole(foreground),
      m_font(interFont(12, QFont::DemiBold)) {
    // The widget asks for exactly its size hint; minimumSizeHint allows shrinking toward about
    // four characters.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text);
}

void Tag::setText(const QString& text) {
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void Tag::setRoles(ColorRole background, ColorRole foreground) {
    m_backgroundRole = background;
    m_foregroundRole = foreground;
    update();
}

void Tag::setColors(const QColor& background, const QColor& foreground) {
    // With no roles left, paintEvent uses the fixed colours instead of the palette.
    m_backgroundRole.reset();
    m_foregroundRole.reset();
    m_background = background;
    m_foreground = foreground;
    update();
}

void Tag::setRadius(std::optional<qreal> radius) {
    m_radius = radius;
    update();
}

void Tag::setPadding(int horizontal, int vertical) {
    m_hPadding = horizontal;
    m_vPadding = vertical;
    updateGeometry();
    update();
}

void Tag::setTextFont(const QFont& font) {
    m_font = font;
    updateGeometry();
    update();
}

void Tag::setMaximumTextWidth(int width) {
    m_maxTextWidth = width;
    updateGeometry();
    update();
}

QSize Tag::sizeHint() const {
    const QFontMetricsF metrics(m_font);
    // The text width is capped at m_maxTextWidth (260 by default), so a longer text makes a 260 px
    // text area plus padding and is elided when painted.
    const qreal text = std::min<qreal>(metrics.horizontalAdvance(m_text), m_maxTextWidth);
    return {qCeil(text) + 2 * m_hPadding, qCeil(metrics.height()) + 2 * m_vPadding};
}

QSize Tag::minimumSizeHint() const {
    const QFontMetricsF metrics(m_font);
    // About four average characters plus padding, but never more than the size hint, so a short
    // tag is never forced to shrink.
    return {std::min(sizeHint().width(), qCeil(metrics.averageCharWidth() * 4) + 2 * m_hPadding),
            sizeHint().height()};
}

void Tag::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paint::prepare(painter);
    painter.setClipRegion(event->region());
    const SorvelPalette& p = SorvelPalette::of(this);
    // Resolving roles on every paint is what makes role-based tags follow theme changes.
    const QColor background = m_backgroundRole ? p.color(*m_backgroundRole) : m_background;
    const QColor foreground = m_foregroundRole ? p.color(*m_foregroundRole) : m_foreground;
    const QRectF box = rect();
    // With no radius set, half the height gives fully rounded ends.
    painter.fillPath(paint::rounded(box, m_radius.value_or(box.height() / 2)), background);
    painter.setFont(m_font);
    painter.setPen(foreground);
    const QRectF textRect = box.adjusted(m_hPadding, 0, -m_hPadding, 0);
    // Elided against the padded width, so a squeezed widget or a capped text width shows an
    // ellipsis.
    painter.drawText(textRect, Qt::AlignCenter, paint::elided(painter, m_text, textRect.width()));
}
