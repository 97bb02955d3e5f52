/*
 * Holds one search's state and tells the screens of each change through changed(). search() resets
 * the state and asks for page one, loadMore() appends later pages without repeating a shown
 * result, and add() imports a result's PDF through the library controller. Each search and each
 * clear bumps a generation counter, and an answer is applied only while the counter still holds
 * the value it had when its request left. The coroutines are static and reach the controller
 * through a QPointer, so an answer that arrives after the controller is destroyed is dropped.
 */
#include "state/search_controller.h"

#include "data/api_client.h"
#include "data/api_exception.h"
#include "state/library_controller.h"
#include "state/settings.h"
#include "state/shelf_query.h"

#include <QRegularExpression>

namespace {

const QStringList kSearchSourceOrder{QStringLiteral("openalex"), QStringLiteral("arxiv"),
                                     QStringLiteral("crossref"), QStringLiteral("semanticscholar")};

} // namespace

SearchController::SearchController(LibraryController* library, AppSettings* settings,
                                   QObject* parent)
    : QObject(parent), m_library(library), m_settings(settings) {}

// Walks the fixed order and keeps the enabled ids, so the settings' order never matters: crossref
// then openalex gives openalex, crossref.
QStringList SearchController::enabledSources() const {
    const QStringList enabled = m_settings->enabledSources();
    QStringList ordered;
    for (const QString& id : kSearchSourceOrder) {
        if (enabled.contains(id))
            ordered << id;
    }
    return ordered;
}

QString SearchController::sameKey(const SearchResult& result) {
    // A DOI counts only when non-blank after trimming; " 10.1/AB " gives "doi:10.1/ab".
    if (result.doi && !result.doi->trimmed().isEmpty())
        return QStringLiteral("doi:") + result.doi->trimmed().toLower();
    // Whitespace runs in the folded title become one space, so titles differing only in spacing
    // share a key; a blank title leaves just "title:".
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    return QStringLiteral("title:") +
           foldText(result.title).replace(spaces, QStringLiteral(" ")).trimmed();
}

bool SearchController::isInLibrary(const SearchResult& result) const {
    // m_added is keyed by PDF address, so a result added this session counts even without a DOI.
    return (result.pdfUrl && m_added.contains(*result.pdfUrl)) || m_library->isOnShelf(result);
}

bool SearchController::isAdding(const SearchResult& result) const {
    return result.pdfUrl && m_adding.contains(*result.pdfUrl);
}

QCoro::Task<> SearchController::search(QString text) {
    return _search(this, std::move(text));
}

QCoro::Task<> SearchController::_search(QPointer<SearchController> self, QString text) {
    text = text.trimmed();
    if (!self || text.isEmpty())
        co_return;
    self->m_settings->addRecentSearch(text);
    // Bumping here makes the answer of any earlier search or loadMore still on its way be dropped.
    const int generation = ++self->m_generation;
    self->m_searched = self->enabledSources();
    self->m_phase = Phase::loading;
    self->m_query = text;
    self->m_results.clear();
    self->m_failed.clear();
    self->m_hasMore = false;
    self->m_loadingMore = false;
    Q_EMIT self->changed();
    const std::shared_ptr<ApiClient> api = self->m_library->sharedApi();
    const QStringList sources = self->m_searched;
    std::optional<SearchPage> page;
    std::optional<ApiException> failure;
    try {
        auto request = api->search(text, sources, 1);
        page = co_await request;
    } catch (const ApiException& error) {
        failure = error;
    }
    // While the request was out, the controller may have been destroyed or a newer search or clear
    // may have run.
    if (!self || self->m_generation != generation)
        co_return;
    if (failure) {
        self->m_phase = failure->isOffline() ? Phase::offline : Phase::error;
        self->m_errorStatus = failure->status();
        self->m_errorDetail = failure->detail();
    } else {
        self->m_results = page->results;
        self->m_failed = page->failed;
        self->m_page = 1;
        self->m_hasMore = page->results.size() >= fullPage;
        bool allFailed = true;
        for (const QString& source : std::as_const(self->m_searched))
            allFailed = allFailed && page->failed.contains(source);
        // With no results, the phase is offline only when every searched source failed: openalex
        // and arxiv both failed gives offline, only arxiv failed gives empty.
        self->m_phase = !page->results.isEmpty() ? Phase::results
                        : allFailed              ? Phase::offline
                                                 : Phase::empty;
        // The server answered: its sources are what could not be reached.
        self->m_errorStatus = 200;
        self->m_errorDetail.clear();
    }
    Q_EMIT self->changed();
}

QCoro::Task<std::optional<ApiException>> SearchController::loadMore() {
    return _loadMore(this);
}

QCoro::Task<std::optional<ApiException>>
SearchController::_loadMore(QPointer<SearchController> self) {
    if (!self || self->m_loadingMore)
        co_return std::nullopt;
    // Read, not bumped: a search or clear while this page loads makes its answer be dropped.
    const int generation = self->m_generation;
    self->m_loadingMore = true;
    Q_EMIT self->changed();
    const std::shared_ptr<ApiClient> api = self->m_library->sharedApi();
    std::optional<SearchPage> page;
    std::optional<ApiException> failure;
    try {
        auto request = api->search(self->m_query, self->m_searched, self->m_page + 1);
        page = co_await request;
    } catch (const ApiException& error) {
        failure = error;
    }
    if (!self || self->m_generation != generation)
        co_return std::nullopt;
    self->m_loadingMore = false;
    // The page number stays on failure, so the next call asks for the same page.
    if (failure) {
        Q_EMIT self->changed();
        co_return failure;
    }
    self->_appendNew(page->results);
    for (const QString& source : std::as_const(page->failed)) {
        if (!self->m_failed.contains(source))
            self->m_failed.append(source);
    }
    ++self->m_page;
    self->m_hasMore = page->results.size() >= fullPage;
    Q_EMIT self->changed();
    co_return std::nullopt;
}

void SearchController::_appendNew(const QList<SearchResult>& page) {
    // The set grows as results are taken, so duplicates inside the new page are dropped too.
    QSet<QString> keys;
    for (const SearchResult& shown : std::as_const(m_results))
        keys.insert(sameKey(shown));
    for (const SearchResult& result : page) {
        const QString key = sameKey(result);
        // Results without a DOI or a title are never taken for duplicates.
        if (key == QLatin1String("title:")) {
            m_results.append(result);
        } else if (!keys.contains(key)) {
            keys.insert(key);
            m_results.append(result);
        }
    }
}

void SearchController::clear() {
    ++m_generation;
    m_phase = Phase::initial;
    m_results.clear();
    m_loadingMore = false;
    Q_EMIT changed();
}

QCoro::Task<std::optional<QString>> SearchController::add(SearchResult result) {
    return _add(this, std::move(result));
}

QCoro::Task<std::optional<QString>> SearchController::_add(QPointer<SearchController> self,
                                                           SearchResult result) {
    if (!self || !result.pdfUrl)
        co_return std::nullopt;
    const QString address = *result.pdfUrl;
    // Marked for isAdding while the import runs; on failure the address is only removed, so the
    // result can be added again.
    self->m_adding.insert(address);
    Q_EMIT self->changed();
    auto request = self->m_library->importFromUrl(address);
    const std::optional<QString> code = co_await request;
    if (!self)
        co_return code;
    self->m_adding.remove(address);
    if (!code)
        self->m_added.insert(address);
    Q_EMIT self->changed();
    co_return code;
}
