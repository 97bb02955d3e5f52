#pragma once

#include "state/shelf_query.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class AppLocalizations;
class Chip;
class FocusGroup;
class IconButton;
class QHBoxLayout;
class QScrollArea;
class StateDot;
class TextField;

// The filters above the shelf: a search line (a search button beside a summary of the query,
// or the title search field), a line of state dots, and the source and topic chips with their
// sheets. It keeps no query of its own: every change is reported through the action and the
// screen gives the panel the new query.
class ShelfFilters : public QWidget {
    Q_OBJECT

public:
    using QueryAction = std::function<void(const ShelfQuery&)>;

    ShelfFilters(std::vector<LocalArticlePtr> articles, ShelfQuery query,
                 const AppLocalizations* l10n, QueryAction onQuery, QWidget* parent = nullptr);

    // A new query from the screen (the articles may change with it).
    void setQuery(std::vector<LocalArticlePtr> articles, ShelfQuery query);
    [[nodiscard]] const ShelfQuery& query() const { return m_query; }
    [[nodiscard]] bool isSearching() const { return m_searching; }
    // The count the summary shows, with at least two digits.
    [[nodiscard]] QString summaryCount() const;
    [[nodiscard]] QString summaryState() const;

    // 0 → "00", 7 → "07", 42 → "42", 123 → "123".
    [[nodiscard]] static QString two(int count);

private:
    void _build();
    void _updateSearchLine();
    void _report(const ShelfQuery& query);
    static QCoro::Task<> _sourceSheet(QPointer<ShelfFilters> self);
    static QCoro::Task<> _topicSheet(QPointer<ShelfFilters> self);

    std::vector<LocalArticlePtr> m_articles;
    ShelfQuery m_query;
    const AppLocalizations* m_l10n;
    QueryAction m_onQuery;
    bool m_searching;

    QWidget* m_searchLine = nullptr;
    IconButton* m_searchButton = nullptr;
    QPointer<QWidget> m_summary;
    TextField* m_field = nullptr;
    QWidget* m_dotsRow = nullptr;
    QList<StateDot*> m_dots;
    QWidget* m_chips = nullptr;
    // The dots and the chips are one Tab stop each, the arrow keys moving inside.
    FocusGroup* m_dotsGroup = nullptr;
    FocusGroup* m_chipsGroup = nullptr;
};
