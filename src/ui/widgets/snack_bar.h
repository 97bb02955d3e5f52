#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class Button;
class Label;
class QTimer;
class QVariantAnimation;

// A short message floating at the bottom of a window: `inverseSurface` with `onInverseSurface`
// text and an optional action. One at a time per window: showing a new one replaces the one
// shown. It goes away by itself after a few seconds (not while the pointer rests on it), when its
// action is pressed, or when replaced. It is a child of the window, drawn over its content.
class SnackBar : public QWidget {
    Q_OBJECT

public:
    // Shows `message` in the window of `context`, replacing the message shown there. With an
    // action text, a button calls `action` and closes the message. A duration of 0 or less picks
    // the default (longer with an action).
    static SnackBar* showMessage(QWidget* context, const QString& message,
                                 const QString& actionText = {}, std::function<void()> action = {},
                                 int durationMs = 0);
    // The message shown in the window of `context`, if any.
    [[nodiscard]] static SnackBar* current(QWidget* context);
    // Keeps messages of the window of `context` this far above its bottom edge (to clear a
    // floating bar).
    static void setBottomInset(QWidget* context, int inset);

    [[nodiscard]] QString message() const;
    [[nodiscard]] Button* actionButton() const { return m_action; }
    // Closes the message (sliding away unless motion is off).
    void close();

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

Q_SIGNALS:
    void actionTriggered();
    // The message is gone (timed out, closed, replaced or its action pressed).
    void dismissed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    SnackBar(QWidget* window, const QString& message, const QString& actionText,
             std::function<void()> action, int durationMs);
    void _place();
    void _finish();

    QPointer<QWidget> m_window;
    Label* m_text;
    Button* m_action = nullptr;
    std::function<void()> m_callback;
    QTimer* m_timer;
    QVariantAnimation* m_animation;
    qreal m_progress = 0;
    bool m_closing = false;
};
