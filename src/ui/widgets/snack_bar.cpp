/*
 * A message bar that is a child of a window and slides up from its bottom edge. showMessage
 * finishes any bar recorded in a dynamic property of the window, builds a new one, records it
 * there and animates m_progress from 0 to 1. _place turns m_progress into a vertical offset.
 * close() runs the same animation back to 0, and its finished signal calls _finish. _finish clears
 * the property, hides the bar, emits dismissed() and schedules deletion. A single-shot timer
 * closes the bar; it pauses while the pointer is over it. An event filter on the window re-places
 * the bar on resize.
 */
#include "widgets/snack_bar.h"

#include "theme/motion.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "theme/tokens.h"
#include "widgets/button.h"
#include "widgets/floating_shadow.h"
#include "widgets/label.h"
#include "widgets/paint.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>

namespace {

// Window property holding the current bar as a QObject*. _finish clears it only while it still
// points at that bar.
constexpr const char* _snackBarCurrentProperty = "_sorvelSnackBar";
// Window property read by _place. When it is unset, toInt() yields 0.
constexpr const char* _snackBarInsetProperty = "_sorvelSnackBarInset";
constexpr int _snackBarSideMargin = 16;
constexpr int _snackBarBottomMargin = 12;

} // namespace

SnackBar::SnackBar(QWidget* window, const QString& message, const QString& actionText,
                   std::function<void()> action, int durationMs)
    : QWidget(window), m_window(window),
      m_text(new Label(message, TextStyle::bodyMedium, ColorRole::onInverseSurface, this)),
      m_callback(std::move(action)), m_timer(new QTimer(this)),
      m_animation(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("sorvel-snack-bar"));
    setAccessibleName(message);
    setAttribute(Qt::WA_Hover);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 6, actionText.isEmpty() ? 16 : 8, 6);
    layout->setSpacing(8);
    m_text->setMinimumHeight(36);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(m_text, 1);
    if (!actionText.isEmpty()) {
        m_action = new Button(ButtonStyle::text, actionText, this);
        m_action->setContentColor(snackBarActionColor());
        layout->addWidget(m_action, 0, Qt::AlignVCenter);
        // The order is: signal first, then the callback, then the slide-away.
        connect(m_action, &QAbstractButton::clicked, this, [this] {
            Q_EMIT actionTriggered();
            if (m_callback)
                m_callback();
            close();
        });
    }
    m_timer->setSingleShot(true);
    // A positive duration is used as given. Otherwise the token default is chosen, and it differs
    // for bars with and without an action.
    m_timer->setInterval(durationMs > 0
                             ? durationMs
                             : (actionText.isEmpty() ? tokens::duration::snackBar
                                                     : tokens::duration::snackBarWithAction));
    connect(m_timer, &QTimer::timeout, this, &SnackBar::close);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    // Each animation frame stores the progress and moves the bar to match.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_progress = v.toReal();
        _place();
    });
    // The slide-in animation also ends in finished; only a closing bar is torn down then.
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        if (m_closing)
            _finish();
    });
    // Lets eventFilter re-place the bar when the window is resized.
    window->installEventFilter(this);
    FloatingShadow::attach(this, tokens::radius::snackBar);
}

SnackBar* SnackBar::showMessage(QWidget* context, const QString& message, const QString& actionText,
                                std::function<void()> action, int durationMs) {
    QWidget* window = context->window();
    if (SnackBar* previous = current(context)) {
        // The new message takes the place of the old one at once.
        previous->m_closing = true;
        previous->_finish();
    }
    auto* bar = new SnackBar(window, message, actionText, std::move(action), durationMs);
    window->setProperty(_snackBarCurrentProperty, QVariant::fromValue<QObject*>(bar));
    // At progress 0 the top edge sits exactly at the window's bottom, so the bar starts out of
    // sight before it is shown.
    bar->_place();
    bar->show();
    bar->raise();
    const int duration = motionDuration(tokens::duration::medium);
    // With a non-positive motion duration the bar jumps straight to its resting place.
    if (duration > 0) {
        bar->m_animation->setDuration(duration);
        bar->m_animation->setStartValue(0.0);
        bar->m_animation->setEndValue(1.0);
        bar->m_animation->start();
    } else {
        bar->m_progress = 1;
        bar->_place();
    }
    // The dismissal countdown runs from the moment the bar appears, during the slide-in.
    bar->m_timer->start();
    return bar;
}

SnackBar* SnackBar::current(QWidget* context) {
    if (!context)
        return nullptr;
    auto* bar = qobject_cast<SnackBar*>(
        context->window()->property(_snackBarCurrentProperty).value<QObject*>());
    // A bar that is sliding away counts as no bar. showMessage then leaves it to finish on its own
    // while the new bar takes the property.
    return bar && !bar->m_closing ? bar : nullptr;
}

void SnackBar::setBottomInset(QWidget* context, int inset) {
    QWidget* window = context->window();
    // Stored on the window, not the bar, so the inset also applies to every later bar.
    window->setProperty(_snackBarInsetProperty, inset);
    if (SnackBar* bar = current(context))
        bar->_place();
}

QString SnackBar::message() const {
    return m_text->text();
}

void SnackBar::close() {
    // close() is idempotent; repeated calls, or calls after a replacement, return here.
    if (m_closing)
        return;
    m_closing = true;
    m_timer->stop();
    const int duration = motionDuration(tokens::duration::short_);
    // When motion is off or the bar was never shown, there is nothing to animate, so it is torn
    // down at once.
    if (duration <= 0 || !isVisible()) {
        _finish();
        return;
    }
    m_animation->stop();
    m_animation->setDuration(duration);
    // Starting from the current progress lets a bar closed mid-slide-in reverse from where it is,
    // without a jump.
    m_animation->setStartValue(m_progress);
    m_animation->setEndValue(0.0);
    m_animation->start();
}

void SnackBar::_finish() {
    m_timer->stop();
    m_animation->stop();
    // A bar that was replaced while sliding away must not clear the property, which now names its
    // successor.
    if (m_window && m_window->property(_snackBarCurrentProperty).value<QObject*>() == this)
        m_window->setProperty(_snackBarCurrentProperty, QVariant());
    hide();
    Q_EMIT dismissed();
    // Deferred deletion, because _finish runs inside this object's own signal handlers (timer,
    // animation, button click).
    deleteLater();
}

int SnackBar::heightForWidth(int width) const {
    // Text width is the bar width minus 32 px of padding and, with an action, the button width
    // plus 8. It is floored at 40 px. The height adds 12 px for the vertical margins and never
    // drops below the minimum height.
    const int textWidth = width - 32 - (m_action ? m_action->sizeHint().width() + 8 : 0);
    const int text = m_text->heightForWidth(std::max(40, textWidth));
    return std::max(tokens::size::snackBarMinHeight, text + 12);
}

QSize SnackBar::sizeHint() const {
    return {tokens::size::snackBarMaxWidth, tokens::size::snackBarMinHeight};
}

void SnackBar::_place() {
    if (!m_window)
        return;
    const int inset = m_window->property(_snackBarInsetProperty).toInt();
    // Example: in a 400 px wide window, the width is at most 368. It is then centred at x 16.
    const int w =
        std::min(tokens::size::snackBarMaxWidth, m_window->width() - 2 * _snackBarSideMargin);
    const int h = heightForWidth(w);
    const int restingY = m_window->height() - _snackBarBottomMargin - inset - h;
    // Example: window height 600, inset 0, bar height 48. The resting y is 540. Progress 0 puts it
    // at 600, and 0.5 at 570.
    const int y = restingY + qRound((1 - m_progress) * (h + _snackBarBottomMargin + inset));
    setGeometry((m_window->width() - w) / 2, y, w, h);
    update();
}

void SnackBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
}

bool SnackBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::Resize)
        _place();
    return QWidget::eventFilter(watched, event);
}

void SnackBar::enterEvent(QEnterEvent* event) {
    // Hovering pauses the countdown. On leave, start() restarts the full interval, but not once
    // closing has begun.
    m_timer->stop();
    QWidget::enterEvent(event);
}

void SnackBar::leaveEvent(QEvent* event) {
    if (!m_closing)
        m_timer->start();
    QWidget::leaveEvent(event);
}

void SnackBar::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paint::prepare(painter);
    painter.setClipRegion(event->region());
    const SorvelPalette& p = SorvelPalette::of(this);
    // Only the rounded background is painted; the label and the action button are child widgets.
    painter.fillPath(paint::rounded(rect(), tokens::radius::snackBar), p.inverseSurface);
}
