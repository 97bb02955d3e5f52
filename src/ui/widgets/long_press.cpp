/*
 * Detects press-and-hold on one button through an event filter installed on it, and is parented to
 * that button so it lives exactly as long. A left press starts a single-shot timer, moving out of
 * the button's rectangle stops it, and the timeout marks the gesture fired and calls the callback.
 * The release that follows a fired hold is consumed, so the button emits no click.
 */
#include "widgets/long_press.h"

#include <QAbstractButton>
#include <QMouseEvent>
#include <QTimer>

LongPress::LongPress(QAbstractButton* target, std::function<void()> onLongPress)
    : QObject(target), m_target(target), m_onLongPress(std::move(onLongPress)),
      m_timer(new QTimer(this)) {
    m_timer->setSingleShot(true);
    m_timer->setInterval(delayMs());
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_fired = true;
        // Drops the pressed look while the mouse button is still held down.
        m_target->setDown(false);
        if (m_onLongPress)
            m_onLongPress();
    });
    target->installEventFilter(this);
}

bool LongPress::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_target)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            m_fired = false;
            m_timer->start();
        }
        break;
    case QEvent::MouseMove:
        if (!m_target->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint()))
            m_timer->stop();
        break;
    case QEvent::MouseButtonRelease:
        m_timer->stop();
        if (m_fired) {
            m_fired = false;
            m_target->setDown(false);
            return true; // the hold was the gesture, not a click
        }
        break;
    default:
        break;
    }
    return false;
}
