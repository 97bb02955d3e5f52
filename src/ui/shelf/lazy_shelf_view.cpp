/*
 * Holds the shelf's articles, their actions and an optional selection, and turns each article into
 * a lazily built item of the base view. Every setter stores its value and calls rebuild, and the
 * base view then asks itemKey and itemState for each index. Presses, long presses and keys go to
 * the toggle callback while a selection exists, and to the article's actions otherwise.
 */
#include "shelf/lazy_shelf_view.h"

#include "l10n/app_localizations.h"

#include <QKeyEvent>
#include <QVariant>

LazyShelfView::LazyShelfView(const AppLocalizations* l10n, LocalStore* store, QWidget* parent)
    : LazyItemView(parent), m_l10n(l10n), m_store(store) {}

void LazyShelfView::setArticles(std::vector<LocalArticlePtr> articles) {
    m_articles = std::move(articles);
    rebuild();
}

void LazyShelfView::setActions(ArticleActions actions) {
    m_actions = std::move(actions);
    // The count is part of every item's state string. After new actions no old state matches, so
    // every item is built again.
    ++m_actionsSet;
    rebuild();
}

void LazyShelfView::setSelection(std::optional<QSet<QString>> selection) {
    m_selection = std::move(selection);
    rebuild();
}

void LazyShelfView::setShelf(std::vector<LocalArticlePtr> articles,
                             std::optional<QSet<QString>> selection) {
    m_articles = std::move(articles);
    m_selection = std::move(selection);
    rebuild();
}

bool LazyShelfView::isSelected(const QString& id) const {
    return m_selection && m_selection->contains(id);
}

void LazyShelfView::setToggle(Action toggle) {
    m_toggle = std::move(toggle);
}

void LazyShelfView::activate(const LocalArticlePtr& article) {
    // Any selection set, even an empty one, means selection mode: the press toggles and never
    // taps.
    if (m_selection) {
        if (m_toggle)
            m_toggle(article);
        return;
    }
    // When tapFor gives an empty action, the press does nothing.
    if (const auto tap = m_actions.tapFor(article))
        tap();
}

void LazyShelfView::longPress(const LocalArticlePtr& article) {
    if (m_selection) {
        if (m_toggle)
            m_toggle(article);
    } else if (m_actions.select) {
        m_actions.select(article);
    }
}

QString LazyShelfView::itemKey(int index) const {
    return m_articles[std::size_t(index)]->meta.id;
}

QString LazyShelfView::itemState(int index) const {
    const LocalArticle& article = *m_articles[std::size_t(index)];
    const Article& meta = article.meta;
    // An absent value reads "-" and a present one "+" followed by its text. An absent value and an
    // empty one therefore give different states.
    auto optional = [](const auto& value) {
        return value ? QStringLiteral("+") + QVariant(*value).toString() : QStringLiteral("-");
    };
    // The object's address comes first, so a replaced article rebuilds even with equal values. The
    // locale name at the end rebuilds every item when the language changes.
    const QStringList parts{
        QString::number(quintptr(&article), 16),
        meta.displayTitle(),
        QString::number(int(meta.status)),
        optional(meta.error),
        optional(meta.journal),
        optional(meta.publisher),
        meta.topics.join(QChar(0x1e)),
        article.progress ? QString::number(article.progress->percent, 'g', 17) : QString(),
        QString::number(int(article.effectiveReadingState())),
        optional(article.downloadedConvertedAt),
        optional(article.downloadedCoverAt),
        !m_selection ? QStringLiteral("browse")
                     : (m_selection->contains(meta.id) ? QStringLiteral("selected")
                                                       : QStringLiteral("unselected")),
        QString::number(m_actionsSet),
        m_l10n->localeName(),
    };
    // The ASCII unit separator joins the fields and the record separator joins the topics, so text
    // in one field cannot pass for a field boundary.
    return parts.join(QChar(0x1f));
}

bool LazyShelfView::itemKeyPressed(int index, QKeyEvent* key) {
    const LocalArticlePtr article = m_articles[std::size_t(index)];
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        activate(article);
        return true;
    }
    // Outside selection mode Space is left unhandled and returns false.
    if (key->key() == Qt::Key_Space && m_selection) {
        if (m_toggle)
            m_toggle(article);
        return true;
    }
    // In selection mode Delete is the screen's: it deletes the selection.
    if (key->key() == Qt::Key_Delete && !m_selection && m_actions.deleteArticle) {
        m_actions.deleteArticle(article);
        return true;
    }
    return false;
}
