#pragma once

#include <QPointer>
#include <QWidget>

// The soft shadow of a floating element (navigation bar, snack bar): a sibling drawn just under
// its target, following the target's place, size and visibility. `inverseSurface` at 30 %,
// moved 4 px down and blurred 16 px. It never takes input.
class FloatingShadow : public QWidget {
    Q_OBJECT

public:
    // Attaches a shadow under `target` (which must have a parent); the shadow dies with it.
    static FloatingShadow* attach(QWidget* target, qreal radius);

    void setRadius(qreal radius);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    FloatingShadow(QWidget* target, qreal radius);
    void _follow();

    QPointer<QWidget> m_target;
    qreal m_radius;
};
