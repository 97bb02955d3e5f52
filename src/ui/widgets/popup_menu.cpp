/*
 * Places and fills popups anchored to a window rectangle. Each AnchoredPopup setter calls
 * relayout, which asks panelGeometry where the panel goes: under the anchor when it fits, above
 * otherwise, always kept within the window margin. PopupMenu builds a column of ListTiles whose
 * clicks finish the overlay with that item's value. choose and chooseAt open a new menu and await
 * that result, which is empty when dismissed.
 */
#include "widgets/popup_menu.h"

#include "theme/theme.h"
#include "theme/tokens.h"
#include "widgets/list_tile.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace {

// The gap separates anchor and panel; the margin is kept between the panel and the window edges.
constexpr int _popupMenuGap = 4;
constexpr int _popupMenuMargin = 8;

} // namespace

// AnchoredPopup

AnchoredPopup::AnchoredPopup(QWidget* anchor)
    : ModalOverlay(anchor, 0.0, Transition::fade),
      m_anchorRect(anchor->mapTo(anchor->window(), QPoint(0, 0)), anchor->size()) {
    panel()->setRadius(tokens::radius::menu);
    panel()->setBorder(true);
    panel()->contentLayout()->setContentsMargins(0, 8, 0, 8);
}

void AnchoredPopup::setAnchorRect(const QRect& rect) {
    m_anchorRect = rect;
    relayout();
}

void AnchoredPopup::setContent(QWidget* content) {
    // The old content is deleted on the event loop rather than at once.
    if (m_content)
        m_content->deleteLater();
    m_content = content;
    if (content)
        panel()->contentLayout()->addWidget(content);
    relayout();
}

void AnchoredPopup::setAlignEnd(bool alignEnd) {
    m_alignEnd = alignEnd;
    relayout();
}

QRect AnchoredPopup::panelGeometry() const {
    const QSize hint = panel()->sizeHint();
    // The hint is clamped to the menu limits, and never exceeds the window width less both margins
    // unless that drops below the minimum, which then wins. For example, hint 400, max 280, window
    // 300: the cap is min(280, 284) = 280, so w = 280.
    const int w =
        std::clamp(hint.width(), tokens::size::menuMinWidth,
                   std::max(tokens::size::menuMinWidth,
                            std::min(tokens::size::menuMaxWidth, width() - 2 * _popupMenuMargin)));
    // A non-positive height-for-width means the layout has none, and the hint's height is used.
    const int forWidth = panel()->heightForWidth(w);
    const int wanted = forWidth > 0 ? forWidth : hint.height();
    // QRect::bottom is inclusive, hence the +1. With window height 600 and anchor bottom 99: below
    // = 600 - 8 - (100 + 4) = 488.
    const int below = height() - _popupMenuMargin - (m_anchorRect.bottom() + 1 + _popupMenuGap);
    const int above = m_anchorRect.top() - _popupMenuGap - _popupMenuMargin;
    int h = wanted;
    int y = 0;
    // Below is chosen when the menu fits there or has at least as much room as above. The height
    // is cut to that side's room, so a tall menu shrinks instead of leaving the window.
    if (wanted <= below || below >= above) {
        h = std::min(wanted, std::max(0, below));
        y = m_anchorRect.bottom() + 1 + _popupMenuGap;
    } else {
        h = std::min(wanted, std::max(0, above));
        // Above, the panel's bottom sits one gap over the anchor's top.
        y = m_anchorRect.top() - _popupMenuGap - h;
    }
    // End alignment lines up the right edges: anchor right 299 (inclusive) and w 200 give x = 100.
    int x = m_alignEnd ? m_anchorRect.right() + 1 - w : m_anchorRect.left();
    // A panel wider than the room between the margins sticks to the left margin.
    x = std::clamp(x, _popupMenuMargin, std::max(_popupMenuMargin, width() - _popupMenuMargin - w));
    return {x, y, w, h};
}

// PopupMenu

PopupMenu::PopupMenu(QWidget* anchor, const QList<SheetOption>& items) : AnchoredPopup(anchor) {
    auto* list = new QWidget;
    auto* layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const SheetOption& item : items) {
        auto* tile = new ListTile(item.text, {}, item.icon, list);
        tile->setFixedHeight(tokens::size::menuItem);
        tile->setContentPadding(12);
        if (item.dot)
            tile->setLeadingDot(item.dot, 10);
        if (item.checked)
            tile->setTrailingCheck(true);
        tile->setDestructive(item.destructive);
        if (!item.objectName.isEmpty())
            tile->setObjectName(item.objectName);
        const QVariant value = item.value;
        // Each lambda holds its own copy of the item's value.
        connect(tile, &QAbstractButton::clicked, this, [this, value] { finish(value); });
        layout->addWidget(tile);
    }
    setContent(list);
}

void PopupMenu::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) {
        // Down moves focus to the next tile and Up to the previous one, in focus order.
        focusNextPrevChild(event->key() == Qt::Key_Down);
        event->accept();
        return;
    }
    AnchoredPopup::keyPressEvent(event);
}

QCoro::Task<std::optional<QVariant>> PopupMenu::choose(QWidget* anchor, QList<SheetOption> items) {
    auto* menu = new PopupMenu(anchor, items);
    menu->open();
    co_return co_await menu->result();
}

QCoro::Task<std::optional<QVariant>> PopupMenu::chooseAt(QWidget* context, QRect anchorRect,
                                                         QList<SheetOption> items) {
    auto* menu = new PopupMenu(context, items);
    // The context widget only supplies the window; the given rectangle replaces its own rectangle
    // before the menu opens.
    menu->setAnchorRect(anchorRect);
    menu->open();
    co_return co_await menu->result();
}
