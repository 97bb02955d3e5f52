#pragma once

#include "data/models.h"
#include "shelf/article_actions.h"
#include "widgets/lazy_item_view.h"

#include <QSet>

#include <optional>
#include <vector>

class AppLocalizations;
class LocalStore;

// The common ground of the shelf's grid and list: articles as lazily built items. Enter opens,
// Space toggles in selection mode, Delete asks to delete outside it.
class LazyShelfView : public LazyItemView {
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

    [[nodiscard]] int itemCount() const override { return int(m_articles.size()); }

    // What a press on an item does: toggle in selection mode, else the article's tap action.
    void activate(const LocalArticlePtr& article);
    // What a long press does: select outside selection mode, toggle in it.
    void longPress(const LocalArticlePtr& article);

protected:
    [[nodiscard]] const AppLocalizations* l10n() const { return m_l10n; }
    [[nodiscard]] LocalStore* store() const { return m_store; }
    [[nodiscard]] QString itemKey(int index) const override;
    // Everything an article's item shows and acts on: a rebuild keeps the widget of an article
    // none of it changed for. Articles change in place, so the values are compared, not only the
    // object.
    [[nodiscard]] QString itemState(int index) const override;
    bool itemKeyPressed(int index, QKeyEvent* event) override;

private:
    const AppLocalizations* m_l10n;
    LocalStore* m_store;
    std::vector<LocalArticlePtr> m_articles;
    ArticleActions m_actions;
    std::optional<QSet<QString>> m_selection;
    Action m_toggle;
    // Counts the sets of actions: items built with other actions are built anew.
    int m_actionsSet = 0;
};
