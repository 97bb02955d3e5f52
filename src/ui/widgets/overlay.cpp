/*
 * Draws modal overlays inside a window and delivers their single answer to an awaiting coroutine.
 * OverlayPanel paints the rounded surface, and ModalOverlay covers its host window's whole rect.
 * The panel is placed where the subclass's panelGeometry() says, then shifted and faded by
 * m_progress, which a QVariantAnimation moves between 0 and 1. finish(), dismiss() and the
 * destructor all go through _deliver, which writes the shared Answer once and resumes the awaiter
 * from the event loop; _answer then restores focus and animates out before the overlay deletes
 * itself. Text in the panel's fields is snapshotted at open() and compared later, so a guarded
 * overlay can ask before throwing typed text away.
 */
#include "widgets/overlay.h"

#include "platform/detached_task.h"
#include "theme/motion.h"
#include "theme/palette.h"
#include "theme/tokens.h"
#include "widgets/dialog.h"
#include "widgets/paint.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

// OverlayPanel

OverlayPanel::OverlayPanel(QWidget* parent) : QWidget(parent), m_layout(new QVBoxLayout(this)) {
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

void OverlayPanel::setRadius(qreal radius, bool topOnly) {
    m_radius = radius;
    m_topOnly = topOnly;
    update();
}

void OverlayPanel::setBorder(bool border) {
    m_border = border;
    update();
}

void OverlayPanel::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paint::prepare(painter);
    // Only the damaged region is repainted; the rest of the shape is left as it was.
    painter.setClipRegion(event->region());
    const SorvelPalette& p = SorvelPalette::of(this);
    const QRectF box = rect();
    const QPainterPath shape =
        m_topOnly ? paint::roundedTop(box, m_radius) : paint::rounded(box, m_radius);
    painter.fillPath(shape, p.surface);
    if (m_border) {
        painter.setPen(QPen(p.outline, tokens::stroke::hairline));
        painter.setBrush(Qt::NoBrush);
        // Insetting by half the hairline keeps the whole stroke inside the widget instead of half
        // of it being clipped at the edges.
        const QRectF inner = paint::strokeRect(box, tokens::stroke::hairline);
        painter.drawPath(m_topOnly ? paint::roundedTop(inner, m_radius)
                                   : paint::rounded(inner, m_radius));
    }
}

// ModalOverlay

ModalOverlay::ModalOverlay(QWidget* context, qreal scrimOpacity, Transition transition)
    : QWidget(context->window()), m_host(context->window()), m_panel(new OverlayPanel(this)),
      m_animation(new QVariantAnimation(this)), m_answer(std::make_shared<Answer>()),
      m_scrimOpacity(scrimOpacity), m_transition(transition) {
    // Presses on the scrim must not reach the window's own widgets underneath.
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::StrongFocus);
    // The host's resizes are caught in eventFilter so the overlay keeps covering the whole window.
    m_host->installEventFilter(this);
    // Content that grows (a text field taking more lines) makes room for itself.
    m_panel->installEventFilter(this);
    setGeometry(m_host->rect());
    // Stays hidden until open(); progress is 0, so nothing would show yet anyway.
    hide();
    // The one who asked is gone: nobody needs the answer any more.
    connect(context, &QObject::destroyed, this, [this] { dismiss(); });
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_progress = value.toReal();
        relayout();
    });
    // Once fully shown, the fade's opacity effect is removed so the panel paints directly; on the
    // way out it is kept until the overlay is gone.
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_panel->graphicsEffect());
            effect && m_progress >= 1)
            m_panel->setGraphicsEffect(nullptr);
        if (m_closing) {
            hide();
            deleteLater();
        }
    });
}

ModalOverlay::~ModalOverlay() {
    // An overlay deleted before answering still wakes its awaiter, with nothing; after an answer
    // _deliver returns false and this does nothing.
    _deliver(std::nullopt);
}

namespace {

// The text of a text field of a panel, or none for any other widget.
std::optional<QString> _overlayFieldText(const QWidget* widget) {
    if (const auto* line = qobject_cast<const QLineEdit*>(widget))
        return line->text();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget))
        return plain->toPlainText();
    if (const auto* rich = qobject_cast<const QTextEdit*>(widget))
        return rich->toPlainText();
    return std::nullopt;
}

} // namespace

void ModalOverlay::open() {
    // An overlay that already answered cannot be reopened.
    if (m_closing)
        return;
    // The snapshot is taken before anything is shown, so text put in the fields before opening
    // does not count as typed.
    _rememberTypedText();
    // Remembered so _answer can hand the focus back when the overlay closes.
    m_previousFocus = QApplication::focusWidget();
    setGeometry(m_host->rect());
    show();
    raise();
    if (QWidget* focus = initialFocus())
        focus->setFocus(Qt::PopupFocusReason);
    else
        setFocus(Qt::PopupFocusReason);
    // Starts from the current progress, so opening during a running animation continues from where
    // it is.
    _animateTo(1.0);
}

void ModalOverlay::finish(const QVariant& value) {
    _answer(value);
}

void ModalOverlay::dismiss() {
    _answer(std::nullopt);
}

bool ModalOverlay::isFinished() const {
    return m_answer->done;
}

QCoro::Task<std::optional<QVariant>> ModalOverlay::result() {
    // Holding the answer keeps it readable after the overlay is gone.
    std::shared_ptr<Answer> answer = m_answer;
    // The local shared_ptr lives in the coroutine frame, so the raw pointer in the Awaiter stays
    // valid even after the overlay is deleted; when the answer is already known, await_ready skips
    // the suspension.
    Awaiter awaiter{answer.get()};
    std::optional<QVariant> value = co_await awaiter;
    co_return value;
}

void ModalOverlay::setDismissible(bool dismissible) {
    m_dismissible = dismissible;
}

void ModalOverlay::guardTypedText(DiscardPrompt prompt) {
    m_discardPrompt = std::move(prompt);
    // A guard set while open takes the current text as the baseline, so only edits made from now
    // on count.
    if (isVisible())
        _rememberTypedText();
}

void ModalOverlay::_rememberTypedText() {
    m_typedAtOpen.clear();
    for (QWidget* widget : m_panel->findChildren<QWidget*>()) {
        if (const std::optional<QString> text = _overlayFieldText(widget))
            m_typedAtOpen.append({widget, *text});
    }
}

bool ModalOverlay::hasTypedText() const {
    // Unguarded overlays never report typed text, so presses outside and Escape dismiss them
    // straight away.
    if (!m_discardPrompt)
        return false;
    for (QWidget* widget : m_panel->findChildren<QWidget*>()) {
        const std::optional<QString> text = _overlayFieldText(widget);
        if (!text)
            continue;
        // Fields are matched by widget; an entry whose widget was deleted holds null and matches
        // nothing. Example: a field holding "abc" at open and "abc" now is untouched, while "abcd"
        // counts as typed.
        const auto known =
            std::find_if(m_typedAtOpen.begin(), m_typedAtOpen.end(),
                         [widget](const auto& entry) { return entry.first == widget; });
        // A field added after opening started empty.
        if (known == m_typedAtOpen.end() ? !text->isEmpty() : *text != known->second)
            return true;
    }
    return false;
}

void ModalOverlay::dismissAsked() {
    // m_asking keeps a second Escape from stacking another confirmation on the first.
    if (m_closing || m_answer->done || m_asking)
        return;
    if (!hasTypedText()) {
        dismiss();
        return;
    }
    // The question is asked in a coroutine so this handler returns at once; dismissal only happens
    // if the user picks the discard button.
    runDetached(_askToDiscard(this), "overlay: asking before discarding typed text");
}

QCoro::Task<> ModalOverlay::_askToDiscard(QPointer<ModalOverlay> self) {
    self->m_asking = true;
    // The prompt is copied before the co_await because the overlay may be deleted while the dialog
    // is open.
    const DiscardPrompt prompt = *self->m_discardPrompt;
    auto asked =
        Dialog::confirm(self, prompt.title, prompt.message, prompt.keepText, prompt.discardText);
    const bool discard = co_await asked;
    // After the await the overlay may be gone (its context was destroyed); the QPointer is then
    // null and nothing more is touched.
    if (!self)
        co_return;
    self->m_asking = false;
    if (discard)
        self->dismiss();
}

bool ModalOverlay::_deliver(std::optional<QVariant> value) {
    // Only the first answer counts; later calls return false, which is what stops _answer from
    // closing twice.
    if (m_answer->done)
        return false;
    m_answer->done = true;
    m_answer->value = std::move(value);
    // The handle is cleared as it is taken, so a waiter is resumed at most once; the resume is
    // queued on the application so the coroutine continues from the event loop and not inside the
    // press or key handler that answered.
    if (std::coroutine_handle<> waiter = std::exchange(m_answer->waiter, {})) {
        QMetaObject::invokeMethod(
            qApp, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
    return true;
}

void ModalOverlay::_answer(std::optional<QVariant> value) {
    // Runs the close sequence once: a second answer or an answer during closing is ignored.
    if (!_deliver(std::move(value)) || m_closing)
        return;
    m_closing = true;
    if (m_previousFocus && m_previousFocus->isVisible())
        m_previousFocus->setFocus(Qt::PopupFocusReason);
    // While the closing animation plays, presses pass through to the window instead of being
    // swallowed by a vanishing scrim.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    Q_EMIT finished();
    // An overlay never shown has nothing to animate and is deleted straight away.
    if (isVisible())
        _animateTo(0.0);
    else
        deleteLater();
}

void ModalOverlay::_animateTo(qreal target) {
    m_animation->stop();
    // Sheets that slide up use the sheet duration, fades the medium one.
    const int duration = motionDuration(
        m_transition == Transition::slideUp ? tokens::duration::sheet : tokens::duration::medium);
    // With no duration the end state is applied at once, including the hide and delete of a
    // closing overlay that the animation's finished handler would otherwise do.
    if (duration <= 0) {
        m_progress = target;
        relayout();
        if (m_closing) {
            hide();
            deleteLater();
        }
        return;
    }
    // The opacity effect is created only for fades and reused if still present from the opening.
    if (m_transition == Transition::fade && !m_panel->graphicsEffect())
        m_panel->setGraphicsEffect(new QGraphicsOpacityEffect(m_panel));
    m_animation->setDuration(duration);
    m_animation->setStartValue(m_progress);
    m_animation->setEndValue(target);
    m_animation->start();
}

void ModalOverlay::relayout() {
    QRect geometry = panelGeometry();
    if (m_transition == Transition::slideUp) {
        // The distance that moves the panel fully below the bottom edge. Example: overlay height
        // 800 and panel top 500 give 300, so at progress 0.5 the panel sits 150 px lower, plus any
        // drag offset.
        const int hidden = height() - geometry.top();
        geometry.translate(0, qRound((1 - m_progress) * hidden + m_dragOffset));
    } else {
        // Fades also rise by up to 12 px while their opacity follows progress.
        geometry.translate(0, qRound((1 - m_progress) * 12));
        if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_panel->graphicsEffect()))
            effect->setOpacity(m_progress);
    }
    m_panel->setGeometry(geometry);
    update();
}

void ModalOverlay::setDragOffset(qreal offset) {
    // Negative offsets are clamped to 0, so a sheet can be dragged down but never above its
    // resting place.
    m_dragOffset = std::max<qreal>(0, offset);
    relayout();
}

QWidget* ModalOverlay::initialFocus() const {
    // Walks the focus chain from the panel until it comes back round to it, returning the first
    // visible, enabled, Tab-focusable descendant.
    QWidget* w = m_panel->nextInFocusChain();
    while (w && w != m_panel) {
        if (m_panel->isAncestorOf(w) && w->isVisibleTo(m_panel) && w->isEnabled() &&
            (w->focusPolicy() & Qt::TabFocus))
            return w;
        w = w->nextInFocusChain();
    }
    return nullptr;
}

void ModalOverlay::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paint::prepare(painter);
    painter.setClipRegion(event->region());
    if (m_scrimOpacity > 0)
        painter.fillRect(rect(), QColor(0, 0, 0, qRound(255 * m_scrimOpacity * m_progress)));
    if (panelShadow() && m_progress > 0) {
        const SorvelPalette& p = SorvelPalette::of(this);
        painter.setOpacity(m_progress);
        paint::shadow(painter, m_panel->geometry(), m_panel->radius(),
                      withOpacity(p.inverseSurface, tokens::opacity::shadow * 0.6),
                      tokens::shadow::blur, QPointF(0, tokens::shadow::offsetY));
    }
}

void ModalOverlay::mousePressEvent(QMouseEvent* event) {
    // A press beside the panel is easily a slip: it never takes typed text with it.
    if (!m_panel->geometry().contains(event->position().toPoint()) && m_dismissible &&
        !hasTypedText() && !m_asking)
        dismiss();
    // Accepted in every case so the press never falls through to the window, even when the overlay
    // is not dismissible.
    event->accept();
}

void ModalOverlay::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (m_dismissible)
            dismissAsked();
        // Escape is consumed even when not dismissible, so it never reaches widgets behind the
        // overlay, such as a page stack that would close its page.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool ModalOverlay::focusNextPrevChild(bool next) {
    // The keyboard focus cycles inside the panel while the overlay is open.
    QList<QWidget*> chain;
    for (QWidget* w : m_panel->findChildren<QWidget*>()) {
        // Widgets with a focus proxy are left out; their proxy is the one that can take the focus.
        if (w->isVisibleTo(m_panel) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
            !w->focusProxy())
            chain.append(w);
    }
    if (chain.isEmpty())
        return true;
    // Order by the focus chain so that Tab follows the layout.
    QList<QWidget*> ordered;
    QWidget* w = m_panel;
    // The walk stops once every candidate has been found or the chain comes back to the panel; if
    // the order cannot be recovered, findChildren's order is used instead.
    do {
        w = w->nextInFocusChain();
        if (chain.contains(w) && !ordered.contains(w))
            ordered.append(w);
    } while (w && w != m_panel && ordered.size() < chain.size());
    if (ordered.isEmpty())
        ordered = chain;
    QWidget* current = QApplication::focusWidget();
    // The focus widget is resolved through its proxies so it can be found in the list.
    while (current && current->focusProxy())
        current = current->focusProxy();
    qsizetype index = ordered.indexOf(current);
    // When the focus is not yet inside the panel, the first widget is chosen; otherwise the index
    // wraps around. Example: with 3 widgets and the focus on the first, Shift+Tab gives (0 - 1 +
    // 3) % 3 = 2, the last one.
    index = index < 0 ? 0 : (index + (next ? 1 : -1) + ordered.size()) % ordered.size();
    ordered[index]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool ModalOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_host && event->type() == QEvent::Resize) {
        setGeometry(m_host->rect());
        relayout();
    }
    // A LayoutRequest on the panel means its content changed size, so the panel is placed again
    // while the overlay is shown.
    if (watched == m_panel && event->type() == QEvent::LayoutRequest && isVisible())
        relayout();
    return QWidget::eventFilter(watched, event);
}
