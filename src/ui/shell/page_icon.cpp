/*
 * Draws a page glyph, a rounded rectangle with two columns of four short lines, defined in grid
 * units and scaled to any box. The same static paint routine serves the widget and, through
 * Icon::painted, the Library navigation item.
 */
#include "shell/page_icon.h"

#include "shell/shell_metrics.h"
#include "theme/palette.h"

#include <QPainter>

namespace {
namespace pageIconMetrics = shell_metrics::pageIcon;
} // namespace

PageIcon::PageIcon(QWidget* parent) : QWidget(parent) {
    setFixedSize(pageIconMetrics::grid, pageIconMetrics::grid);
}

QSize PageIcon::sizeHint() const {
    return {pageIconMetrics::grid, pageIconMetrics::grid};
}

Icon PageIcon::icon() {
    return Icon::painted([](QPainter& painter, const QRectF& box, const QColor& color) {
        paint(painter, box, color);
    });
}

void PageIcon::paint(QPainter& painter, const QRectF& box, const QColor& color) {
    // The page and its lines in grid units, scaled by `s` to the box.
    const qreal grid = pageIconMetrics::grid;
    // The shorter side sets s, so in a non-square box the glyph stays square and is centred on the
    // box's centre.
    const qreal s = std::min(box.width(), box.height()) / grid;
    const QPointF origin(box.center().x() - grid / 2 * s, box.center().y() - grid / 2 * s);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // After this translation all coordinates are grid units times s, measured from the glyph's
    // top-left corner.
    painter.translate(origin);
    painter.setBrush(Qt::NoBrush);
    QPen pen(color, pageIconMetrics::pageStroke * s);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.drawRoundedRect(QRectF(4 * s, 3 * s, 16 * s, 18 * s), pageIconMetrics::pageRadius * s,
                            pageIconMetrics::pageRadius * s);
    pen.setWidthF(pageIconMetrics::lineStroke * s);
    painter.setPen(pen);
    // Each y gets two lines, one from x 7 to 11 and one from 13 to 17, leaving a gap at the middle
    // of the page.
    for (const qreal y : {7.0, 10.0, 13.0, 16.0}) {
        painter.drawLine(QPointF(7 * s, y * s), QPointF(11 * s, y * s));
        painter.drawLine(QPointF(13 * s, y * s), QPointF(17 * s, y * s));
    }
    // The painter's pen, brush, transform and hints are restored for the caller, which matters
    // when the routine is used through Icon::painted.
    painter.restore();
}

void PageIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, rect(), SorvelPalette::of(this).ink);
}
