/*
 * Draws a reading-state filter dot whose look and width follow one progress value, m_t, which runs
 * from 0 to 1 and is driven by a linear QVariantAnimation. Below the breakpoint the body stays
 * bodyHeight wide and its fill blends from neutral to the state's colour, with a small dot inside
 * and the label beside it. Past the breakpoint the body widens towards the label's width along an
 * in-out cubic curve while the label inside fades in. sizeHint reserves the widest of both
 * layouts, so the widget's size never depends on m_t. In the shown code, setSelected is the only
 * place that starts the animation.
 */
#include "shelf/state_dot.h"

#include "l10n/app_localizations.h"
#include "l10n/reading_state_l10n.h"
#include "shelf/shelf_metrics.h"
#include "theme/motion.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "widgets/paint.h"

#include <QEasingCurve>
#include <QFontMetricsF>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>

namespace {
namespace dotMetrics = shelf_metrics::stateDot;

QFont dotLabelFont() {
    return sorvelFont(TextStyle::titleSmallIncreasedEmphasized);
}

QFont dotSideLabelFont() {
    return sorvelFont(TextStyle::labelLarge);
}
} // namespace

// The label falls back to l10n->all() when there is no state; l10n is dereferenced in either case.
// m_t starts at its end value, so a dot built selected shows its label at once, without animating.
StateDot::StateDot(std::optional<ReadingState> state, bool selected, const AppLocalizations* l10n,
                   QWidget* parent)
    : PaintedButton(parent), m_state(state), m_selected(selected),
      m_label(state ? ReadingStateL10n::label(*state, *l10n) : l10n->all()),
      m_t(selected ? 1.0 : 0.0), m_animation(new QVariantAnimation(this)) {
    // The object name is "state-dot-" plus the state's wire name, or "state-dot-all" when there is
    // no state.
    setObjectName(QStringLiteral("state-dot-") +
                  (state ? QString(toWire(*state)) : QStringLiteral("all")));
    setAccessibleName(m_label);
    setToolTip(m_label);
    setCheckable(false);
    setCursor(Qt::PointingHandCursor);
    // The easing is linear because bodyWidth and paintEvent apply their own curves to each stage,
    // so the raw value has to advance evenly in time.
    m_animation->setEasingCurve(QEasingCurve::Linear);
    // Each tick only stores the value and repaints; no relayout is needed, because sizeHint does
    // not read m_t.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_t = value.toReal();
        update();
    });
}

void StateDot::setSelected(bool selected) {
    if (m_selected == selected)
        return;
    m_selected = selected;
    m_animation->stop();
    const qreal target = selected ? 1.0 : 0.0;
    // The duration is scaled by the distance still to go, so reversing midway takes only the
    // remaining share: from m_t 0.6 back to 0 it is 450 × 0.6 = 270 ms before motionDuration
    // adjusts it.
    const int duration = motionDuration(int(durationMs * std::abs(target - m_t)));
    // When motionDuration yields zero or less, the dot jumps straight to the target.
    if (duration <= 0) {
        m_t = target;
        update();
        return;
    }
    // Starting from the current m_t lets an interrupted animation carry on from where it stood.
    m_animation->setStartValue(m_t);
    m_animation->setEndValue(target);
    m_animation->setDuration(duration);
    m_animation->start();
}

bool StateDot::showsLabel() const {
    return m_t >= breakpoint;
}

qreal StateDot::_labelWidth() const {
    return QFontMetricsF(dotLabelFont()).horizontalAdvance(m_label) + 2 * dotMetrics::labelPadding;
}

qreal StateDot::bodyWidth() const {
    const int closed = dotMetrics::bodyHeight;
    if (!showsLabel())
        return closed;
    // u rescales the widening stage to 0..1. At m_t ≈ 0.722, u = (0.722 − 0.444) / 0.556 ≈ 0.5,
    // and InOutCubic of 0.5 is 0.5, so the body sits halfway between closed and full width.
    const qreal u = (m_t - breakpoint) / (1 - breakpoint);
    const qreal eased = QEasingCurve(QEasingCurve::InOutCubic).valueForProgress(u);
    // Taking the max with closed keeps a short label from shrinking the body below its closed
    // width.
    return closed + (std::max<qreal>(_labelWidth(), closed) - closed) * eased;
}

qreal StateDot::_slotWidth() const {
    const qreal closed = dotMetrics::bodyHeight + dotMetrics::sideLabelGap +
                         QFontMetricsF(dotSideLabelFont()).horizontalAdvance(m_label);
    // The slot is the widest of the closed layout (body, gap, side label), the open body and the
    // bare body, so both looks fit.
    return std::max({closed, _labelWidth(), qreal(dotMetrics::bodyHeight)});
}

QSize StateDot::sizeHint() const {
    return {int(std::ceil(_slotWidth())) + 2 * dotMetrics::padding,
            dotMetrics::bodyHeight + 2 * dotMetrics::padding};
}

QColor StateDot::dotColor() const {
    const SorvelPalette& palette = SorvelPalette::of(this);
    const QColor color = _color();
    QColor visible = color;
    // The dot's colour is mixed towards ink in steps of 10%, for at most ten steps, until its
    // contrast against neutral reaches 3:1.
    for (int step = 1; step <= 10 && contrastRatio(visible, palette.neutral) < 3.0; ++step)
        visible = lerpColor(color, palette.ink, step / 10.0);
    return visible;
}

QColor StateDot::_color() const {
    const SorvelPalette& palette = SorvelPalette::of(this);
    return m_state ? palette.stateColor(*m_state) : palette.accent;
}

void StateDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint::prepare(painter);
    const SorvelPalette& palette = SorvelPalette::of(this);
    const QColor color = _color();
    // stage reaches 1 at the breakpoint and stays there, so the fill's colour blend is complete
    // before widening begins.
    const qreal stage = std::min(m_t / breakpoint, 1.0);
    const qreal blend = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(stage);
    const QRectF body(dotMetrics::padding, dotMetrics::padding, bodyWidth(),
                      dotMetrics::bodyHeight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(lerpColor(palette.neutral, color, blend));
    painter.drawPath(paint::rounded(body, dotMetrics::radius));
    if (isHovered() || isDown()) {
        painter.setBrush(paint::stateLayer(palette.ink, isHovered(), isDown(), false));
        painter.drawPath(paint::rounded(body, dotMetrics::radius));
    }
    // In the unselected look, the side label's rectangle runs from the gap after the body to the
    // widget's right edge.
    if (!showsLabel()) {
        painter.setBrush(dotColor());
        const qreal dot = dotMetrics::innerDotSize;
        painter.drawEllipse(QRectF(body.center() - QPointF(dot / 2, dot / 2), QSizeF(dot, dot)));
        painter.setFont(dotSideLabelFont());
        painter.setPen(palette.ink);
        const qreal left = body.right() + dotMetrics::sideLabelGap;
        painter.drawText(QRectF(left, body.top(), width() - left, body.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, m_label);
    } else {
        // This is the same u as in bodyWidth, so the inside label's opacity rises in step with the
        // widening.
        const qreal u = (m_t - breakpoint) / (1 - breakpoint);
        painter.setOpacity(QEasingCurve(QEasingCurve::InOutCubic).valueForProgress(u));
        painter.setFont(dotLabelFont());
        painter.setPen(m_state ? palette.onStateColor(*m_state) : palette.onAccent);
        // Clipping to the body hides label text that does not fit yet while the body is still
        // narrow.
        painter.setClipRect(body);
        const int padding = dotMetrics::labelPadding;
        painter.drawText(body.adjusted(padding, 0, -padding, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         m_label);
        // Opacity and clipping are reset so that the focus ring is drawn in full.
        painter.setOpacity(1);
        painter.setClipping(false);
    }
    if (hasFocus())
        paint::focusRing(painter, body, dotMetrics::radius, palette.accent);
}
