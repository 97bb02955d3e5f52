#pragma once

#include "widgets/painted_button.h"

#include <QWidget>

enum class CardStyle {
    outlined, // `surface` with a 1 px `outline` border (the default)
    filled,   // `surfaceMuted`, no border
    plain,    // `surface`, no border
};

// A container with rounded corners (12). Its content goes in a layout set on it. A clickable card
// takes focus, shows hover and press states and emits clicked().
class Card : public PaintedButton {
    Q_OBJECT

public:
    explicit Card(QWidget* parent = nullptr);
    explicit Card(CardStyle style, QWidget* parent = nullptr);

    void setStyle(CardStyle style);
    [[nodiscard]] CardStyle style() const { return m_style; }
    void setClickable(bool clickable);
    [[nodiscard]] bool isClickable() const { return m_clickable; }
    void setRadius(qreal radius);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    CardStyle m_style = CardStyle::outlined;
    bool m_clickable = false;
    qreal m_radius;
};

// A 1 px line in `outline`, horizontal or vertical, with optional insets at its ends.
class Divider : public QWidget {
    Q_OBJECT

public:
    explicit Divider(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

    void setInsets(int start, int end);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::Orientation m_orientation;
    int m_start = 0;
    int m_end = 0;
};
