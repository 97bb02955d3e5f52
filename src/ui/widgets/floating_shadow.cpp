/*
 * Draws a blurred shadow on a transparent sibling widget kept just below a target in its parent's
 * stacking order. The constructor parents the shadow to the target's parent, filters the target's
 * events and deletes the shadow once the target is destroyed. Every move, resize, visibility or
 * stacking change of the target calls _follow, which copies the target's geometry grown by a fixed
 * margin and restacks the shadow under it. Painting draws the shadow only in the ring outside the
 * target's rounded outline.
 */
#include "widgets/floating_shadow.h"

#include "theme/palette.h"
#include "theme/tokens.h"
#include "widgets/paint.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QtMath>

namespace {

int _floatingShadowMargin() {
    // The margin covers the blur plus the downward offset, rounded up: a blur of 16 and an offset
    // of 4 would give 20 pixels on each side.
    return qCeil(tokens::shadow::blur + tokens::shadow::offsetY);
}

} // namespace

FloatingShadow::FloatingShadow(QWidget* target, qreal radius)
    : QWidget(target->parentWidget()), m_target(target), m_radius(radius) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    target->installEventFilter(this);
    connect(target, &QObject::destroyed, this, &QObject::deleteLater);
    _follow();
}

FloatingShadow* FloatingShadow::attach(QWidget* target, qreal radius) {
    return new FloatingShadow(target, radius);
}

void FloatingShadow::setRadius(qreal radius) {
    m_radius = radius;
    update();
}

void FloatingShadow::_follow() {
    if (!m_target)
        return;
    const int m = _floatingShadowMargin();
    setGeometry(m_target->geometry().adjusted(-m, -m, m, m));
    // isVisibleTo the parent tracks the target's own shown or hidden state even while the window
    // itself is not on screen.
    setVisible(m_target->isVisibleTo(parentWidget()));
    stackUnder(m_target);
}

bool FloatingShadow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_target) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        // Shown or hidden while its window is not on screen: no Show or Hide reaches it then.
        case QEvent::ShowToParent:
        case QEvent::HideToParent:
        case QEvent::ZOrderChange:
            _follow();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FloatingShadow::paintEvent(QPaintEvent* event) {
    if (!m_target)
        return;
    QPainter painter(this);
    paint::prepare(painter);
    painter.setClipRegion(event->region());
    // Only outside the target: its own surface must not be darkened.
    QPainterPath outside;
    outside.addRect(rect());
    const int m = _floatingShadowMargin();
    // The corner radius is capped at half the target's height: a target 40 pixels high with a
    // radius of 28 is drawn with 20, a full pill.
    outside = outside.subtracted(paint::rounded(QRectF(m, m, m_target->width(), m_target->height()),
                                                std::min(m_radius, m_target->height() / 2.0)));
    painter.setClipPath(outside, Qt::IntersectClip);
    const SorvelPalette& p = SorvelPalette::of(this);
    paint::shadow(painter, QRectF(m, m, m_target->width(), m_target->height()),
                  std::min(m_radius, m_target->height() / 2.0),
                  withOpacity(p.inverseSurface, tokens::opacity::shadow), tokens::shadow::blur,
                  QPointF(0, tokens::shadow::offsetY));
}
