#pragma once

#include <QWidget>

// The brand word: "Sorvel" in Inter bold (letter spacing -0.2) in `ink`, followed on the same
// baseline by a full stop 1.25 times as large painted with a left-to-right gradient from `accent`
// to `tertiary`.
class BrandTitle : public QWidget {
    Q_OBJECT

public:
    explicit BrandTitle(qreal size, QWidget* parent = nullptr);

    void setSize(qreal size);
    [[nodiscard]] qreal size() const { return m_size; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

    // Paints the brand with its baseline starting at `origin`; for painters other than this
    // widget's.
    static void paint(QPainter& painter, QPointF origin, qreal size, const QColor& ink,
                      const QColor& gradientStart, const QColor& gradientEnd);
    [[nodiscard]] static QSizeF measure(qreal size);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_size;
};
