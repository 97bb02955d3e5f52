#pragma once

#include "data/search.h"
#include "shell/screen_context.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

class ApiException;
class QVBoxLayout;
class TextField;

// The Search section: a query searched in the user's enabled sources through the server, pages of
// results ("Load more" without duplicates), adding a result to the library by its PDF address,
// recent searches, and the empty, offline and failed messages. Answers of an older search are
// dropped by generation.
class SearchScreen : public QWidget {
    Q_OBJECT

public:
    enum class Phase { initial, loading, results, empty, offline, error };

    explicit SearchScreen(ScreenContext context, QWidget* parent = nullptr);

    [[nodiscard]] bool isWide() const;
    [[nodiscard]] Phase phase() const { return m_phase; }
    [[nodiscard]] const QList<SearchResult>& results() const { return m_results; }
    [[nodiscard]] const QStringList& failedSources() const { return m_failed; }
    [[nodiscard]] bool hasMore() const { return m_hasMore; }
    [[nodiscard]] TextField* searchBox() const { return m_box; }

    // The screen's commands.
    QCoro::Task<> search(QString text);
    QCoro::Task<> loadMore();
    void clear();
    QCoro::Task<> add(SearchResult result);
    void openPage(const SearchResult& result);

    // The duplicate key of a result: its DOI, else its folded title.
    [[nodiscard]] static QString sameKey(const SearchResult& result);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    static QCoro::Task<> _search(QPointer<SearchScreen> self, QString text);
    static QCoro::Task<> _loadMore(QPointer<SearchScreen> self);
    static QCoro::Task<> _add(QPointer<SearchScreen> self, SearchResult result);
    [[nodiscard]] QStringList _enabledSources() const;
    [[nodiscard]] bool _inLibrary(const SearchResult& result) const;
    void _rebuild();
    QWidget* _sourcesBlock();
    QWidget* _content();
    [[nodiscard]] QString _errorMessage() const;
    [[nodiscard]] QString _unreachableMessage(const ApiException& failure) const;
    QWidget* _message(const QString& icon, const QString& title, const QString& body,
                      const QString& button, std::function<void()> action);

    ScreenContext m_context;
    Phase m_phase = Phase::initial;
    QString m_query;
    QStringList m_searched;
    QList<SearchResult> m_results;
    QStringList m_failed;
    // The failure that ended the search: its status (none when the server did not answer) and
    // its detail, worded when the screen is drawn.
    std::optional<int> m_errorStatus;
    QString m_errorDetail;
    int m_page = 1;
    bool m_hasMore = false;
    bool m_loadingMore = false;
    int m_generation = 0;
    QSet<QString> m_adding;
    QSet<QString> m_added;
    bool m_builtWide = false;
    Phase m_builtPhase = Phase::initial;

    QVBoxLayout* m_layout;
    TextField* m_box = nullptr;
    QWidget* m_bodyHolder = nullptr;
    QWidget* m_body = nullptr;
    class Label* m_sourcesLine = nullptr;
};
