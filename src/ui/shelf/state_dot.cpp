#include "shelf/state_dot.h"

#include "l10n/app_localizations.h"
#include "l10n/reading_state_l10n.h"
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
constexpr int dotPadding = 8;
constexpr int dotBodyHeight = 32;
constexpr qreal dotRadius = 10;
QFont dotLabelFont() {
    return interFont(15, QFont::Bold);
}
} // namespace

StateDot::StateDot(std::optional<ReadingState> state, bool selected, const AppLocalizations* l10n,
                   QWidget* parent)
    : PaintedButton(parent), m_state(state), m_selected(selected),
      m_label(state ? ReadingStateL10n::label(*state, *l10n) : l10n->all()),
      m_t(selected ? 1.0 : 0.0), m_animation(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("state-dot-") +
                  (state ? QString(toWire(*state)) : QStringLiteral("all")));
    setAccessibleName(m_label);
    setCheckable(false);
    setCursor(Qt::PointingHandCursor);
    m_animation->setEasingCurve(QEasingCurve::Linear);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_t = value.toReal();
        updateGeometry();
        update();
    });
}

void StateDot::setSelected(bool selected) {
    if (m_selected == selected)
        return;
    m_selected = selected;
    m_animation->stop();
    const qreal target = selected ? 1.0 : 0.0;
    const int duration = motionDuration(int(durationMs * std::abs(target - m_t)));
    if (duration <= 0) {
        m_t = target;
        updateGeometry();
        update();
        return;
    }
    m_animation->setStartValue(m_t);
    m_animation->setEndValue(target);
    m_animation->setDuration(duration);
    m_animation->start();
}

bool StateDot::showsLabel() const {
    return m_t >= breakpoint;
}

qreal StateDot::_labelWidth() const {
    return QFontMetricsF(dotLabelFont()).horizontalAdvance(m_label) + 22;
}

qreal StateDot::bodyWidth() const {
    if (!showsLabel())
        return dotBodyHeight;
    const qreal u = (m_t - breakpoint) / (1 - breakpoint);
    const qreal eased = QEasingCurve(QEasingCurve::InOutCubic).valueForProgress(u);
    return dotBodyHeight + (std::max<qreal>(_labelWidth(), dotBodyHeight) - dotBodyHeight) * eased;
}

QSize StateDot::sizeHint() const {
    return {int(std::ceil(bodyWidth())) + 2 * dotPadding, dotBodyHeight + 2 * dotPadding};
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
    const qreal stage = std::min(m_t / breakpoint, 1.0);
    const qreal blend = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(stage);
    const QRectF body(dotPadding, dotPadding, bodyWidth(), dotBodyHeight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(lerpColor(palette.neutral, color, blend));
    painter.drawPath(paint::rounded(body, dotRadius));
    if (isHovered() || isDown()) {
        painter.setBrush(paint::stateLayer(palette.ink, isHovered(), isDown(), false));
        painter.drawPath(paint::rounded(body, dotRadius));
    }
    if (!showsLabel()) {
        painter.setBrush(color);
        painter.drawEllipse(QRectF(body.center() - QPointF(9, 9), QSizeF(18, 18)));
    } else {
        const qreal u = (m_t - breakpoint) / (1 - breakpoint);
        painter.setOpacity(QEasingCurve(QEasingCurve::InOutCubic).valueForProgress(u));
        painter.setFont(dotLabelFont());
        painter.setPen(m_state ? palette.onStateColor(*m_state) : palette.onAccent);
        painter.setClipRect(body);
        painter.drawText(body.adjusted(11, 0, -11, 0), Qt::AlignLeft | Qt::AlignVCenter, m_label);
        painter.setOpacity(1);
        painter.setClipping(false);
    }
    if (hasFocus())
        paint::focusRing(painter, body, dotRadius, palette.accent);
}
