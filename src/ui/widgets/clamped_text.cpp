/*
 * Lays out plain text as wrapped lines for a given width and draws them, stopping at a maximum
 * line count with a right-side ellipsis. _lines is the single layout pass: heightForWidth,
 * sizeHint and paintEvent all call it, so the height reported to layouts matches what gets
 * painted. Setters that change the text, line count or spacing call updateGeometry so the parent
 * layout asks for a new height; a colour role change only needs a repaint. The cut flag is
 * refreshed only while painting.
 */
#include "widgets/clamped_text.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QtMath>

ClampedText::ClampedText(const QString& text, const QFont& font, ColorRole role, QWidget* parent)
    : QWidget(parent), m_text(text), m_font(font), m_role(role) {
    // Height-for-width lets a layout give the widget exactly as many rows as its current width
    // needs.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ClampedText::setText(const QString& text) {
    m_text = text;
    updateGeometry();
    update();
}

void ClampedText::setMaximumLines(int lines) {
    // Negative counts clamp to 0, which means no limit.
    m_maxLines = std::max(0, lines);
    updateGeometry();
    update();
}

void ClampedText::setLineHeight(qreal factor) {
    m_lineHeight = factor;
    updateGeometry();
    update();
}

void ClampedText::setRole(ColorRole role) {
    m_role = role;
    update();
}

qreal ClampedText::_lineStep() const {
    const QFontMetricsF metrics(m_font);
    // The factor multiplies the font's pixel size, so it expects a pixel-sized font: 1.5 at 14 px
    // gives 21 px between baselines.
    return m_lineHeight > 0 ? m_lineHeight * m_font.pixelSize() : metrics.lineSpacing();
}

ClampedText::Lines ClampedText::_lines(int width) const {
    Lines result;
    if (width <= 0 || m_text.isEmpty())
        return result;
    const QFontMetricsF metrics(m_font);
    const qreal step = _lineStep();
    // The extra leading of a taller line goes half above and half below the glyphs.
    const qreal ascentOffset = (step - metrics.height()) / 2 + metrics.ascent();
    QString text = m_text;
    // Newlines become line separators so QTextLayout breaks there within one paragraph; paintEvent
    // strips them again before drawing.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, m_font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int count = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const QString part = text.mid(line.textStart(), line.textLength());
        ++count;
        // On the last allowed line with text still left, the whole remainder is elided to the
        // width instead of the line's own break, so the ellipsis follows as much text as fits.
        if (m_maxLines > 0 && count == m_maxLines) {
            const bool more = line.textStart() + line.textLength() < text.size();
            if (more) {
                const QString rest = text.mid(line.textStart()).simplified();
                const QString elided = metrics.elidedText(rest, Qt::ElideRight, width);
                result.texts.append({elided, result.height + ascentOffset});
                result.height += step;
                // Cut only when eliding shortened the remainder; a remainder that fits on one line
                // shows whole.
                result.cut = elided != rest;
                break;
            }
        }
        result.texts.append({part, result.height + ascentOffset});
        result.height += step;
        // With no text left, the last allowed line is kept as laid out.
        if (m_maxLines > 0 && count == m_maxLines)
            break;
    }
    layout.endLayout();
    return result;
}

int ClampedText::heightForWidth(int width) const {
    // Rounds a fractional total up so the last line is never clipped.
    return qCeil(_lines(width).height);
}

QSize ClampedText::sizeHint() const {
    // Before the widget has a width, 320 px serves as a nominal width for the hint.
    const int width = this->width() > 0 ? this->width() : 320;
    return {width, heightForWidth(width)};
}

QSize ClampedText::minimumSizeHint() const {
    // At least one line tall.
    return {0, qCeil(_lineStep())};
}

void ClampedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(m_font);
    painter.setPen(SorvelPalette::of(this).color(m_role));
    const Lines lines = _lines(width());
    // isCut reflects the last paint, so it only matches the current width once the widget has
    // painted at it.
    m_cut = lines.cut;
    for (const auto& [text, baseline] : lines.texts)
        painter.drawText(QPointF(0, baseline), QString(text).remove(QChar::LineSeparator));
}
