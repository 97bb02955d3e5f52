/*
 * Draws the brand word with its enlarged gradient full stop, both as a widget and through a static
 * paint for other painters. measure and paint derive the word and dot fonts from the same size.
 * This keeps the size hint, the vertical centring and any outside painter's layout in agreement.
 */
#include "theme/brand_title.h"

#include "theme/palette.h"
#include "theme/theme.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

const QString& _brandTitleWord() {
    static const QString word = QStringLiteral("Sorvel");
    return word;
}

QFont _brandTitleFont(qreal size) {
    QFont font = interFont(size, QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.2);
    return font;
}

} // namespace

BrandTitle::BrandTitle(qreal size, QWidget* parent) : QWidget(parent), m_size(size) {
    setAccessibleName(_brandTitleWord());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void BrandTitle::setSize(qreal size) {
    // updateGeometry makes layouts re-read sizeHint, which depends on the size; update repaints.
    m_size = size;
    updateGeometry();
    update();
}

QSizeF BrandTitle::measure(qreal size) {
    const QFontMetricsF word(_brandTitleFont(size));
    // The dot's font is 1.25 times the size. The height takes the larger ascent plus the larger
    // descent, so both glyphs fit on one shared baseline.
    const QFontMetricsF dot(_brandTitleFont(size * 1.25));
    return {word.horizontalAdvance(_brandTitleWord()) + dot.horizontalAdvance(QStringLiteral(".")),
            std::max(word.ascent(), dot.ascent()) + std::max(word.descent(), dot.descent())};
}

QSize BrandTitle::sizeHint() const {
    const QSizeF size = measure(m_size);
    return {qCeil(size.width()) + 1, qCeil(size.height())};
}

void BrandTitle::paint(QPainter& painter, QPointF origin, qreal size, const QColor& ink,
                       const QColor& gradientStart, const QColor& gradientEnd) {
    // save and restore leave the caller's font, pen and render hints as they were.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont wordFont = _brandTitleFont(size);
    const QFont dotFont = _brandTitleFont(size * 1.25);
    painter.setFont(wordFont);
    painter.setPen(ink);
    painter.drawText(origin, _brandTitleWord());
    const qreal x = origin.x() + QFontMetricsF(wordFont).horizontalAdvance(_brandTitleWord());
    QPainterPath dot;
    // The dot is built as a path so that fillPath can fill its glyph outline with the gradient.
    // The gradient's ends sit on the path's left and right bounds, so the whole colour range falls
    // across the dot.
    dot.addText(QPointF(x, origin.y()), dotFont, QStringLiteral("."));
    const QRectF bounds = dot.boundingRect();
    QLinearGradient gradient(bounds.topLeft(), bounds.topRight());
    gradient.setColorAt(0, gradientStart);
    gradient.setColorAt(1, gradientEnd);
    painter.fillPath(dot, gradient);
    painter.restore();
}

void BrandTitle::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setClipRegion(event->region());
    const SorvelPalette& p = SorvelPalette::of(this);
    const QFontMetricsF word(_brandTitleFont(m_size));
    const QFontMetricsF dot(_brandTitleFont(m_size * 1.25));
    const qreal ascent = std::max(word.ascent(), dot.ascent());
    // Centres the text vertically: a widget 40 high with a hint of 30 starts at 5, and the
    // baseline lies the larger ascent below that.
    const qreal top = (height() - sizeHint().height()) / 2.0;
    paint(painter, QPointF(0, top + ascent), m_size, p.ink, p.accent, p.tertiary);
}
