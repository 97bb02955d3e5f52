/*
 * Implements labelled checkable controls. SelectionControl lays out a control area, at least the
 * 40 px halo or the control plus 12, followed by a word-wrapped label. It paints the state layer,
 * focus ring and label around a box that each subclass fills in paintControl. Checkbox and
 * RadioButton draw straight from isChecked, while Switch keeps an animated position from 0 to 1,
 * driven from checkStateSet, and blends track, thumb and check by it. Sizing and painting share
 * one 14 px label font, so the wrap measured for layout matches what is drawn.
 */
#include "widgets/selection_controls.h"

#include "theme/motion.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "theme/tokens.h"
#include "widgets/icon.h"
#include "widgets/paint.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace {

constexpr int _selectionControlsHalo = 40; // the round state layer around the control
constexpr int _selectionControlsLabelGap = 8;

QFont _selectionControlsLabelFont() {
    return interFont(14);
}

} // namespace

// SelectionControl

SelectionControl::SelectionControl(const QString& label, QSize control, QWidget* parent)
    : PaintedButton(parent), m_control(control) {
    setText(label);
    setCheckable(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

int SelectionControl::_textWidth(int width) const {
    // The control area is the halo or the control plus 12, whichever is wider; a 52-wide control
    // gives 64, an 18-wide one 40.
    const int controlWidth = std::max(_selectionControlsHalo, m_control.width() + 12);
    return std::max(0, width - controlWidth - _selectionControlsLabelGap);
}

QSize SelectionControl::sizeHint() const {
    const int controlWidth = std::max(_selectionControlsHalo, m_control.width() + 12);
    if (text().isEmpty())
        return {controlWidth, _selectionControlsHalo};
    const QFontMetricsF metrics(_selectionControlsLabelFont());
    const int textWidth = qCeil(metrics.horizontalAdvance(text()));
    // The one-line label width is capped at 360, so long labels ask to wrap rather than widen the
    // control. The height then comes from heightForWidth at that width.
    return {controlWidth + _selectionControlsLabelGap + std::min(textWidth, 360),
            heightForWidth(controlWidth + _selectionControlsLabelGap + std::min(textWidth, 360))};
}

QSize SelectionControl::minimumSizeHint() const {
    return {std::max(_selectionControlsHalo, m_control.width() + 12), _selectionControlsHalo};
}

bool SelectionControl::hasHeightForWidth() const {
    // Only labelled controls change height with width; bare ones are always one halo high.
    return !text().isEmpty();
}

int SelectionControl::heightForWidth(int width) const {
    if (text().isEmpty())
        return _selectionControlsHalo;
    const QFontMetricsF metrics(_selectionControlsLabelFont());
    // The 10000 height lets boundingRect measure the whole wrapped label. A width of at least 1
    // keeps a very narrow control measurable.
    const QRectF bounds = metrics.boundingRect(QRectF(0, 0, std::max(1, _textWidth(width)), 10000),
                                               Qt::TextWordWrap, text());
    // Wrapped height plus the halo's extra room over one line. With 17 px lines and three lines:
    // 51 + (40 - 17) = 74. A single line gives exactly 40.
    return std::max(_selectionControlsHalo,
                    qCeil(bounds.height()) + (_selectionControlsHalo - qCeil(metrics.height())));
}

QRectF SelectionControl::controlBox() const {
    const int controlWidth = std::max(_selectionControlsHalo, m_control.width() + 12);
    // The control is centred in its area, vertically within the first 40 px, so it lines up with
    // the label's first line.
    const QPointF center(controlWidth / 2.0, _selectionControlsHalo / 2.0);
    return {center.x() - m_control.width() / 2.0, center.y() - m_control.height() / 2.0,
            qreal(m_control.width()), qreal(m_control.height())};
}

void SelectionControl::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paint::prepare(painter);
    painter.setClipRegion(event->region());
    const SorvelPalette& p = SorvelPalette::of(this);
    // A disabled control paints everything at reduced opacity and skips the state layer.
    if (!isEnabled())
        painter.setOpacity(tokens::opacity::disabledContent);
    const QRectF box = controlBox();
    if (isEnabled()) {
        const QColor layer = paint::stateLayer(isChecked() ? p.accent : p.ink, isHovered(),
                                               isDown(), hasVisibleFocus());
        if (layer.alpha() > 0) {
            QPainterPath halo;
            // The halo is a pill 40 high and as wide as the control area: a circle around small
            // controls, a capsule around a wide switch.
            const qreal r = std::max<qreal>(_selectionControlsHalo, box.width() + 12) / 2;
            halo.addRoundedRect(QRectF(box.center() - QPointF(r, _selectionControlsHalo / 2.0),
                                       QSizeF(2 * r, _selectionControlsHalo)),
                                _selectionControlsHalo / 2.0, _selectionControlsHalo / 2.0);
            painter.fillPath(halo, layer);
        }
    }
    paintControl(painter, box);
    if (hasVisibleFocus()) {
        const qreal r = std::max<qreal>(_selectionControlsHalo, box.width() + 12) / 2;
        // The halo is shrunk by 2 px per side, and focusRing draws 2 px outside, so the ring lands
        // on the halo's outline.
        paint::focusRing(painter,
                         QRectF(box.center() - QPointF(r, _selectionControlsHalo / 2.0),
                                QSizeF(2 * r, _selectionControlsHalo))
                             .adjusted(2, 2, -2, -2),
                         _selectionControlsHalo / 2.0, p.accent);
    }
    if (!text().isEmpty()) {
        painter.setFont(_selectionControlsLabelFont());
        painter.setPen(p.ink);
        const QFontMetricsF metrics(painter.font());
        const qreal left =
            std::max<qreal>(_selectionControlsHalo, box.width() + 12) + _selectionControlsLabelGap;
        // This offset centres the first line on the halo, matching the extra room added in
        // heightForWidth.
        const qreal top = (_selectionControlsHalo - metrics.height()) / 2;
        painter.drawText(QRectF(left, top, width() - left, height() - top),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text());
    }
}

// Checkbox

Checkbox::Checkbox(const QString& label, QWidget* parent)
    : SelectionControl(label, QSize(tokens::size::checkbox, tokens::size::checkbox), parent) {}

void Checkbox::paintControl(QPainter& painter, const QRectF& box) {
    const SorvelPalette& p = SorvelPalette::of(this);
    if (isChecked()) {
        painter.fillPath(paint::rounded(box, 3), p.accent);
        QPainterPath check;
        // s maps an 18-unit grid onto the box, so the check keeps its shape at any checkbox size.
        const qreal s = box.width() / 18.0;
        check.moveTo(box.left() + 4 * s, box.top() + 9.5 * s);
        check.lineTo(box.left() + 7.5 * s, box.top() + 13 * s);
        check.lineTo(box.left() + 14 * s, box.top() + 5.5 * s);
        painter.setPen(QPen(p.onAccent, 2 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(check);
    } else {
        painter.setPen(QPen(p.inkMuted, tokens::stroke::control));
        painter.setBrush(Qt::NoBrush);
        // strokeRect keeps the outline inside the box, so unchecked and checked squares are the
        // same size.
        painter.drawPath(paint::rounded(paint::strokeRect(box, tokens::stroke::control), 3));
    }
}

// RadioButton

RadioButton::RadioButton(const QString& label, QWidget* parent)
    : SelectionControl(label, QSize(tokens::size::radio, tokens::size::radio), parent) {
    // Checking one radio unchecks the others that share its parent.
    setAutoExclusive(true);
}

void RadioButton::paintControl(QPainter& painter, const QRectF& box) {
    const SorvelPalette& p = SorvelPalette::of(this);
    const QColor color = isChecked() ? p.accent : p.inkMuted;
    painter.setPen(QPen(color, tokens::stroke::control));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(paint::strokeRect(box, tokens::stroke::control));
    if (isChecked()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // The dot's radius is a quarter of the box, so it spans half its width.
        painter.drawEllipse(box.center(), box.width() / 4, box.height() / 4);
    }
}

// Switch

Switch::Switch(const QString& label, QWidget* parent)
    : SelectionControl(label, QSize(tokens::size::switchWidth, tokens::size::switchHeight), parent),
      m_animation(new QVariantAnimation(this)) {
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    // Each step stores the position and repaints; paintControl reads only m_position.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_position = value.toReal();
        update();
    });
}

void Switch::checkStateSet() {
    // This runs whenever the checked state is set, so the thumb follows setChecked as well as
    // clicks.
    SelectionControl::checkStateSet();
    _animate();
}

void Switch::_animate() {
    const qreal target = isChecked() ? 1.0 : 0.0;
    // Stopping first makes a toggle during the animation start from the current position.
    m_animation->stop();
    const int duration = motionDuration(tokens::duration::short_);
    // With motion off or while hidden, the thumb jumps to its end, so a change made offscreen is
    // not animated later.
    if (duration <= 0 || !isVisible()) {
        m_position = target;
        update();
        return;
    }
    m_animation->setDuration(duration);
    m_animation->setStartValue(m_position);
    m_animation->setEndValue(target);
    m_animation->start();
}

void Switch::paintControl(QPainter& painter, const QRectF& box) {
    const SorvelPalette& p = SorvelPalette::of(this);
    const qreal t = m_position;
    const QPainterPath track = paint::rounded(box, box.height() / 2);
    painter.fillPath(track, lerpColor(p.surfaceMuted, p.accent, t));
    if (t < 1) {
        // The outline fades as the track fills with accent and is skipped once fully on.
        painter.setPen(QPen(withOpacity(p.outline, 1 - t), tokens::stroke::control));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(
            paint::rounded(paint::strokeRect(box, tokens::stroke::control), box.height() / 2));
    }
    // The thumb grows from 16 to 24 px as t rises, plus 4 while pressed; at t = 0.5, unpressed, it
    // is 20 px.
    const qreal diameter = 16 + 8 * t + (isDown() ? 4 : 0);
    const qreal inset = box.height() / 2;
    // The centre travels between half a height from each end; a box 52 wide and 32 high moves it
    // from left + 16 to left + 36.
    const qreal cx = box.left() + inset + (box.width() - 2 * inset) * t;
    painter.setPen(Qt::NoPen);
    painter.setBrush(lerpColor(p.inkMuted, p.onAccent, t));
    painter.drawEllipse(QPointF(cx, box.center().y()), diameter / 2, diameter / 2);
    // The check fades in over the second half of the travel: opacity 0 at t = 0.5, 1 at t = 1.
    if (t > 0.5) {
        Icon("check").paint(painter, QRectF(cx - 8, box.center().y() - 8, 16, 16),
                            withOpacity(p.accent, (t - 0.5) * 2));
    }
}
