/*
 * Declares the Search section widget, which owns a SearchController and passes its phase, results,
 * failed sources and whether more pages exist straight through inline getters. The commands
 * search, loadMore and add are coroutines. loadMore and add have static counterparts that reach
 * the screen only through a QPointer, which becomes null once the screen is destroyed, so their
 * bodies can test it after each suspension. The private helpers build the body, the sources line
 * and the messages from the controller's state.
 */
#pragma once

#include "data/search.h"
#include "shell/screen_context.h"
#include "state/search_controller.h"

#include <QPointer>
#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

class ApiException;
class QVBoxLayout;
class TextField;

// The Search section: shows a SearchController (a query searched in the user's enabled sources,
// pages of results, adding a result to the library by its PDF address), the recent searches, and
// the empty, offline and failed messages.
class SearchScreen : public QWidget {
    Q_OBJECT

public:
    using Phase = SearchController::Phase;

    explicit SearchScreen(ScreenContext context, QWidget* parent = nullptr);

    [[nodiscard]] bool isWide() const;
    [[nodiscard]] SearchController* controller() const { return m_search; }
    // Dereferences m_search without a check, so the controller must exist for the whole life of
    // the screen.
    [[nodiscard]] Phase phase() const { return m_search->phase(); }
    [[nodiscard]] const QList<SearchResult>& results() const { return m_search->results(); }
    [[nodiscard]] const QStringList& failedSources() const { return m_search->failedSources(); }
    [[nodiscard]] bool hasMore() const { return m_search->hasMore(); }
    [[nodiscard]] TextField* searchBox() const { return m_box; }

    // The screen's commands.
    QCoro::Task<> search(QString text);
    QCoro::Task<> loadMore();
    void clear();
    QCoro::Task<> add(SearchResult result);
    void openPage(const SearchResult& result);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Static and given a QPointer rather than this, so nothing in the coroutine frame dangles if
    // the screen is deleted while it waits.
    static QCoro::Task<> _loadMore(QPointer<SearchScreen> self);
    static QCoro::Task<> _add(QPointer<SearchScreen> self, SearchResult result);
    void _rebuild();
    QWidget* _sourcesBlock();
    QWidget* _content();
    [[nodiscard]] QString _errorMessage() const;
    [[nodiscard]] QString _unreachableMessage(const ApiException& failure) const;
    // Each message may carry one button whose click runs action.
    QWidget* _message(const QString& icon, const QString& title, const QString& body,
                      const QString& button, std::function<void()> action);

    ScreenContext m_context;
    SearchController* m_search;
    bool m_builtWide = false;
    Phase m_builtPhase = Phase::initial;

    QVBoxLayout* m_layout;
    TextField* m_box = nullptr;
    QWidget* m_bodyHolder = nullptr;
    QWidget* m_body = nullptr;
    class Label* m_sourcesLine = nullptr;
};
