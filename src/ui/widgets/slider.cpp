/*
 * A horizontal slider drawn by hand on top of QAbstractSlider, which keeps the value, range and
 * step. All geometry comes from _track(), which leaves room at the right for the value label sized
 * by _labelWidth(). paintEvent maps the value to an x on that track, and the mouse handlers map an
 * x back to a stepped value through _valueAt(). A drag holds the slider down and only commits on
 * release, so QAbstractSlider's tracking and sliderMoved rules apply. The focus reason decides
 * whether the keyboard focus ring is shown.
 */
#include "widgets/slider.h"

#include "theme/palette.h"
#include "theme/theme.h"
#include "theme/tokens.h"
#include "widgets/paint.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

namespace {

// Fixed height that both size hints report.
constexpr int _sliderHeight = 44;
// Space between the track's end and the label; it is counted in _labelWidth() and removed again
// from the label's text rect when painting.
constexpr int _sliderLabelGap = 12;

} // namespace

Slider::Slider(QWidget* parent) : QAbstractSlider(parent) {
    setOrientation(Qt::Horizontal);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A new value only needs a repaint, but a new range changes the formatted ends and with them
    // the reserved label width, so geometry is updated.
    connect(this, &QAbstractSlider::valueChanged, this, [this] { update(); });
    connect(this, &QAbstractSlider::rangeChanged, this, [this] { updateGeometry(); });
}

void Slider::setValueLabelVisible(bool visible) {
    m_labelVisible = visible;
    // Showing or hiding the label changes how much width is reserved at the right, so the size
    // hints change too.
    updateGeometry();
    update();
}

void Slider::setValueFormatter(Formatter formatter) {
    m_formatter = std::move(formatter);
    updateGeometry();
    update();
}

void Slider::setTicksVisible(bool visible) {
    m_ticks = visible;
    update();
}

QString Slider::valueText() const {
    return m_formatter ? m_formatter(value()) : QString::number(value());
}

int Slider::_labelWidth() const {
    if (!m_labelVisible)
        return 0;
    // The font must match the one paintEvent uses for the label, or the measured width would not
    // fit the drawn text.
    const QFontMetricsF metrics(interFont(14, QFont::Medium));
    // Only the formatted minimum and maximum are measured, and the wider one wins. For the range
    // -100..50 with no formatter, "-100" is wider than "50".
    const QString widest = m_formatter ? m_formatter(maximum()) : QString::number(maximum());
    const QString narrow = m_formatter ? m_formatter(minimum()) : QString::number(minimum());
    return qCeil(std::max(metrics.horizontalAdvance(widest), metrics.horizontalAdvance(narrow))) +
           _sliderLabelGap;
}

QSize Slider::sizeHint() const {
    // 200 px of preferred track space (80 at minimum) plus whatever the label reserves.
    return {200 + _labelWidth(), _sliderHeight};
}

QSize Slider::minimumSizeHint() const {
    return {80 + _labelWidth(), _sliderHeight};
}

QRectF Slider::_track() const {
    const qreal thumb = tokens::size::sliderThumb;
    // The track is inset by half a thumb plus 2 px at each end, so a thumb at either extreme stays
    // inside the widget. Its right end stops before the label area.
    const qreal left = thumb / 2 + 2;
    const qreal right = width() - _labelWidth() - thumb / 2 - 2;
    // The width is floored at 1, so _valueAt never divides by zero on a very narrow widget.
    return {left, height() / 2.0 - tokens::size::sliderTrack / 2.0,
            std::max<qreal>(1, right - left), qreal(tokens::size::sliderTrack)};
}

int Slider::_valueAt(qreal x) const {
    const QRectF track = _track();
    // Example: track left 12, width 100, x 62 gives fraction 0.5. With a range of 0..10 that is
    // raw 5. With step 3 this rounds to 2 steps, giving value 6.
    const qreal fraction = std::clamp((x - track.left()) / track.width(), 0.0, 1.0);
    const int span = maximum() - minimum();
    const int raw = minimum() + qRound(fraction * span);
    // A singleStep of 0 is treated as 1 to avoid dividing by zero.
    const int step = std::max(1, singleStep());
    // Rounding to whole steps can pass the maximum. With range 0..10 and step 4, raw 10 rounds to
    // 3 steps, which is 12, so it is clamped back to 10.
    return std::clamp(minimum() + qRound(double(raw - minimum()) / step) * step, minimum(),
                      maximum());
}

void Slider::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paint::prepare(painter);
    painter.setClipRegion(event->region());
    const SorvelPalette& p = SorvelPalette::of(this);
    if (!isEnabled())
        painter.setOpacity(tokens::opacity::disabledContent);
    const QRectF track = _track();
    // The span is at least 1, so a range where minimum equals maximum draws the thumb at the left
    // edge instead of dividing by zero.
    const int span = std::max(1, maximum() - minimum());
    const qreal fraction = double(value() - minimum()) / span;
    const qreal x = track.left() + fraction * track.width();

    // The whole track is filled in outline first, then the part from its left end to the thumb is
    // filled in accent over it.
    painter.fillPath(paint::rounded(track, track.height() / 2), p.outline);
    painter.fillPath(
        paint::rounded(QRectF(track.left(), track.top(), x - track.left(), track.height()),
                       track.height() / 2),
        p.accent);
    // Ticks are drawn only for at most 20 steps. For 0..100, step 5 draws 21 dots and step 1 draws
    // none. Dots at or below the value sit on the accent track, so they use onAccent.
    if (m_ticks && span / std::max(1, singleStep()) <= 20) {
        painter.setPen(Qt::NoPen);
        for (int v = minimum(); v <= maximum(); v += std::max(1, singleStep())) {
            const qreal tx = track.left() + double(v - minimum()) / span * track.width();
            painter.setBrush(v <= value() ? withOpacity(p.onAccent, 0.7) : p.inkMuted);
            painter.drawEllipse(QPointF(tx, track.center().y()), 1.2, 1.2);
        }
    }
    const bool hovered = underMouse() && isEnabled();
    // Hover, an active drag (as the pressed state) and keyboard focus choose the halo; it is drawn
    // only when the resulting colour is not fully transparent.
    const QColor layer =
        paint::stateLayer(p.accent, hovered, m_dragging, hasFocus() && m_keyboardFocus);
    if (layer.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(layer);
        painter.drawEllipse(QPointF(x, track.center().y()), 20, 20);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(p.accent);
    const qreal r = tokens::size::sliderThumb / 2.0;
    painter.drawEllipse(QPointF(x, track.center().y()), r, r);
    // The ring appears only for focus gained by Tab or Backtab, 4 px outside the thumb.
    if (hasFocus() && m_keyboardFocus) {
        painter.setPen(QPen(p.accent, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QPointF(x, track.center().y()), r + 4, r + 4);
    }
    if (m_labelVisible) {
        painter.setFont(interFont(14, QFont::Medium));
        painter.setPen(p.ink);
        const int labelWidth = _labelWidth();
        // The text rect starts after the gap, and the label is right-aligned inside the reserved
        // width.
        painter.drawText(QRectF(width() - labelWidth + _sliderLabelGap, 0,
                                labelWidth - _sliderLabelGap, height()),
                         Qt::AlignRight | Qt::AlignVCenter, valueText());
    }
}

void Slider::mousePressEvent(QMouseEvent* event) {
    // Only the left button starts a drag; other buttons keep QAbstractSlider's handling.
    if (event->button() != Qt::LeftButton) {
        QAbstractSlider::mousePressEvent(event);
        return;
    }
    m_dragging = true;
    // The slider is marked down before moving, so setSliderPosition reports sliderMoved and
    // changes the value only if tracking is on.
    setSliderDown(true);
    setSliderPosition(_valueAt(event->position().x()));
    event->accept();
    update();
}

void Slider::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging) {
        QAbstractSlider::mouseMoveEvent(event);
        return;
    }
    setSliderPosition(_valueAt(event->position().x()));
    event->accept();
}

void Slider::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_dragging) {
        QAbstractSlider::mouseReleaseEvent(event);
        return;
    }
    m_dragging = false;
    // The final position is set before the slider is released, so with tracking off the release
    // commits it as the value.
    setSliderPosition(_valueAt(event->position().x()));
    setSliderDown(false);
    event->accept();
    update();
}

void Slider::focusInEvent(QFocusEvent* event) {
    // Focus from a mouse click or other reasons leaves m_keyboardFocus false, so no ring is drawn.
    m_keyboardFocus =
        event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractSlider::focusInEvent(event);
    update();
}

void Slider::focusOutEvent(QFocusEvent* event) {
    m_keyboardFocus = false;
    QAbstractSlider::focusOutEvent(event);
    update();
}

bool Slider::event(QEvent* event) {
    // WA_Hover, set in the constructor, delivers these events; the repaint switches the hover halo
    // on or off.
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave)
        update();
    return QAbstractSlider::event(event);
}
