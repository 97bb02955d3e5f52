#pragma once

#include <QWidget>

// Takes a widget that a screen replaces out of its window at once (no longer found, laid out or
// painted there) and deletes it once the event being handled, which may come from one of its own
// buttons, is done.
inline void discardLater(QWidget* widget) {
    if (!widget)
        return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}
