#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QWidget>

class QKeyEvent;

// A widget as tall as all its items, placed in a scrolling area, that builds the widgets of the
// items in or near view only and drops those far away. Arrow keys move the keyboard focus
// between items; what Enter, Space and other keys do on an item is the subclass's. The grid and
// list of the shelf, search results, works and collections are built on it.
class LazyItemView : public QWidget {
    Q_OBJECT

public:
    explicit LazyItemView(QWidget* parent = nullptr);

    [[nodiscard]] virtual int itemCount() const = 0;
    [[nodiscard]] QRect itemRect(int index) const { return m_rects.value(index); }
    // The widget of an item when it is built now, else null.
    [[nodiscard]] QWidget* itemWidget(int index) const { return m_items.value(index); }
    [[nodiscard]] int builtCount() const { return int(m_items.size()); }
    // Builds the item (when not built) and answers its widget.
    QWidget* ensureItem(int index);
    // Moves the focus to an item, scrolling it into view.
    void focusItem(int index);
    // Scrolls the surrounding area so that the item's top edge sits at `alignment` of the
    // viewport's height (0 the top, 0.5 the middle, 1 the bottom, as far as the area scrolls).
    void jumpTo(int index, double alignment = 0);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    // Places every item for a width; answers the total height.
    virtual int layoutItems(int width, QList<QRect>& rects) const = 0;
    virtual QWidget* makeItem(int index) = 0;
    // What identifies an item across rebuilds (the keyboard focus follows it).
    [[nodiscard]] virtual QString itemKey(int index) const;
    // What an item's widget shows, for keeping it across rebuilds: a rebuild keeps the widget of
    // an item whose key and state are both unchanged. Empty (the default): always built anew.
    [[nodiscard]] virtual QString itemState(int index) const;
    // The index reached from `index` by an arrow key, or -1.
    [[nodiscard]] virtual int neighbour(int index, int key) const;
    // A key pressed on an item other than the arrows; true when it was used.
    virtual bool itemKeyPressed(int index, QKeyEvent* event);

    // Drops every item widget (but those whose state did not change, which stay as they are) and
    // lays the items out again. The first item in view keeps its
    // place on screen (also when what stands above the view changed height meanwhile), the
    // keyboard focus stays on its item, and every item at least partly in view is built.
    void rebuild();

    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _relayout();
    void _materialize();
    void _scheduleMaterialize();
    // The first item in view and its top edge in the scrolling area's viewport.
    void _rememberPlace();
    void _restorePlace();
    [[nodiscard]] QRect _visibleRect() const;
    int _indexOf(QObject* item) const;
    // Takes an item widget out of the view; deleted once the event at hand is handled.
    static void _drop(QWidget* item);
    void _dropSpares();

    QList<QRect> m_rects;
    int m_height = 0;
    int m_laidOutWidth = -1;
    // The places for the last other width a layout asked the height for, until a rebuild.
    mutable int m_askedWidth = -1;
    mutable int m_askedHeight = 0;
    mutable QList<QRect> m_askedRects;
    QHash<int, QWidget*> m_items;
    // Widgets of the last rebuild, by key, that a rebuilt item with the same state takes over.
    QHash<QString, QWidget*> m_spares;
    // Held as plain widgets: events reach the filter while the area is being destroyed, when it
    // is no longer a scrolling area.
    QPointer<QWidget> m_scrollArea;
    QPointer<QWidget> m_viewport;
    bool m_pending = false;
    QString m_placeKey;
    int m_placeY = 0;
};
