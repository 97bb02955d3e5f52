/*
 * Implements the shared pressable base. A Ticker drives the busy spinner's phase, and being busy
 * blocks hover, key activation and hit testing, so presses do nothing while the indicator shows.
 * Event overrides send tooltips to the interface's own Tooltip and repaint on hover, enable and
 * focus changes, so subclasses that paint from isHovered, isDown and hasVisibleFocus stay current.
 */
#include "widgets/painted_button.h"

#include "theme/motion.h"
#include "theme/tokens.h"
#include "widgets/paint.h"
#include "widgets/ticker.h"
#include "widgets/tooltip.h"

#include <QFocusEvent>
#include <QKeyEvent>

PaintedButton::PaintedButton(QWidget* parent)
    : QAbstractButton(parent), m_ticker(new Ticker(this, tokens::duration::spinnerTurn)) {
    // Without WA_Hover, Qt sends no HoverEnter or HoverLeave, and event() repaints on exactly
    // those.
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void PaintedButton::setBusy(bool busy) {
    if (busy == m_busy)
        return;
    m_busy = busy;
    // Clearing the down state keeps a pressed state layer from staying under the spinner.
    if (busy)
        setDown(false);
    // The ticker is wanted only while busy; whether it really runs is read back through isRunning
    // in busyFraction.
    m_ticker->setWanted(busy);
    setCursor(busy ? Qt::ArrowCursor : Qt::PointingHandCursor);
    update();
}

bool PaintedButton::isHovered() const {
    return underMouse() && isEnabled() && !m_busy;
}

qreal PaintedButton::busyPhase() const {
    return m_ticker->phase();
}

qreal PaintedButton::busyFraction() const {
    // -1 makes paint::progressArc spin; a ticker that is not running gets the still partial arc
    // instead.
    return m_ticker->isRunning() ? -1.0 : paint::stillSpinnerFraction;
}

bool PaintedButton::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::ToolTip:
        if (!toolTip().isEmpty())
            Tooltip::showFor(this, toolTip());
        // Returning true consumes the event even when there is no tooltip, so Qt's own tooltip
        // never appears.
        return true;
    case QEvent::Leave:
    case QEvent::MouseButtonPress:
    case QEvent::Hide:
        Tooltip::hideFor(this);
        break;
    case QEvent::ToolTipChange:
        // Only components with neither text nor a name borrow the tooltip. Once it is set, later
        // tooltip changes leave the name alone, because it is no longer empty.
        if (text().isEmpty() && accessibleName().isEmpty())
            setAccessibleName(toolTip());
        break;
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
    case QEvent::EnabledChange:
        update();
        break;
    default:
        break;
    }
    return QAbstractButton::event(event);
}

void PaintedButton::keyPressEvent(QKeyEvent* event) {
    // Every key is swallowed while busy, including Space, so the keyboard cannot activate a busy
    // button.
    if (m_busy) {
        event->accept();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        // Auto-repeat is accepted but ignored, so holding Return clicks once.
        if (!event->isAutoRepeat()) {
            if (motionEnabled())
                animateClick();
            else
                click();
        }
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void PaintedButton::keyReleaseEvent(QKeyEvent* event) {
    if (m_busy) {
        event->accept();
        return;
    }
    QAbstractButton::keyReleaseEvent(event);
}

void PaintedButton::focusInEvent(QFocusEvent* event) {
    // Only focus from Tab, Backtab or a shortcut counts as keyboard focus; mouse focus shows no
    // ring.
    m_keyboardFocus = event->reason() == Qt::TabFocusReason ||
                      event->reason() == Qt::BacktabFocusReason ||
                      event->reason() == Qt::ShortcutFocusReason;
    QAbstractButton::focusInEvent(event);
    update();
}

void PaintedButton::focusOutEvent(QFocusEvent* event) {
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
    update();
}

bool PaintedButton::hitButton(const QPoint& pos) const {
    // While busy every point misses, so mouse presses never reach the button.
    return !m_busy && QAbstractButton::hitButton(pos);
}
