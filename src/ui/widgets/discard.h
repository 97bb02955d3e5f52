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

class QScrollArea;

// Lets a scrolling area that replaces `previous` (a screen drawn again) open scrolled as far as
// the old one was, as soon as its content is tall enough, so a redraw does not jump to the top.
void carryScroll(QScrollArea* previous, QScrollArea* next);
