#include "widgets/lazy_item_view.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

LazyItemView::LazyItemView(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QString LazyItemView::itemKey(int index) const {
    return QString::number(index);
}

QString LazyItemView::itemState(int) const {
    return {};
}

bool LazyItemView::itemKeyPressed(int, QKeyEvent*) {
    return false;
}

void LazyItemView::jumpTo(int index, double alignment) {
    auto* area = qobject_cast<QAbstractScrollArea*>(m_scrollArea.data());
    if (!area || index < 0 || index >= itemCount())
        return;
    _relayout();
    const QRect rect = m_rects.value(index);
    if (rect.isNull())
        return;
    // The item's place in the scrolled content, which may hold more than this view.
    const QWidget* content = area->viewport();
    const int top = mapTo(content, rect.topLeft()).y() + area->verticalScrollBar()->value();
    const int target = top - int(std::lround(std::clamp(alignment, 0.0, 1.0) * content->height()));
    area->verticalScrollBar()->setValue(target);
    _materialize();
}

void LazyItemView::rebuild() {
    // The keyboard focus stays on its item (or its place, when the item left).
    QString focusedKey;
    int focusedIndex = -1;
    QWidget* focus = QApplication::focusWidget();
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        if (focus && (it.value() == focus || it.value()->isAncestorOf(focus))) {
            focusedKey = it.value()->property("itemKey").toString();
            focusedIndex = it.key();
        }
    }
    _rememberPlace();
    // Hiding the focused item would hand the focus to the next widget of the window, and the
    // scrolling area would scroll to show that one: the view holds it while items are rebuilt.
    if (focusedIndex >= 0)
        setFocus(Qt::OtherFocusReason);
    // An item may be rebuilt from inside its own key or mouse handler (a toggle): it leaves the
    // view at once and is deleted once that handler is done. Widgets that may show their item
    // unchanged wait for it among the spares until the items in view are built again.
    for (QWidget* item : std::as_const(m_items)) {
        if (item->property("itemState").toString().isEmpty())
            _drop(item);
        else
            m_spares.insert(item->property("itemKey").toString(), item);
    }
    m_items.clear();
    m_laidOutWidth = -1;
    m_askedWidth = -1;
    m_askedRects.clear();
    _relayout();
    _restorePlace();
    // What stands above the view (banners, tiles, filters) is laid out after this: the place is
    // kept again once that is done.
    QTimer::singleShot(0, this, [this] {
        _restorePlace();
        m_placeKey.clear();
        _materialize();
    });
    if (focusedIndex >= 0 && itemCount() > 0) {
        int index = std::min(focusedIndex, itemCount() - 1);
        for (int i = 0; i < itemCount(); ++i) {
            if (itemKey(i) == focusedKey) {
                index = i;
                break;
            }
        }
        // Back on its item, without scrolling: the item is where it was.
        if (QWidget* item = ensureItem(index))
            (item->focusProxy() ? item->focusProxy() : item)->setFocus(Qt::OtherFocusReason);
    }
    _dropSpares();
}

void LazyItemView::_rememberPlace() {
    auto* area = qobject_cast<QAbstractScrollArea*>(m_scrollArea.data());
    const QRect visible = _visibleRect();
    if (!area || visible.isEmpty() || !m_placeKey.isEmpty())
        return; // a place remembered by a rebuild not yet settled stays the one to keep
    // Seen from the very top, the view stays at the top: what appears above the items (a tile,
    // a banner, the filters) shows instead of pushing the items' place up out of view.
    if (area->verticalScrollBar()->value() == area->verticalScrollBar()->minimum())
        return;
    for (int i = 0; i < m_rects.size() && i < itemCount(); ++i) {
        if (m_rects[i].bottom() >= visible.top()) {
            m_placeKey = itemKey(i);
            m_placeY = mapTo(area->viewport(), m_rects[i].topLeft()).y();
            return;
        }
    }
}

void LazyItemView::_restorePlace() {
    auto* area = qobject_cast<QAbstractScrollArea*>(m_scrollArea.data());
    if (!area || m_placeKey.isEmpty() || m_laidOutWidth <= 0)
        return;
    for (int i = 0; i < m_rects.size() && i < itemCount(); ++i) {
        if (itemKey(i) == m_placeKey) {
            const int y = mapTo(area->viewport(), m_rects[i].topLeft()).y();
            QScrollBar* bar = area->verticalScrollBar();
            bar->setValue(bar->value() + y - m_placeY);
            return;
        }
    }
}

int LazyItemView::heightForWidth(int width) const {
    // Layouts ask again and again while they settle: the places of long views cost.
    if (width == m_laidOutWidth)
        return m_height;
    if (width != m_askedWidth) {
        m_askedRects.clear();
        m_askedHeight = layoutItems(width, m_askedRects);
        m_askedWidth = width;
    }
    return m_askedHeight;
}

QSize LazyItemView::sizeHint() const {
    const int width = m_laidOutWidth > 0 ? m_laidOutWidth : 600;
    return {width, heightForWidth(width)};
}

void LazyItemView::_relayout() {
    // A hidden view has no width of its own yet (or one that is about to change): it is laid
    // out once it shows.
    const int width = this->width();
    if (width <= 0 || !isVisible())
        return;
    if (width != m_laidOutWidth) {
        m_rects.clear();
        int height = 0;
        if (width == m_askedWidth) {
            m_rects.swap(m_askedRects);
            height = m_askedHeight;
            m_askedWidth = -1;
        } else {
            height = layoutItems(width, m_rects);
        }
        m_laidOutWidth = width;
        for (auto it = m_items.begin(); it != m_items.end(); ++it)
            it.value()->setGeometry(m_rects.value(it.key()));
        if (height != m_height) {
            m_height = height;
            updateGeometry();
        }
    }
    _materialize();
}

QRect LazyItemView::_visibleRect() const {
    // The part of the view that its ancestors (the scrolling area's viewport above all) let
    // through; nothing while it is hidden. Items are built for this part and around it only:
    // a hidden view, or one laid out before it is shown, builds none.
    if (!isVisible())
        return {};
    const QWidget* top = window();
    const QPoint origin = mapTo(top, QPoint(0, 0));
    QRect visible(origin, size());
    for (const QWidget* ancestor = parentWidget(); ancestor && ancestor != top;
         ancestor = ancestor->parentWidget())
        visible &= QRect(ancestor->mapTo(top, QPoint(0, 0)), ancestor->size());
    visible &= top->rect();
    return visible.translated(-origin);
}

void LazyItemView::_materialize() {
    m_pending = false;
    if (m_laidOutWidth <= 0)
        return;
    const QRect view = _visibleRect();
    if (view.isEmpty())
        return;
    const int margin = std::max(view.height(), 200);
    const QRect keep = view.adjusted(0, -margin, 0, margin);
    const QRect drop = view.adjusted(0, -3 * margin, 0, 3 * margin);
    for (auto it = m_items.begin(); it != m_items.end();) {
        if (!m_rects.value(it.key()).intersects(drop) &&
            !it.value()->isAncestorOf(QApplication::focusWidget())) {
            delete it.value();
            it = m_items.erase(it);
        } else {
            ++it;
        }
    }
    for (int i = 0; i < m_rects.size(); ++i) {
        if (m_rects[i].intersects(keep))
            ensureItem(i);
    }
}

QWidget* LazyItemView::ensureItem(int index) {
    if (index < 0 || index >= itemCount())
        return nullptr;
    if (QWidget* existing = m_items.value(index))
        return existing;
    if (m_laidOutWidth <= 0)
        return nullptr;
    const QString key = itemKey(index);
    const QString state = itemState(index);
    if (QWidget* spare = m_spares.take(key)) {
        if (!state.isEmpty() && spare->property("itemState").toString() == state) {
            spare->setGeometry(m_rects.value(index));
            m_items.insert(index, spare);
            return spare;
        }
        _drop(spare);
    }
    QWidget* item = makeItem(index);
    item->setParent(this);
    item->setProperty("itemKey", key);
    item->setProperty("itemState", state);
    item->setGeometry(m_rects.value(index));
    item->installEventFilter(this);
    if (QWidget* proxy = item->focusProxy())
        proxy->installEventFilter(this);
    item->show();
    m_items.insert(index, item);
    return item;
}

void LazyItemView::focusItem(int index) {
    QWidget* item = ensureItem(index);
    if (!item)
        return;
    if (auto* area = qobject_cast<QScrollArea*>(m_scrollArea.data()))
        area->ensureWidgetVisible(item, 0, 24);
    QWidget* target = item->focusProxy() ? item->focusProxy() : item;
    target->setFocus(Qt::TabFocusReason);
}

int LazyItemView::neighbour(int index, int key) const {
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Left:
        return index - 1;
    case Qt::Key_Down:
    case Qt::Key_Right:
        return index + 1;
    default:
        return -1;
    }
}

int LazyItemView::_indexOf(QObject* item) const {
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        if (it.value() == item || it.value()->focusProxy() == item)
            return it.key();
    }
    return -1;
}

void LazyItemView::_drop(QWidget* item) {
    item->hide();
    item->setParent(nullptr);
    item->deleteLater();
}

void LazyItemView::_dropSpares() {
    for (QWidget* item : std::as_const(m_spares))
        _drop(item);
    m_spares.clear();
}

void LazyItemView::_scheduleMaterialize() {
    if (m_pending)
        return;
    m_pending = true;
    QTimer::singleShot(0, this, [this] { _materialize(); });
}

void LazyItemView::resizeEvent(QResizeEvent*) {
    _relayout();
}

void LazyItemView::moveEvent(QMoveEvent*) {
    _materialize();
}

void LazyItemView::showEvent(QShowEvent*) {
    if (!m_scrollArea) {
        for (QWidget* parent = parentWidget(); parent; parent = parent->parentWidget()) {
            if (auto* area = qobject_cast<QAbstractScrollArea*>(parent)) {
                m_scrollArea = area;
                m_viewport = area->viewport();
                connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this,
                        [this] { _materialize(); });
                area->viewport()->installEventFilter(this);
                break;
            }
        }
    }
    _relayout();
}

bool LazyItemView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scrollArea.data() || (m_viewport && watched == m_viewport.data())) {
        if (event->type() == QEvent::Resize)
            _scheduleMaterialize();
        return false;
    }
    if (event->type() == QEvent::KeyPress) {
        const int index = _indexOf(watched);
        if (index < 0)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const int next = neighbour(index, key->key());
        if (next >= 0 && next < itemCount()) {
            focusItem(next);
            return true;
        }
        return itemKeyPressed(index, key);
    }
    return false;
}
