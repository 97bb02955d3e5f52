#pragma once

#include "widgets/painted_button.h"

class QVariantAnimation;

// The base of the check box, radio button and switch: a control drawn at the start, then the
// label (wrapped over several lines when narrow). The whole row is the tap area.
class SelectionControl : public PaintedButton {
    Q_OBJECT

public:
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override;
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    SelectionControl(const QString& label, QSize control, QWidget* parent);
    void paintEvent(QPaintEvent* event) override;
    // Draws the control in `box` (the control's size, centred on the first line).
    virtual void paintControl(QPainter& painter, const QRectF& box) = 0;
    [[nodiscard]] QRectF controlBox() const;

private:
    [[nodiscard]] int _textWidth(int width) const;
    QSize m_control;
};

// A check box: an `outline`-ringed square, filled `accent` with an `onAccent` check when checked.
class Checkbox : public SelectionControl {
    Q_OBJECT

public:
    explicit Checkbox(const QString& label = {}, QWidget* parent = nullptr);

protected:
    void paintControl(QPainter& painter, const QRectF& box) override;
};

// A radio button: `accent` ring and dot when selected, `inkMuted` ring otherwise. Radio buttons
// with the same parent exclude each other.
class RadioButton : public SelectionControl {
    Q_OBJECT

public:
    explicit RadioButton(const QString& label = {}, QWidget* parent = nullptr);

protected:
    void paintControl(QPainter& painter, const QRectF& box) override;
};

// An on/off switch: an `accent` track with an `onAccent` thumb when on; a `surfaceMuted` track
// with an `outline` ring and an `inkMuted` thumb when off. The thumb slides.
class Switch : public SelectionControl {
    Q_OBJECT

public:
    explicit Switch(const QString& label = {}, QWidget* parent = nullptr);

protected:
    void paintControl(QPainter& painter, const QRectF& box) override;
    void checkStateSet() override;

private:
    void _animate();

    QVariantAnimation* m_animation;
    qreal m_position = 0; // 0 off … 1 on
};
