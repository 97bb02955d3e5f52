#pragma once

#include "data/annotations.h"
#include "shelf/article_actions.h"
#include "shell/screen_context.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class EmptyState;
class Label;
class QScrollArea;
namespace collections_detail {
class CollectionGrid;
} // namespace collections_detail

// The library as collections: a header with the count of collections and of the articles they
// hold, and a grid of collection cards (2 columns on narrow windows, 3 to 7 by width on wide
// ones); or, without collections, an invitation to make one. It keeps no collection data: it
// draws again whenever the annotations change. A card opens the collection's page; Delete on a
// card asks before deleting the collection.
class CollectionsView : public QWidget {
    Q_OBJECT

public:
    CollectionsView(ScreenContext context, ArticleActions actions, QWidget* parent = nullptr);

    // Columns of the grid in a view `viewWidth` wide.
    [[nodiscard]] static int columnsFor(int viewWidth);
    [[nodiscard]] int columns() const;
    // "2 collections · 5 articles"; empty while there are no collections.
    [[nodiscard]] QString summary() const;
    [[nodiscard]] QScrollArea* scrollArea() const { return m_scroll; }
    // The grid of cards (its items are built lazily, see LazyItemView).
    [[nodiscard]] QWidget* grid() const;

    // What "+ New collection" does: the new collection sheet, with no articles chosen.
    QCoro::Task<> newCollection();
    // Asks, then deletes the collection.
    QCoro::Task<> confirmDelete(QString collectionId);

private:
    friend class collections_detail::CollectionGrid;
    // Opens the collection's page.
    void _open(const QString& collectionId);
    void _refresh();
    void _retranslate();

    ScreenContext m_context;
    ArticleActions m_actions;
    QScrollArea* m_scroll;
    EmptyState* m_empty = nullptr;
    QWidget* m_header;
    Label* m_title;
    Label* m_summary;
    QWidget* m_newButton = nullptr;
    collections_detail::CollectionGrid* m_grid;
};
