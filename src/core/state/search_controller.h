#pragma once

#include "data/search.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <optional>

#include <qcoro/qcorotask.h>

class ApiException;
class AppSettings;
class LibraryController;

// The state of a search in the user's enabled sources: the query, the phase it is in, the pages
// of results gathered so far ("Load more" keeps no duplicate of a result already shown), the
// sources that failed, and the results being added to the library. Only the answer of the latest
// search counts: one that arrives after a newer search or a clear is dropped. It emits changed()
// after every change of what a screen shows.
class SearchController : public QObject {
    Q_OBJECT

public:
    enum class Phase { initial, loading, results, empty, offline, error };

    // A page holds at most this many results: a full page means there may be more.
    static constexpr int fullPage = 20;

    // Both must outlive the controller.
    SearchController(LibraryController* library, AppSettings* settings, QObject* parent = nullptr);

    [[nodiscard]] Phase phase() const { return m_phase; }
    [[nodiscard]] const QString& query() const { return m_query; }
    // The sources the current query was sent to.
    [[nodiscard]] const QStringList& searchedSources() const { return m_searched; }
    [[nodiscard]] const QList<SearchResult>& results() const { return m_results; }
    [[nodiscard]] const QStringList& failedSources() const { return m_failed; }
    [[nodiscard]] bool hasMore() const { return m_hasMore; }
    [[nodiscard]] bool isLoadingMore() const { return m_loadingMore; }
    // The failure that ended the search: its status (none when the server did not answer) and
    // its detail.
    [[nodiscard]] std::optional<int> errorStatus() const { return m_errorStatus; }
    [[nodiscard]] const QString& errorDetail() const { return m_errorDetail; }

    // The enabled sources, in the order they are shown.
    [[nodiscard]] QStringList enabledSources() const;
    // Whether the result is on the shelf (by its DOI) or was added during this session.
    [[nodiscard]] bool isInLibrary(const SearchResult& result) const;
    // Whether the result's PDF is being added now.
    [[nodiscard]] bool isAdding(const SearchResult& result) const;

    // Searches the trimmed text (blank text does nothing) and remembers it as a recent search.
    QCoro::Task<> search(QString text);
    // Asks for the next page; answers the failure, which leaves the results as they were.
    QCoro::Task<std::optional<ApiException>> loadMore();
    // Back to the initial phase; an answer still on its way is dropped.
    void clear();
    // Adds the result's PDF to the library: the error code of the import, none on success.
    QCoro::Task<std::optional<QString>> add(SearchResult result);

    // The duplicate key of a result: its DOI, else its folded title.
    [[nodiscard]] static QString sameKey(const SearchResult& result);

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<> _search(QPointer<SearchController> self, QString text);
    static QCoro::Task<std::optional<ApiException>> _loadMore(QPointer<SearchController> self);
    static QCoro::Task<std::optional<QString>> _add(QPointer<SearchController> self,
                                                    SearchResult result);
    void _appendNew(const QList<SearchResult>& page);

    LibraryController* m_library;
    AppSettings* m_settings;
    Phase m_phase = Phase::initial;
    QString m_query;
    QStringList m_searched;
    QList<SearchResult> m_results;
    QStringList m_failed;
    std::optional<int> m_errorStatus;
    QString m_errorDetail;
    int m_page = 1;
    bool m_hasMore = false;
    bool m_loadingMore = false;
    int m_generation = 0;
    QSet<QString> m_adding;
    QSet<QString> m_added;
};
