#pragma once

#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <memory>
#include <optional>

class QVariantAnimation;
class QVBoxLayout;

// The surface of a dialog, sheet or menu: `surface` with rounded corners (all four, or only the
// top ones), optionally a 1 px `outline` border. Its content goes in contentLayout().
class OverlayPanel : public QWidget {
    Q_OBJECT

public:
    explicit OverlayPanel(QWidget* parent = nullptr);

    void setRadius(qreal radius, bool topOnly = false);
    [[nodiscard]] qreal radius() const { return m_radius; }
    void setBorder(bool border);
    [[nodiscard]] QVBoxLayout* contentLayout() const { return m_layout; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_layout;
    qreal m_radius = 20;
    bool m_topOnly = false;
    bool m_border = false;
};

// What an overlay asks before it lets text the user typed go (see guardTypedText).
struct DiscardPrompt {
    QString title;
    QString message;
    QString keepText;
    QString discardText;
};

// A modal layer drawn inside a window, over everything else in it: a scrim and a panel. It is a
// child of the window of the widget that opens it, never a window of its own. It answers once,
// with a value (finish) or with nothing (dismiss: Escape, a press on the scrim, or the widget
// that opened it going away); result() awaits that answer without a nested event loop. After
// answering it animates out and deletes itself.
class ModalOverlay : public QWidget {
    Q_OBJECT

public:
    ~ModalOverlay() override;

    // Shows the overlay and moves the keyboard focus into it.
    void open();
    // Answers with `value` and closes.
    void finish(const QVariant& value);
    // Answers with nothing and closes.
    void dismiss();
    [[nodiscard]] bool isFinished() const;
    // The answer: the value given to finish(), or none when dismissed. Resumes the awaiting
    // coroutine from the event loop, never from inside the press that answered.
    [[nodiscard]] QCoro::Task<std::optional<QVariant>> result();

    // Whether Escape and a press outside the panel dismiss it (on by default).
    void setDismissible(bool dismissible);
    // Keeps what the user typed in the panel's text fields from being thrown away: once their
    // text differs from what they held when the overlay opened, a press outside the panel leaves
    // it open, and Escape or dragging a sheet away ask `prompt` first (its discard button
    // dismisses). The overlay's own buttons answer as before.
    void guardTypedText(DiscardPrompt prompt);
    // Whether a guarded overlay's text fields hold other text than when it opened.
    [[nodiscard]] bool hasTypedText() const;
    // Whether the question of guardTypedText is being asked now.
    [[nodiscard]] bool isAskingToDiscard() const { return m_asking; }
    [[nodiscard]] bool isDismissible() const { return m_dismissible; }
    [[nodiscard]] OverlayPanel* panel() const { return m_panel; }
    // 0 while closed, 1 when fully shown; moves during the opening and closing animations.
    [[nodiscard]] qreal progress() const { return m_progress; }

Q_SIGNALS:
    // The answer is known (the overlay starts closing).
    void finished();

protected:
    enum class Transition { fade, slideUp };

    ModalOverlay(QWidget* context, qreal scrimOpacity, Transition transition);

    // Where the panel goes, in the overlay's coordinates, when fully shown.
    [[nodiscard]] virtual QRect panelGeometry() const = 0;
    // Whether the panel casts a shadow on what lies under it.
    [[nodiscard]] virtual bool panelShadow() const { return true; }
    // Places the panel for the current size and progress.
    void relayout();
    void setTransition(Transition transition) { m_transition = transition; }
    [[nodiscard]] QWidget* host() const { return m_host; }
    // The widget that takes the focus when the overlay opens (the first focusable one by default).
    [[nodiscard]] virtual QWidget* initialFocus() const;
    // Dismisses as Escape does: at once, or after asking when typed text would be lost.
    void dismissAsked();
    // Extra vertical offset of the panel (a sheet being dragged down).
    void setDragOffset(qreal offset);
    [[nodiscard]] qreal dragOffset() const { return m_dragOffset; }

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Answer {
        bool done = false;
        std::optional<QVariant> value;
        std::coroutine_handle<> waiter;
    };
    // Holds a plain pointer: the awaiting coroutine keeps the answer alive, and GCC 12 may
    // destroy temporaries of a co_await operand twice, so the awaiter must be trivial.
    struct Awaiter {
        Answer* answer;
        [[nodiscard]] bool await_ready() const noexcept { return answer->done; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { answer->waiter = handle; }
        std::optional<QVariant> await_resume() { return answer->value; }
    };

    static QCoro::Task<> _askToDiscard(QPointer<ModalOverlay> self);
    void _rememberTypedText();
    bool _deliver(std::optional<QVariant> value);
    void _answer(std::optional<QVariant> value);
    void _animateTo(qreal target);

    QPointer<QWidget> m_host;
    QPointer<QWidget> m_previousFocus;
    OverlayPanel* m_panel;
    QVariantAnimation* m_animation;
    std::shared_ptr<Answer> m_answer;
    qreal m_scrimOpacity;
    Transition m_transition;
    qreal m_progress = 0;
    qreal m_dragOffset = 0;
    bool m_dismissible = true;
    bool m_closing = false;
    std::optional<DiscardPrompt> m_discardPrompt;
    // The text fields of the panel and their text when the overlay opened.
    QList<QPair<QPointer<QWidget>, QString>> m_typedAtOpen;
    bool m_asking = false;
};

// The answer of an overlay as a `T`, or none when it was dismissed.
template <typename T> QCoro::Task<std::optional<T>> overlayResult(ModalOverlay* overlay) {
    const std::optional<QVariant> value = co_await overlay->result();
    if (!value || !value->template canConvert<T>())
        co_return std::optional<T>();
    co_return std::optional<T>(value->template value<T>());
}
