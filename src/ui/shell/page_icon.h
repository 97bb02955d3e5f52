#pragma once

#include "widgets/icon.h"

#include <QWidget>

// The small page glyph of the library: a rounded page with two columns of four text lines.
class PageIcon : public QWidget {
    Q_OBJECT

public:
    explicit PageIcon(QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;

    // The glyph as an icon, for components that take icons (the navigation).
    [[nodiscard]] static Icon icon();
    // Paints the glyph in the square `box` in `color`.
    static void paint(QPainter& painter, const QRectF& box, const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;
};
