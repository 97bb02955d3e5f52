#pragma once

#include <QAbstractButton>

class Ticker;

// The base of every pressable component: hover, press and keyboard-focus states for the state
// layer, activation by Space, Return and Enter, a busy state that shows a progress indicator and
// ignores presses, the interface's own tooltip, and an accessible name taken from the text or,
// for components without text, from the tooltip.
class PaintedButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit PaintedButton(QWidget* parent = nullptr);

    void setBusy(bool busy);
    [[nodiscard]] bool isBusy() const { return m_busy; }

    // Whether the focus came from the keyboard (the focus ring shows only then).
    [[nodiscard]] bool hasVisibleFocus() const { return hasFocus() && m_keyboardFocus; }
    [[nodiscard]] bool isHovered() const;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    [[nodiscard]] qreal busyPhase() const;
    // The arc of the busy indicator: spinning (negative) while animated, else a still arc.
    [[nodiscard]] qreal busyFraction() const;

private:
    Ticker* m_ticker;
    bool m_busy = false;
    bool m_keyboardFocus = false;
};
