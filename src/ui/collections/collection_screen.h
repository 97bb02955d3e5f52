#pragma once

#include "data/annotations.h"
#include "shelf/article_actions.h"
#include "shell/screen_context.h"
#include "state/shelf_query.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

class AppBar;
class Button;
class Label;
class CollectionProgress;
class QScrollArea;
class QVBoxLayout;
class ShelfFilters;
class ShelfGrid;

// The page of one collection: its colour and name in the app bar with a menu to rename it, export
// its references or delete it, its description, how many of its articles are read, and its articles
// as a filtered grid (never the list). It follows the annotations live and closes itself when the
// collection is gone, deleted here, on another device or by a sync, whether it is on top or
// covered.
class CollectionScreen : public QWidget {
    Q_OBJECT

public:
    // `actions` are the library's; selection is not offered here.
    CollectionScreen(ScreenContext context, QString collectionId, ArticleActions actions,
                     QWidget* parent = nullptr);

    [[nodiscard]] const QString& collectionId() const { return m_id; }
    [[nodiscard]] const ShelfQuery& query() const { return m_query; }
    void setQuery(const ShelfQuery& query);
    [[nodiscard]] const ArticleActions& actions() const { return m_actions; }
    // Whether the collection is gone and the page is about to close.
    [[nodiscard]] bool isGone() const { return m_gone; }
    [[nodiscard]] ShelfGrid* grid() const { return m_grid; }
    // "1 of 3 read".
    [[nodiscard]] QString readLine() const;
    [[nodiscard]] CollectionProgress* progress() const { return m_progress; }

    // The commands of the options menu and of "+ Add articles". `exportReferences` saves the
    // collection's references as a bibliography file: "bib" or "ris".
    QCoro::Task<> rename();
    QCoro::Task<> confirmDelete();
    QCoro::Task<> addArticles();
    QCoro::Task<> exportReferences(QString format);
    [[nodiscard]] bool isExporting() const { return m_exporting; }

private:
    static QCoro::Task<> _menu(QPointer<CollectionScreen> self, QPointer<QWidget> anchor);
    static QCoro::Task<> _rename(QPointer<CollectionScreen> self);
    static QCoro::Task<> _confirmDelete(QPointer<CollectionScreen> self);
    static QCoro::Task<> _addArticles(QPointer<CollectionScreen> self);
    static QCoro::Task<> _exportReferences(QPointer<CollectionScreen> self, QString format);
    void _refresh();
    void _rebuildAppBar(const QString& name, std::optional<CollectionColor> color);
    void _closeWhenGone();

    ScreenContext m_context;
    QString m_id;
    ArticleActions m_actions;
    ShelfQuery m_query;
    bool m_gone = false;
    bool m_exporting = false;

    QVBoxLayout* m_layout;
    QPointer<AppBar> m_appBar;
    // What the bar shows: it is made again only when that changes, so that a menu opened from
    // it stays open while the library notifies (every sync pass does, several times).
    std::optional<std::pair<QString, std::optional<CollectionColor>>> m_appBarShows;
    QScrollArea* m_scroll;
    QWidget* m_body;
    Label* m_description;
    QWidget* m_descriptionGap;
    Label* m_read;
    CollectionProgress* m_progress;
    Button* m_add;
    QWidget* m_filtersHolder;
    ShelfFilters* m_filters = nullptr;
    ShelfGrid* m_grid;
    Label* m_noneFound;
    Label* m_noArticles;
};
