#pragma once

#include <QObject>

#include <functional>

class QAbstractButton;
class QTimer;

// A press-and-hold detector: reports a press held for half a second without moving away, and
// swallows the click that would follow it.
class LongPress : public QObject {
    Q_OBJECT

public:
    LongPress(QAbstractButton* target, std::function<void()> onLongPress);

    [[nodiscard]] static int delayMs() { return 500; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractButton* m_target;
    std::function<void()> m_onLongPress;
    QTimer* m_timer;
    bool m_fired = false;
};
