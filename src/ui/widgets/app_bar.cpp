/*
 * A fixed-height top bar that places an optional leading widget, a title and right-aligned actions
 * by hand, with a thin progress line along its bottom edge. Every setter stores its widget and
 * calls _layout, which recomputes all geometry from the current width; resize and layout-request
 * events call it too. A custom title widget can replace the built-in title label, and the label's
 * text is elided to fit the room left between the leading widget and the actions.
 */
#include "widgets/app_bar.h"

#include "theme/palette.h"
#include "theme/tokens.h"
#include "widgets/label.h"
#include "widgets/progress.h"

#include <QPaintEvent>
#include <QPainter>

namespace {

constexpr int _appBarActionsEndPadding = 8;
// Space left after the leading slot and before the first action, so the title never touches either
// neighbour.
constexpr int _appBarTitleGap = 4;

} // namespace

AppBar::AppBar(QWidget* parent)
    : QWidget(parent), m_titleLabel(new Label({}, TextStyle::titleLarge, ColorRole::ink, this)),
      m_progress(new LinearProgress(this)) {
    m_titleLabel->setWordWrap(false);
    m_titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // m_title points to whichever widget currently shows the title; it starts as the built-in
    // label.
    m_title = m_titleLabel;
    m_progress->setThickness(tokens::size::appBarProgress);
    m_progress->setTrackVisible(false);
    m_progress->hide();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(tokens::size::appBar);
}

void AppBar::setTitle(const QString& title) {
    m_titleText = title;
    m_titleLabel->setText(title);
    m_titleLabel->setAccessibleName(title);
    _layout();
}

void AppBar::setTitleWidget(QWidget* widget) {
    // A previous custom title is deleted later; the built-in label is only hidden, never deleted.
    if (m_title && m_title != m_titleLabel)
        m_title->deleteLater();
    m_titleLabel->setVisible(widget == nullptr);
    m_title = widget ? widget : m_titleLabel;
    if (widget) {
        widget->setParent(this);
        widget->show();
    }
    _layout();
}

void AppBar::setCenterTitle(bool center) {
    m_center = center;
    m_titleLabel->setAlignment((center ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
    _layout();
}

void AppBar::setLeading(QWidget* widget, int width) {
    // Setting the same widget again keeps it, while a different old one is deleted later. Passing
    // null removes the leading slot, so the title starts at 16 pixels.
    if (m_leading && m_leading != widget)
        m_leading->deleteLater();
    m_leading = widget;
    m_leadingWidth = width;
    if (widget) {
        widget->setParent(this);
        widget->show();
    }
    _layout();
}

void AppBar::addAction(QWidget* action) {
    // The bar becomes the parent of each action. Actions are placed right to left from the last
    // one added, so the first one added ends up leftmost.
    action->setParent(this);
    action->show();
    m_actions.append(action);
    _layout();
}

void AppBar::setProgressVisible(bool visible) {
    m_progress->setVisible(visible);
    // Raised so the progress line draws over any child that reaches the bottom edge.
    m_progress->raise();
}

bool AppBar::isProgressVisible() const {
    // isVisibleTo reports the bar's own setting even while the bar itself is hidden.
    return m_progress->isVisibleTo(this);
}

QSize AppBar::sizeHint() const {
    return {360, tokens::size::appBar};
}

void AppBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _layout();
}

bool AppBar::event(QEvent* event) {
    // An action that changed its size (a longer label) asks for room: it gets it at once, not
    // at the next resize of the bar.
    if (event->type() == QEvent::LayoutRequest)
        _layout();
    return QWidget::event(event);
}

void AppBar::_layout() {
    const int h = height();
    int left = 16;
    if (m_leading) {
        const QSize size = m_leading->sizeHint();
        // The leading widget is centred, at its size hint, in a slot m_leadingWidth wide at the
        // left edge.
        m_leading->setGeometry((m_leadingWidth - size.width()) / 2, (h - size.height()) / 2,
                               size.width(), size.height());
        left = m_leadingWidth + _appBarTitleGap;
    }
    int right = width() - _appBarActionsEndPadding;
    for (qsizetype i = m_actions.size() - 1; i >= 0; --i) {
        QWidget* action = m_actions[i];
        // Hidden actions take no room.
        if (!action->isVisibleTo(this))
            continue;
        const QSize size = action->sizeHint();
        right -= size.width();
        action->setGeometry(right, (h - size.height()) / 2, size.width(), size.height());
    }
    if (m_title) {
        const int titleHeight = std::min(h, m_title->sizeHint().height());
        if (m_center) {
            // Centred on the bar, as wide as the room on the narrower side allows; a title widget
            // keeps its own width.
            int half =
                std::max(0, std::min(width() / 2 - left, right - width() / 2) - _appBarTitleGap);
            if (m_title != m_titleLabel)
                half = std::min(half, (m_title->sizeHint().width() + 1) / 2);
            m_title->setGeometry(width() / 2 - half, (h - titleHeight) / 2, 2 * half, titleHeight);
        } else {
            m_title->setGeometry(left, (h - titleHeight) / 2,
                                 std::max(0, right - left - _appBarTitleGap), titleHeight);
        }
    }
    // Elision runs on every layout, even while a custom title widget is shown. The full text
    // becomes a tooltip only when it was cut.
    const QString shown = m_titleLabel->fontMetrics().elidedText(
        m_titleText, Qt::ElideRight, m_titleLabel->contentsRect().width());
    m_titleLabel->setText(shown);
    m_titleLabel->setToolTip(shown == m_titleText ? QString() : m_titleText);
    m_progress->setGeometry(0, h - tokens::size::appBarProgress, width(),
                            tokens::size::appBarProgress);
}

void AppBar::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // Only the damaged area is filled, using the background of the palette found for this widget.
    painter.fillRect(event->rect(), SorvelPalette::of(this).background);
}
