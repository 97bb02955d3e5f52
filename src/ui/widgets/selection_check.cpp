/*
 * Paints a fixed 24 px selection circle that repaints only when its state really changes. Mouse
 * events pass through it to the widget beneath.
 */
#include "widgets/selection_check.h"

#include "theme/palette.h"
#include "widgets/icon.h"
#include "widgets/paint.h"

#include <QPainter>

SelectionCheck::SelectionCheck(bool selected, QWidget* parent)
    : QWidget(parent), m_selected(selected) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(24, 24);
}

void SelectionCheck::setSelected(bool selected) {
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

void SelectionCheck::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint::prepare(painter);
    const SorvelPalette& palette = SorvelPalette::of(this);
    // Inset by half the 1.5 px pen, so the ring's stroke stays inside the widget.
    const QRectF circle = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    painter.setPen(QPen(m_selected ? palette.accent : palette.inkMuted, 1.5));
    painter.setBrush(m_selected ? palette.accent : withOpacity(palette.surface, 0.85));
    painter.drawEllipse(circle);
    if (m_selected)
        Icon("check").paint(painter, QRectF(4, 4, 16, 16), palette.onAccent);
}
