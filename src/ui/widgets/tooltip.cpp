/*
 * Draws tooltips as a child widget of each top-level window. showFor finds or creates the window's
 * Tooltip by object name, places it under or over the anchor, and starts a hide timer. Widgets opt
 * in through install, whose shared filter turns the ToolTip event into showFor and hides the tip
 * on leave, press or hide. The tooltip also watches its window for resizes to place itself again.
 */
#include "widgets/tooltip.h"

#include "theme/palette.h"
#include "theme/theme.h"
#include "theme/tokens.h"
#include "widgets/paint.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

namespace {

constexpr int _tooltipHPadding = 10;
constexpr int _tooltipGap = 6;
constexpr int _tooltipVisibleMs = 6000;

class TooltipInstalledFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget)
            return false;
        switch (event->type()) {
        case QEvent::ToolTip:
            if (!widget->toolTip().isEmpty())
                Tooltip::showFor(widget, widget->toolTip());
            // Every ToolTip event is consumed, even when the text is empty, so Qt's own tooltip
            // does not appear.
            return true;
        case QEvent::Leave:
        case QEvent::MouseButtonPress:
        case QEvent::Hide:
            Tooltip::hideFor(widget);
            break;
        default:
            break;
        }
        return false;
    }
};

} // namespace

Tooltip::Tooltip(QWidget* window) : QWidget(window), m_hideTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("sorvel-tooltip"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    m_hideTimer->setSingleShot(true);
    connect(m_hideTimer, &QTimer::timeout, this, &QWidget::hide);
    // Window resizes reach eventFilter, which places a visible tip again.
    window->installEventFilter(this);
    hide();
}

Tooltip* Tooltip::of(QWidget* window) {
    if (!window)
        return nullptr;
    // The tip is found by object name among the window's direct children, so showFor reuses it
    // rather than creating another.
    return window->findChild<Tooltip*>(QStringLiteral("sorvel-tooltip"),
                                       Qt::FindDirectChildrenOnly);
}

void Tooltip::showFor(QWidget* anchor, const QString& text) {
    if (!anchor || text.isEmpty())
        return;
    QWidget* window = anchor->window();
    // A top-level widget used as the anchor has no window above it to float in, so it gets no
    // tooltip.
    if (window == anchor)
        return;
    Tooltip* tip = of(window);
    if (!tip)
        tip = new Tooltip(window);
    tip->m_text = text;
    tip->m_anchor = anchor;
    tip->_place();
    tip->show();
    tip->raise();
    tip->update();
    // Each show restarts the 6-second timeout.
    tip->m_hideTimer->start(_tooltipVisibleMs);
}

void Tooltip::hideFor(QWidget* anchor) {
    if (!anchor)
        return;
    Tooltip* tip = of(anchor->window());
    // The tip hides only when this widget is the current anchor, so leaving one widget does not
    // hide another widget's tip.
    if (tip && tip->m_anchor == anchor)
        tip->hide();
}

void Tooltip::install(QWidget* widget) {
    // One filter object with no parent serves every installed widget for the whole run.
    static auto* filter = new TooltipInstalledFilter(nullptr);
    widget->installEventFilter(filter);
}

QSize Tooltip::sizeHint() const {
    const QFontMetricsF metrics(interFont(12, QFont::Medium));
    return {qCeil(metrics.horizontalAdvance(m_text)) + 2 * _tooltipHPadding,
            tokens::size::tooltipHeight};
}

void Tooltip::_place() {
    QWidget* window = parentWidget();
    if (!m_anchor || !window)
        return;
    const QSize size =
        sizeHint().boundedTo(QSize(window->width() - 16, tokens::size::tooltipHeight));
    const QRect anchorRect(m_anchor->mapTo(window, QPoint(0, 0)), m_anchor->size());
    int x = anchorRect.center().x() - size.width() / 2;
    int y = anchorRect.bottom() + 1 + _tooltipGap;
    // The tip flips above the anchor when, placed below, it would come within 4 px of the window's
    // bottom. For example, with a window 400 high, an anchor whose bottom is 370 and a tip 28
    // high, y is 377 and 377 + 28 = 405 > 396, so the tip goes above.
    if (y + size.height() > window->height() - 4)
        y = anchorRect.top() - _tooltipGap - size.height();
    // The tip is kept 8 px from both sides; the max keeps the clamp range valid when the tip fills
    // the window's width.
    x = std::clamp(x, 8, std::max(8, window->width() - size.width() - 8));
    setGeometry(QRect(QPoint(x, y), size));
}

bool Tooltip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        _place();
    return QWidget::eventFilter(watched, event);
}

void Tooltip::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paint::prepare(painter);
    painter.setClipRegion(event->region());
    const SorvelPalette& p = SorvelPalette::of(this);
    painter.fillPath(paint::rounded(rect(), tokens::radius::tooltip), p.inverseSurface);
    // In the dark theme the tooltip's colour is close to the surfaces it floats over.
    if (contrastRatio(p.inverseSurface, p.surface) < 1.5) {
        painter.setPen(QPen(p.outline, tokens::stroke::hairline));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(paint::rounded(paint::strokeRect(rect(), tokens::stroke::hairline),
                                        tokens::radius::tooltip));
    }
    painter.setFont(interFont(12, QFont::Medium));
    painter.setPen(p.onInverseSurface);
    const QRectF textRect = QRectF(rect()).adjusted(_tooltipHPadding, 0, -_tooltipHPadding, 0);
    painter.drawText(textRect, Qt::AlignCenter, paint::elided(painter, m_text, textRect.width()));
}
