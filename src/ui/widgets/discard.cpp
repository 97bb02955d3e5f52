#include "widgets/discard.h"

#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include <memory>

void carryScroll(QScrollArea* previous, QScrollArea* next) {
    if (!previous || !next)
        return;
    const int value = previous->verticalScrollBar()->value();
    if (value <= 0)
        return;
    QScrollBar* bar = next->verticalScrollBar();
    // The new content gets its height at the next layout pass: follow the range until it allows
    // the old place.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(bar, &QScrollBar::rangeChanged, bar,
                                   [bar, value, connection](int, int maximum) {
                                       bar->setValue(std::min(value, maximum));
                                       if (maximum >= value)
                                           QObject::disconnect(*connection);
                                   });
}
