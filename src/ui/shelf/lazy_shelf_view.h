#pragma once

#include "data/models.h"
#include "shelf/article_actions.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QWidget>

#include <optional>
#include <vector>

class AppLocalizations;
class LocalStore;
class QAbstractScrollArea;

// The common ground of the grid and the list: a widget as tall as all its items, placed in a
// scrolling area, that builds the widgets of the items in or near view only and drops those far
// away. Arrow keys move the focus between items, Enter opens, Space toggles in selection mode.
class LazyShelfView : public QWidget {
    Q_OBJECT

public:
    using Action = ArticleActions::Action;

    LazyShelfView(const AppLocalizations* l10n, LocalStore* store, QWidget* parent = nullptr);

    void setArticles(std::vector<LocalArticlePtr> articles);
    [[nodiscard]] const std::vector<LocalArticlePtr>& articles() const { return m_articles; }
    void setActions(ArticleActions actions);
    [[nodiscard]] const ArticleActions& actions() const { return m_actions; }
    // The selected ids while the screen is in selection mode, none otherwise.
    void setSelection(std::optional<QSet<QString>> selection);
    [[nodiscard]] bool inSelectionMode() const { return m_selection.has_value(); }
    [[nodiscard]] bool isSelected(const QString& id) const;
    void setToggle(Action toggle);
    // The articles and the selection at once (one rebuild).
    void setShelf(std::vector<LocalArticlePtr> articles, std::optional<QSet<QString>> selection);

    [[nodiscard]] int itemCount() const { return int(m_articles.size()); }
    [[nodiscard]] QRect itemRect(int index) const { return m_rects.value(index); }
    // The widget of an item when it is built now, else null.
    [[nodiscard]] QWidget* itemWidget(int index) const { return m_items.value(index); }
    [[nodiscard]] int builtCount() const { return int(m_items.size()); }
    // Builds the item (when not built) and answers its widget.
    QWidget* ensureItem(int index);
    // Moves the focus to an item, scrolling it into view.
    void focusItem(int index);

    // What a press on an item does: toggle in selection mode, else the article's tap action.
    void activate(const LocalArticlePtr& article);
    // What a long press does: select outside selection mode, toggle in it.
    void longPress(const LocalArticlePtr& article);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    // Places every item for a width; answers the total height.
    virtual int layoutItems(int width, QList<QRect>& rects) const = 0;
    virtual QWidget* makeItem(int index) = 0;
    // The index reached from `index` by an arrow key, or -1.
    [[nodiscard]] virtual int neighbour(int index, int key) const;

    [[nodiscard]] const AppLocalizations* l10n() const { return m_l10n; }
    [[nodiscard]] LocalStore* store() const { return m_store; }
    // Drops every item widget and lays the items out again.
    void rebuild();

    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _relayout();
    void _materialize();
    void _scheduleMaterialize();
    [[nodiscard]] QRect _visibleRect() const;
    int _indexOf(QObject* item) const;

    const AppLocalizations* m_l10n;
    LocalStore* m_store;
    std::vector<LocalArticlePtr> m_articles;
    ArticleActions m_actions;
    std::optional<QSet<QString>> m_selection;
    Action m_toggle;
    QList<QRect> m_rects;
    int m_height = 0;
    int m_laidOutWidth = -1;
    QHash<int, QWidget*> m_items;
    // Held as plain widgets: events reach the filter while the area is being destroyed, when it
    // is no longer a scrolling area.
    QPointer<QWidget> m_scrollArea;
    QPointer<QWidget> m_viewport;
    bool m_pending = false;
};
