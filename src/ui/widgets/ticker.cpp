/*
 * Runs a repeating 0-to-1 animation owned by the ticker, which is itself a child of the widget,
 * and repaints that widget on each new value. _sync decides whether the animation runs, and it is
 * called whenever wanted changes or the widget is shown or hidden.
 */
#include "widgets/ticker.h"

#include "theme/motion.h"

#include <QEvent>
#include <QVariantAnimation>
#include <QWidget>

Ticker::Ticker(QWidget* widget, int periodMs)
    : QObject(widget), m_widget(widget), m_animation(new QVariantAnimation(this)) {
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(periodMs);
    // A loop count of -1 repeats the animation until _sync stops it.
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this] {
        if (m_widget)
            m_widget->update();
    });
    widget->installEventFilter(this);
}

void Ticker::setWanted(bool wanted) {
    m_wanted = wanted;
    _sync();
}

bool Ticker::isRunning() const {
    return m_animation->state() == QAbstractAnimation::Running;
}

qreal Ticker::phase() const {
    // A stopped ticker reports phase 0.
    return isRunning() ? m_animation->currentValue().toReal() : 0.0;
}

bool Ticker::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_widget && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        _sync();
    return QObject::eventFilter(watched, event);
}

void Ticker::_sync() {
    const bool run = m_wanted && m_widget && m_widget->isVisible() && motionEnabled();
    if (run && !isRunning())
        m_animation->start();
    else if (!run && isRunning())
        m_animation->stop();
}
