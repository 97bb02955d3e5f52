#include "widgets/overlay.h"

#include "theme/motion.h"
#include "theme/palette.h"
#include "theme/tokens.h"
#include "widgets/paint.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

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
    painter.setClipRegion(event->region());
    const SorvelPalette& p = SorvelPalette::of(this);
    const QRectF box = rect();
    const QPainterPath shape =
        m_topOnly ? paint::roundedTop(box, m_radius) : paint::rounded(box, m_radius);
    painter.fillPath(shape, p.surface);
    if (m_border) {
        painter.setPen(QPen(p.outline, tokens::stroke::hairline));
        painter.setBrush(Qt::NoBrush);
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
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::StrongFocus);
    m_host->installEventFilter(this);
    setGeometry(m_host->rect());
    hide();
    // The one who asked is gone: nobody needs the answer any more.
    connect(context, &QObject::destroyed, this, [this] { dismiss(); });
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_progress = value.toReal();
        relayout();
    });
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
    _deliver(std::nullopt);
}

void ModalOverlay::open() {
    if (m_closing)
        return;
    m_previousFocus = QApplication::focusWidget();
    setGeometry(m_host->rect());
    show();
    raise();
    if (QWidget* focus = initialFocus())
        focus->setFocus(Qt::PopupFocusReason);
    else
        setFocus(Qt::PopupFocusReason);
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
    Awaiter awaiter{answer.get()};
    std::optional<QVariant> value = co_await awaiter;
    co_return value;
}

void ModalOverlay::setDismissible(bool dismissible) {
    m_dismissible = dismissible;
}

bool ModalOverlay::_deliver(std::optional<QVariant> value) {
    if (m_answer->done)
        return false;
    m_answer->done = true;
    m_answer->value = std::move(value);
    if (std::coroutine_handle<> waiter = std::exchange(m_answer->waiter, {})) {
        QMetaObject::invokeMethod(
            qApp, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
    return true;
}

void ModalOverlay::_answer(std::optional<QVariant> value) {
    if (!_deliver(std::move(value)) || m_closing)
        return;
    m_closing = true;
    if (m_previousFocus && m_previousFocus->isVisible())
        m_previousFocus->setFocus(Qt::PopupFocusReason);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    Q_EMIT finished();
    if (isVisible())
        _animateTo(0.0);
    else
        deleteLater();
}

void ModalOverlay::_animateTo(qreal target) {
    m_animation->stop();
    const int duration = motionDuration(
        m_transition == Transition::slideUp ? tokens::duration::sheet : tokens::duration::medium);
    if (duration <= 0) {
        m_progress = target;
        relayout();
        if (m_closing) {
            hide();
            deleteLater();
        }
        return;
    }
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
        const int hidden = height() - geometry.top();
        geometry.translate(0, qRound((1 - m_progress) * hidden + m_dragOffset));
    } else {
        geometry.translate(0, qRound((1 - m_progress) * 12));
        if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_panel->graphicsEffect()))
            effect->setOpacity(m_progress);
    }
    m_panel->setGeometry(geometry);
    update();
}

void ModalOverlay::setDragOffset(qreal offset) {
    m_dragOffset = std::max<qreal>(0, offset);
    relayout();
}

QWidget* ModalOverlay::initialFocus() const {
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
    if (!m_panel->geometry().contains(event->position().toPoint()) && m_dismissible)
        dismiss();
    event->accept();
}

void ModalOverlay::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (m_dismissible)
            dismiss();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool ModalOverlay::focusNextPrevChild(bool next) {
    // The keyboard focus cycles inside the panel while the overlay is open.
    QList<QWidget*> chain;
    for (QWidget* w : m_panel->findChildren<QWidget*>()) {
        if (w->isVisibleTo(m_panel) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
            !w->focusProxy())
            chain.append(w);
    }
    if (chain.isEmpty())
        return true;
    // Order by the focus chain so that Tab follows the layout.
    QList<QWidget*> ordered;
    QWidget* w = m_panel;
    do {
        w = w->nextInFocusChain();
        if (chain.contains(w) && !ordered.contains(w))
            ordered.append(w);
    } while (w && w != m_panel && ordered.size() < chain.size());
    if (ordered.isEmpty())
        ordered = chain;
    QWidget* current = QApplication::focusWidget();
    while (current && current->focusProxy())
        current = current->focusProxy();
    qsizetype index = ordered.indexOf(current);
    index = index < 0 ? 0 : (index + (next ? 1 : -1) + ordered.size()) % ordered.size();
    ordered[index]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool ModalOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_host && event->type() == QEvent::Resize) {
        setGeometry(m_host->rect());
        relayout();
    }
    return QWidget::eventFilter(watched, event);
}
