/*
 * Holds the in-memory library, saves it to the local store and runs sync passes against the
 * server, and offers server commands, uploads, reading state and exports as coroutines. sync()
 * keeps at most one loop going: a call while one runs only sets m_syncAgain and hands back the
 * same SyncLoop, and the loop repeats passes until no further request came. The awaiters of a loop
 * are listed in a shared RunState and resumed once by finish() when it ends, untimed ones getting
 * its error. A timed wait may instead be resumed by its own time limit. Changes go through
 * _notify, which feeds the ArticleFollower and emits changed, and saves and passes are skipped
 * once the store's generation differs from the one loaded.
 */
#include "state/library_controller.h"

#include "data/api_client.h"
#include "data/api_exception.h"
#include "data/file_system_error.h"
#include "data/local_store.h"
#include "data/search.h"
#include "reading/reading_state_rule.h"
#include "state/article_follower.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTimer>
#include <QtDebug>

#include <functional>

namespace librarycontroller_detail {

// What the awaiters of one sync loop share: whether it ended, the error that stopped it, and
// who waits for it.
struct RunState {
    // The shared resumed flag lets the loop's end and a time limit race for the same handle;
    // whichever sets it first resumes it, the other skips it.
    struct Waiter {
        std::shared_ptr<bool> resumed; // set by whichever comes first: the end or a time limit
        std::coroutine_handle<> handle;
        // False for timed waits, which only answer whether the loop is done and never rethrow.
        bool takesError = true;
    };

    bool done = false;
    std::exception_ptr error;
    std::vector<Waiter> waiters;

    // Resumes every waiter; answers how many of them are handed the error.
    int finish(std::exception_ptr stoppedBy) {
        done = true;
        error = std::move(stoppedBy);
        int handedError = 0;
        // The list is swapped out before any resume, so resumed code that touches waiters does not
        // disturb this loop.
        const std::vector<Waiter> waiting = std::exchange(waiters, {});
        for (const Waiter& waiter : waiting) {
            if (*waiter.resumed)
                continue;
            *waiter.resumed = true;
            // The count lets _loop tell whether anyone will see the error.
            handedError += waiter.takesError ? 1 : 0;
            waiter.handle.resume();
        }
        return handedError;
    }
};

} // namespace librarycontroller_detail

namespace {

struct LibraryControllerTimedWait {
    std::shared_ptr<librarycontroller_detail::RunState> state;
    std::chrono::milliseconds limit;

    // A loop already over resumes the awaiter at once, without registering.
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> handle) const {
        auto resumed = std::make_shared<bool>(false);
        state->waiters.push_back({resumed, handle, false});
        // If the loop still runs after limit, the timer resumes the awaiter; a later finish then
        // finds resumed set and skips it.
        QTimer::singleShot(limit, QCoreApplication::instance(), [resumed, handle] {
            if (*resumed)
                return;
            *resumed = true;
            handle.resume();
        });
    }
    // True when the loop ended first, false when the time limit did.
    bool await_resume() const noexcept { return state->done; }
};

QCoro::Task<> libraryControllerWaitRun(std::shared_ptr<librarycontroller_detail::RunState> state) {
    co_await SyncLoop(std::move(state));
}

QCoro::Task<bool>
libraryControllerWaitRunFor(std::shared_ptr<librarycontroller_detail::RunState> state,
                            std::chrono::milliseconds limit) {
    // Named: GCC 12 destroys a brace-initialised temporary in a co_await expression twice.
    LibraryControllerTimedWait wait{std::move(state), limit};
    co_return co_await wait;
}

QCoro::Task<> libraryControllerFinished() {
    co_return;
}

QCoro::Task<> libraryControllerIgnoreDiskErrors(QCoro::Task<> save) {
    try {
        // Only disk errors are swallowed; anything else from the save reaches the awaiter.
        co_await std::move(save);
    } catch (const FileSystemError&) {
        // The edit stays in memory; the next successful save writes it.
    }
}

void libraryControllerReport(const std::exception_ptr& error) {
    try {
        // Rethrowing is how the message is read out of an exception_ptr; an exception not derived
        // from std::exception gets a line without one.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        qWarning("Sorvel: a sync pass failed: %s", e.what());
    } catch (...) {
        qWarning("Sorvel: a sync pass failed");
    }
}

qint64 libraryControllerNow() {
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

// SyncLoop

SyncLoop::SyncLoop(std::shared_ptr<librarycontroller_detail::RunState> state)
    : m_state(std::move(state)) {}

bool SyncLoop::isFinished() const {
    return m_state->done;
}

QCoro::Task<> SyncLoop::wait() const {
    return libraryControllerWaitRun(m_state);
}

QCoro::Task<bool> SyncLoop::waitFor(std::chrono::milliseconds limit) const {
    return libraryControllerWaitRunFor(m_state, limit);
}

bool SyncLoop::await_ready() const noexcept {
    return m_state->done;
}

void SyncLoop::await_suspend(std::coroutine_handle<> waiter) const {
    // An untimed waiter takes the loop's error: await_resume rethrows it.
    m_state->waiters.push_back({std::make_shared<bool>(false), waiter, true});
}

void SyncLoop::await_resume() const {
    if (m_state->error)
        std::rethrow_exception(m_state->error);
}

// LibraryController

LibraryController::LibraryController(std::shared_ptr<ApiClient> api, LocalStore* store,
                                     QObject* parent)
    : QObject(parent), m_api(std::move(api)), m_store(store),
      m_service(std::make_shared<SyncService>(m_api, m_store)),
      m_library(std::make_shared<LocalLibrary>()), m_follower(new ArticleFollower(this)),
      m_storeGeneration(store->generation()) {}

LibraryController::~LibraryController() = default;

std::vector<LocalArticlePtr> LibraryController::articles() const {
    return m_library->sorted();
}

QList<PendingUpload> LibraryController::uploads() const {
    return m_library->uploads;
}

LocalArticlePtr LibraryController::byId(const QString& id) const {
    const LocalArticlePtr* found = m_library->articles.find(id);
    // Null for an unknown id; callers check before use.
    return found ? *found : nullptr;
}

void LibraryController::setAutoSyncInterval(std::chrono::milliseconds interval) {
    m_interval = interval;
    // A new interval reaches the live timer at once; otherwise startAutoSync applies it.
    if (m_autoSync)
        m_autoSync->setInterval(interval);
}

bool LibraryController::isAutoSyncRunning() const {
    return m_autoSync && m_autoSync->isActive();
}

void LibraryController::_notify() {
    // After dispose neither the follower nor any listener hears of changes.
    if (m_disposed)
        return;
    m_follower->libraryChanged();
    Q_EMIT changed();
}

bool LibraryController::_storeStillOurs() const {
    // Compared with the generation seen at construction or at the last init load; any difference
    // makes saves and passes skip.
    return m_store->generation() == m_storeGeneration;
}

QCoro::Task<> LibraryController::_save() {
    // A skipped save still returns a finished task, so callers await it the same way.
    if (!_storeStillOurs())
        return libraryControllerFinished();
    return m_store->save(*m_library);
}

QCoro::Task<> LibraryController::_saveIgnoringDiskErrors() {
    return libraryControllerIgnoreDiskErrors(_save());
}

LibraryController::ErrorCode LibraryController::_errorCode(const ApiException& error) {
    if (error.isOffline())
        return QStringLiteral("needs_connection");
    if (error.status() == 401)
        return QStringLiteral("invalid_session");
    return error.detail();
}

QCoro::Task<> LibraryController::init() {
    QPointer<LibraryController> self(this);
    LocalStore* store = m_store;
    // The store is read into a local before the await, because this controller may be destroyed
    // while loading.
    LocalLibrary loaded = co_await store->load();
    if (!self)
        co_return;
    *m_library = std::move(loaded);
    // The generation is taken after the load, so the loaded contents define which store counts as
    // ours.
    m_storeGeneration = store->generation();
    _notify();
}

// Sync loop

SyncLoop LibraryController::sync() {
    // A request during a running loop is merged: the loop runs one more pass after the current
    // one, and the caller shares its end.
    if (m_running) {
        m_syncAgain = true;
        return *m_running;
    }
    auto run = std::make_shared<librarycontroller_detail::RunState>();
    m_running.emplace(run);
    m_syncAgain = false;
    // The loop holds its own shared pointers to service and library and a guarded self, so it can
    // go on awaiting after the controller is destroyed.
    _loop(QPointer<LibraryController>(this), m_service, m_library, run);
    // Notifies so listeners see that a loop is now running.
    _notify();
    return SyncLoop(run);
}

QCoro::Task<> LibraryController::_loop(QPointer<LibraryController> self,
                                       std::shared_ptr<SyncService> service,
                                       std::shared_ptr<LocalLibrary> library,
                                       std::shared_ptr<librarycontroller_detail::RunState> run) {
    std::exception_ptr error;
    try {
        for (;;) {
            // A store cleared since this library was loaded may hold another library by now:
            // a pass would write this one into it.
            if (!self || !self->_storeStillOurs())
                break;
            // Cleared before the pass, so a sync() call during the pass asks for exactly one more.
            self->m_syncAgain = false;
            std::function<void()> onChange = [self] {
                if (self)
                    self->_notify();
            };
            // onChange lets the service report changes in the middle of a pass.
            const SyncOutcome outcome = co_await service->sync(library, std::move(onChange));
            if (!self)
                break;
            self->m_lastOutcome = outcome;
            self->_notify();
            // After dispose the running pass ends the loop: nobody shows its result any more.
            if (!self || self->m_disposed || !self->m_syncAgain)
                break;
        }
    } catch (...) {
        // Not an ApiException (those end a pass as an outcome): the last outcome stays.
        error = std::current_exception();
    }
    if (self) {
        // Only clears m_running if it still refers to this run, so a loop started since is left in
        // place.
        if (self->m_running && *self->m_running == SyncLoop(run))
            self->m_running.reset();
        self->_notify();
    }
    // Nobody waits for a loop started by the timer or without waiting: the error goes to the
    // default error output and the program goes on.
    if (run->finish(error) == 0 && error)
        libraryControllerReport(error);
}

void LibraryController::startAutoSync() {
    if (m_disposed)
        return;
    // Restarting drops any previous timer; the first pass runs at once instead of after one
    // interval.
    stopAutoSync();
    sync();
    m_autoSync = new QTimer(this);
    m_autoSync->setInterval(m_interval);
    connect(m_autoSync, &QTimer::timeout, this, [this] { sync(); });
    m_autoSync->start();
    m_follower->start();
}

void LibraryController::stopAutoSync() {
    // The follower is stopped even when no auto-sync timer exists.
    m_follower->stop();
    if (!m_autoSync)
        return;
    m_autoSync->stop();
    // The timer may be the one whose signal is being delivered right now.
    m_autoSync->deleteLater();
    m_autoSync = nullptr;
}

QCoro::Task<> LibraryController::persistAndSync() {
    QPointer<LibraryController> self(this);
    // Listeners hear of the edit before saving, so they show it even if the disk refuses.
    _notify();
    co_await _saveIgnoringDiskErrors();
    if (self)
        self->sync();
}

// Uploads

QCoro::Task<QList<FileToImport>> LibraryController::importFiles(QList<FileToImport> files) {
    QPointer<LibraryController> self(this);
    const std::shared_ptr<LocalLibrary> library = m_library;
    LocalStore* store = m_store;
    QList<FileToImport> failed;
    bool staged = false;
    for (const FileToImport& file : std::as_const(files)) {
        std::optional<PendingUpload> upload;
        try {
            // Files are staged one by one; a disk failure puts that file in the returned list and
            // the rest go on.
            upload = co_await store->stageUpload(file.file, file.filename);
        } catch (const FileSystemError&) {
            failed.append(file);
        }
        if (upload) {
            // Written into the shared library even if the controller was destroyed meanwhile.
            library->uploads.append(*upload);
            staged = true;
        }
    }
    if (!self)
        co_return failed;
    _notify();
    // Saving and syncing happen only when at least one file was staged.
    if (staged) {
        co_await _save();
        if (self)
            self->sync();
    }
    co_return failed;
}

QCoro::Task<> LibraryController::dismissUpload(PendingUpload upload) {
    // By the staged copy's path: the pass may have marked the upload failed meanwhile.
    m_library->uploads.removeIf(
        [&upload](const PendingUpload& staged) { return staged.path == upload.path; });
    _notify();
    // The staged copy is removed from disk before the library is saved.
    m_store->removeStagedUpload(upload.path);
    co_await _save();
}

// Server commands

QCoro::Task<LibraryController::ErrorCode> LibraryController::importFromUrl(QString pdfUrl) {
    QPointer<LibraryController> self(this);
    const std::shared_ptr<ApiClient> api = m_api;
    std::optional<Article> article;
    ErrorCode failure;
    try {
        article = co_await api->importFromUrl(pdfUrl);
    } catch (const ApiException& error) {
        failure = _errorCode(error);
    }
    // An error code is returned on failure; nullopt means the command succeeded.
    if (failure || !self)
        co_return failure;
    // An article already held keeps its local entry; the pass brings its newer state.
    if (!m_library->articles.contains(article->id)) {
        auto local = std::make_shared<LocalArticle>();
        local->meta = *article;
        m_library->articles.insert(article->id, std::move(local));
    }
    co_await _save();
    if (!self)
        co_return std::nullopt;
    sync();
    _notify();
    co_return std::nullopt;
}

QCoro::Task<LibraryController::ErrorCode> LibraryController::deleteArticle(QString id) {
    QPointer<LibraryController> self(this);
    const std::shared_ptr<ApiClient> api = m_api;
    ErrorCode failure;
    try {
        co_await api->deleteArticle(id);
    } catch (const ApiException& error) {
        // Already gone on the server: deleted all the same.
        const std::optional<int> status = error.status();
        // A failure without a status, such as being offline, is reported.
        if (!status || *status != 404)
            failure = _errorCode(error);
    }
    if (failure || !self)
        co_return failure;
    LocalLibrary& library = *m_library;
    library.articles.remove(id);
    // A pass that still sees it on the server must not bring it back.
    library.deletedThisRun.insert(id);
    // The article's highlights go with it.
    library.highlights.removeIf(
        [&id](const Highlight& highlight) { return highlight.articleId == id; });
    LocalStore* store = m_store;
    // The article's files are removed before the library without it is saved.
    co_await store->deleteArticleFiles(id);
    if (!self)
        co_return std::nullopt;
    co_await _save();
    if (self)
        self->_notify();
    co_return std::nullopt;
}

QCoro::Task<LibraryController::ErrorCode> LibraryController::reconvert(QString id) {
    auto done = _articleCommand(
        id, [](ApiClient& api, QString article) { return api.reconvert(std::move(article)); },
        true);
    co_return co_await done;
}

QCoro::Task<LibraryController::ErrorCode> LibraryController::requestTranslation(QString id) {
    // No pass: the reader polls the article.
    auto done = _articleCommand(
        id,
        [](ApiClient& api, QString article) { return api.requestTranslation(std::move(article)); },
        false);
    co_return co_await done;
}

QCoro::Task<LibraryController::ErrorCode> LibraryController::updateCsl(QString id,
                                                                       QJsonObject csl) {
    auto done = _articleCommand(
        id, [csl](ApiClient& api, QString article) { return api.putCsl(std::move(article), csl); },
        false);
    co_return co_await done;
}

QCoro::Task<LibraryController::ErrorCode>
LibraryController::_articleCommand(QString id, ArticleCommand command, bool thenSync) {
    QPointer<LibraryController> self(this);
    const std::shared_ptr<ApiClient> api = m_api;
    std::optional<Article> article;
    ErrorCode failure;
    try {
        // The request is named before the await, as in the other commands.
        auto request = command(*api, id);
        article = co_await request;
    } catch (const ApiException& error) {
        failure = _errorCode(error);
    }
    if (failure || !self)
        co_return failure;
    // If the article was removed locally meanwhile, the server's answer is dropped.
    if (const LocalArticlePtr local = byId(id))
        local->meta = *article;
    co_await _save();
    if (!self)
        co_return std::nullopt;
    if (thenSync)
        sync();
    _notify();
    co_return std::nullopt;
}

// Reading

QCoro::Task<> LibraryController::setReadingState(QString id, ReadingState state) {
    const LocalArticlePtr article = byId(id);
    if (!article)
        co_return;
    ReadingMark mark;
    mark.state = state;
    // A manual mark is dated with the current clock and replaces any earlier one, automatic or
    // not.
    mark.updatedAt = libraryControllerNow();
    mark.isAuto = false;
    article->mark = std::make_shared<const ReadingMark>(mark);
    article->markDirty = true;
    _notify();
    QPointer<LibraryController> self(this);
    co_await _saveIgnoringDiskErrors();
    if (self)
        self->sync();
}

QCoro::Task<> LibraryController::saveProgress(QString id, Progress progress) {
    const LocalArticlePtr article = byId(id);
    if (!article)
        co_return;
    article->progress = std::make_shared<const Progress>(progress);
    article->progressDirty = true;
    const ReadingState current = article->effectiveReadingState();
    // Example: advanceState may move the state on from the new percent; an automatic mark then
    // takes the progress's own time, so lastReadAt matches the position.
    const ReadingState next = advanceState(current, progress.percent);
    if (next != current) {
        ReadingMark mark;
        mark.state = next;
        mark.updatedAt = progress.updatedAt;
        mark.isAuto = true;
        article->mark = std::make_shared<const ReadingMark>(mark);
        article->markDirty = true;
    }
    _notify();
    // Unlike setReadingState, no pass follows; the change waits for the next sync.
    co_await _saveIgnoringDiskErrors();
}

void LibraryController::beginReading(const QString& id) {
    // Ids kept here while the reader has the article open.
    m_library->openInReader.insert(id);
}

void LibraryController::endReading(const QString& id) {
    m_library->openInReader.remove(id);
    sync(); // a newer conversion held back while it was open comes now
}

QCoro::Task<> LibraryController::refreshArticle(QString id) {
    QPointer<LibraryController> self(this);
    const std::shared_ptr<ApiClient> api = m_api;
    std::optional<Article> fresh;
    try {
        fresh = co_await api->getArticle(id);
    } catch (const ApiException&) {
        // The reader polls again.
    }
    if (!fresh || !self)
        co_return;
    const LocalArticlePtr article = byId(id);
    if (!article)
        co_return;
    const TranslationInfo& translation = fresh->translation;
    // Wanted when the translation has just become ready, or when the downloaded translation's time
    // differs from the server's.
    const bool becameReady = translation.isReady() && !article->meta.translation.isReady();
    const bool wanted = becameReady || (translation.isReady() && article->downloadedTranslatedAt !=
                                                                     translation.translatedAt);
    // Replaced only after the comparison, which needs the old metadata.
    article->meta = *fresh;
    co_await _save();
    if (!self)
        co_return;
    _notify();
    if (wanted)
        co_await sync(); // the pass downloads the translation
}

QCoro::Task<> LibraryController::discardTranslation(QString id) {
    // The file is removed before the lookup, so even for an id the library no longer holds.
    QFile::remove(m_store->translationFile(id));
    const LocalArticlePtr article = byId(id);
    if (!article)
        co_return;
    article->downloadedTranslatedAt.reset();
    _notify();
    co_await _save();
}

// Search results

QString LibraryController::normalizeDoi(const QString& doi) {
    QString text = doi.trimmed().toLower();
    static const QLatin1StringView prefixes[] = {
        QLatin1StringView("https://doi.org/"), QLatin1StringView("http://doi.org/"),
        QLatin1StringView("http://dx.doi.org/"), QLatin1StringView("doi:")};
    for (const QLatin1StringView prefix : prefixes) {
        if (text.startsWith(prefix))
            return text.mid(prefix.size());
    }
    return text;
}

QCoro::Task<ExportedFile> LibraryController::exportWork(QString workId, bool comments,
                                                        QString format) {
    return _exportFile([workId, comments, format](ApiClient& api) {
        return api.exportWork(workId, comments, format);
    });
}

QCoro::Task<ExportedFile> LibraryController::exportCollection(QString collectionId,
                                                              QString format) {
    return _exportFile([collectionId, format](ApiClient& api) {
        return api.exportCollection(collectionId, format);
    });
}

QCoro::Task<ExportedFile> LibraryController::exportLibrary(QString format) {
    return _exportFile([format](ApiClient& api) { return api.exportLibrary(format); });
}

QCoro::Task<ExportedFile> LibraryController::_exportFile(ServerFile fetch) {
    const std::shared_ptr<ApiClient> api = m_api;
    ExportedFile file;
    try {
        // The server exports what it holds: the local changes go first.
        const SyncLoop pass = sync();
        co_await pass.wait();
        auto request = fetch(*api);
        file.bytes = co_await request;
    } catch (const ApiException& error) {
        file.error = _errorCode(error);
    }
    // Either bytes or an error code is set, never both.
    co_return file;
}

bool LibraryController::isOnShelf(const SearchResult& result) const {
    const QString wanted = normalizeDoi(result.doi.value_or(QString()));
    // A result without a DOI never counts as on the shelf.
    if (wanted.isEmpty())
        return false;
    // Compares against the DOI in each article's CSL, normalised the same way; articles without
    // CSL are skipped.
    for (const LocalArticlePtr& article : m_library->articles) {
        const auto& csl = article->meta.csl;
        if (!csl)
            continue;
        const QJsonValue doi = csl->value(QStringLiteral("DOI"));
        if (doi.isString() && normalizeDoi(doi.toString()) == wanted)
            return true;
    }
    return false;
}

void LibraryController::dispose() {
    // Set first, so the running loop ends after its current pass and _notify stays silent.
    m_disposed = true;
    stopAutoSync();
    // Disconnects every receiver of changed, whoever connected it.
    disconnect(this, &LibraryController::changed, nullptr, nullptr);
}
