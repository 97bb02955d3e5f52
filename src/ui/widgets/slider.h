#pragma once

#include <QAbstractSlider>

#include <functional>

// A horizontal slider: `accent` active track and thumb, `outline` inactive track, and optionally
// the value as a label at its end. Arrow keys, Page Up/Down, Home and End move it; a click on the
// track jumps there.
class Slider : public QAbstractSlider {
    Q_OBJECT

public:
    using Formatter = std::function<QString(int)>;

    explicit Slider(QWidget* parent = nullptr);

    // Shows the value at the end of the track, written by `formatter` (the number by default).
    void setValueLabelVisible(bool visible);
    void setValueFormatter(Formatter formatter);
    [[nodiscard]] QString valueText() const;
    // Small marks at every step (for sliders with few values).
    void setTicksVisible(bool visible);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;

private:
    [[nodiscard]] QRectF _track() const;
    [[nodiscard]] int _labelWidth() const;
    [[nodiscard]] int _valueAt(qreal x) const;

    Formatter m_formatter;
    bool m_labelVisible = false;
    bool m_ticks = false;
    bool m_dragging = false;
    bool m_keyboardFocus = false;
};
