#include "shell/page_icon.h"

#include "theme/palette.h"

#include <QPainter>

PageIcon::PageIcon(QWidget* parent) : QWidget(parent) {
    setFixedSize(24, 24);
}

Icon PageIcon::icon() {
    return Icon::painted([](QPainter& painter, const QRectF& box, const QColor& color) {
        paint(painter, box, color);
    });
}

void PageIcon::paint(QPainter& painter, const QRectF& box, const QColor& color) {
    const qreal s = std::min(box.width(), box.height()) / 24.0;
    const QPointF origin(box.center().x() - 12 * s, box.center().y() - 12 * s);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(origin);
    painter.setBrush(Qt::NoBrush);
    QPen pen(color, 1.8 * s);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.drawRoundedRect(QRectF(4 * s, 3 * s, 16 * s, 18 * s), 1.5 * s, 1.5 * s);
    pen.setWidthF(1.4 * s);
    painter.setPen(pen);
    for (const qreal y : {7.0, 10.0, 13.0, 16.0}) {
        painter.drawLine(QPointF(7 * s, y * s), QPointF(11 * s, y * s));
        painter.drawLine(QPointF(13 * s, y * s), QPointF(17 * s, y * s));
    }
    painter.restore();
}

void PageIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, rect(), SorvelPalette::of(this).ink);
}
