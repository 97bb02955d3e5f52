#pragma once

#include <QObject>
#include <QPointer>

class QVariantAnimation;
class QWidget;

// A looping phase from 0 to 1 for spinners and indeterminate bars. It runs only while it is
// wanted, its widget is visible and motion is on, and repaints the widget on every step.
class Ticker : public QObject {
    Q_OBJECT

public:
    Ticker(QWidget* widget, int periodMs);

    void setWanted(bool wanted);
    [[nodiscard]] bool isWanted() const { return m_wanted; }
    [[nodiscard]] bool isRunning() const;
    [[nodiscard]] qreal phase() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _sync();

    QPointer<QWidget> m_widget;
    QVariantAnimation* m_animation;
    bool m_wanted = false;
};
