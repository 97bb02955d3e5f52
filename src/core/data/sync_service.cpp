#include "data/sync_service.h"

#include "data/api_client.h"
#include "data/api_exception.h"
#include "data/file_system_error.h"
#include "data/local_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <coroutine>
#include <deque>
#include <exception>
#include <unistd.h>
#include <vector>

namespace {

// The error text of an upload whose staged copy is gone (shown as the upload's failure).
const QString kSyncVanishedUpload = QStringLiteral("arquivo importado sumiu do aparelho");

// Requests of the downloads in flight at once: as many connections as QNetworkAccessManager
// opens to one host, so no request waits in its queue while its time limit runs.
constexpr int kSyncRequestsInFlight = 6;
// Articles downloaded at once, each fetching its pictures and PDF side by side: a few more
// than the requests, so the pool stays busy while an article is being swapped in.
constexpr int kSyncArticlesInFlight = 8;
// Finished downloads are recorded in the library document together, at most once per this
// interval (the first at once), or per eight times what the last write took when that is
// longer: a big library is not written again after every file.
constexpr std::chrono::milliseconds kSyncSaveInterval{250};
constexpr int kSyncSaveCostShare = 8;

// An error in one item that stops the whole pass: no connection, or a session that could not
// be renewed. Any other status skips the item.
bool syncIsFatal(const ApiException& error) {
    return error.isOffline() || error.status() == 401;
}

QByteArray syncJsonText(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void syncRemoveTree(const QString& path) {
    if (QFileInfo::exists(path))
        QDir(path).removeRecursively();
}

void syncMakeDirectory(const QString& path) {
    if (!QDir().mkpath(path))
        throw FileSystemError(QStringLiteral("create directory"), path, errno);
}

void syncWriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size() || !file.flush())
        throw FileSystemError(QStringLiteral("write"), path, errno);
}

// Brings a file of the current article directory into the new one. A hard link costs nothing
// and leaves the old directory intact until the swap; a copy is the fallback.
void syncCarryOver(const QString& from, const QString& to) {
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return;
    QFile::remove(to);
    if (!QFile::copy(from, to))
        throw FileSystemError(QStringLiteral("copy"), from, 0);
}

// "a.png" is a bare file name; "img/a.png", "", "." and ".." are not (images are stored under
// their own name beside the content, never elsewhere).
bool syncIsBareFileName(const QString& name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

QString syncArticlePath(const QString& id, const char* tail) {
    return QStringLiteral("/articles/") + id + QLatin1String(tail);
}

// Of two errors that end a download, the one to report: one that stops the pass (no
// connection, a refused session, anything that is not an ApiException) before one that only
// skips the article; the first of each kind.
void syncKeepWorst(std::exception_ptr& kept, std::exception_ptr error) {
    const auto stopsThePass = [](const std::exception_ptr& e) {
        try {
            std::rethrow_exception(e);
        } catch (const ApiException& api) {
            return syncIsFatal(api);
        } catch (...) {
            return true;
        }
    };
    if (!kept || (!stopsThePass(kept) && stopsThePass(error)))
        kept = std::move(error);
}

// At most `count` holders at once among the coroutines of the event loop; the others wait in
// the order they came and are resumed from the event loop when a slot is handed to them.
class SyncSlots {
public:
    explicit SyncSlots(int count) : m_free(count) {}
    SyncSlots(const SyncSlots&) = delete;
    SyncSlots& operator=(const SyncSlots&) = delete;

    // A slot held until it goes out of scope.
    class Held {
    public:
        explicit Held(SyncSlots* slots) : m_slots(slots) {}
        Held(Held&& other) noexcept : m_slots(std::exchange(other.m_slots, nullptr)) {}
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        Held& operator=(Held&&) = delete;
        ~Held() {
            if (m_slots)
                m_slots->release();
        }

    private:
        SyncSlots* m_slots;
    };

    struct Acquire {
        SyncSlots* slots;
        bool await_ready() const noexcept {
            if (slots->m_free == 0)
                return false;
            --slots->m_free;
            return true;
        }
        void await_suspend(std::coroutine_handle<> waiter) const {
            slots->m_waiters.push_back(waiter);
        }
        Held await_resume() const noexcept { return Held(slots); }
    };
    [[nodiscard]] Acquire acquire() { return Acquire{this}; }

private:
    void release() {
        if (m_waiters.empty()) {
            ++m_free;
            return;
        }
        // The slot passes straight to the next waiter.
        const std::coroutine_handle<> next = m_waiters.front();
        m_waiters.pop_front();
        QTimer::singleShot(0, QCoreApplication::instance(), [next] { next.resume(); });
    }

    int m_free;
    std::deque<std::coroutine_handle<>> m_waiters;
};

// The files of one article fetched side by side into its ".partial" directory.
struct SyncFiles {
    std::vector<QCoro::Task<>> tasks;
    std::exception_ptr failure; // the worst error met (see syncKeepWorst)
    bool abandoned = false;     // a file was not asked for: the pass is stopping
};

// One pass: the library, the change callback and what the pass needs to know about the store.
class SyncPass {
public:
    SyncPass(std::shared_ptr<ApiClient> api, LocalStore* store,
             std::shared_ptr<LocalLibrary> library, std::function<void()> onChange)
        : m_api(std::move(api)), m_store(store), m_library(std::move(library)),
          m_onChange(std::move(onChange)), m_generation(store->generation()) {}

    QCoro::Task<> run();

private:
    LocalLibrary& lib() { return *m_library; }
    void changed() {
        if (m_onChange)
            m_onChange();
    }
    // Cleared by a sign-out, also when a new library was loaded into the store meanwhile.
    [[nodiscard]] bool cleared() const {
        return m_store->isCleared() || m_store->generation() != m_generation;
    }
    [[nodiscard]] bool stillInLibrary(const LocalArticlePtr& article) {
        const LocalArticlePtr* current = lib().articles.find(article->meta.id);
        return current && *current == article;
    }
    QCoro::Task<> save();

    QCoro::Task<> uploads();
    QCoro::Task<> progressAndMarks();
    QCoro::Task<> pushAnnotations();
    QCoro::Task<> pullAnnotations();
    QCoro::Task<> mirror();
    QCoro::Task<> downloads();
    QCoro::Task<> articleWorker(const std::vector<LocalArticlePtr>& articles, std::size_t& next);
    QCoro::Task<> translationWorker(const std::vector<LocalArticlePtr>& articles,
                                    std::size_t& next);
    QCoro::Task<bool> cover(LocalArticlePtr article);
    QCoro::Task<bool> content(LocalArticlePtr article);
    QCoro::Task<bool> downloadContent(LocalArticlePtr article);
    QCoro::Task<> fetchInto(SyncFiles& files, QString path, QString file);
    QCoro::Task<bool> translation(LocalArticlePtr article);

    // The downloads stop taking new work once the store is cleared or one of them met an
    // error that stops the pass.
    [[nodiscard]] bool stopping() const { return m_stop || cleared(); }
    void stop(std::exception_ptr error) {
        if (!m_stop)
            m_stop = std::move(error);
    }
    // A download changed the library: it is saved with the others that finish about the same
    // time, and the screens are told once it is saved.
    void finished();
    QCoro::Task<> plannedSave();
    QCoro::Task<> saveFinished();
    // Saves what is left unsaved once every download has ended.
    QCoro::Task<> settle();

    std::shared_ptr<ApiClient> m_api;
    LocalStore* m_store;
    std::shared_ptr<LocalLibrary> m_library;
    std::function<void()> m_onChange;
    quint64 m_generation;

    SyncSlots m_requests{kSyncRequestsInFlight};
    std::exception_ptr m_stop;
    int m_unsaved = 0;
    bool m_savePlanned = false;
    bool m_settling = false;
    std::vector<QCoro::Task<>> m_plannedSaves;
    QTimer m_saveTimer;
    QElapsedTimer m_sinceSave; // since the last save of finished downloads began
    std::chrono::milliseconds m_saveInterval = kSyncSaveInterval;
};

QCoro::Task<> SyncPass::save() {
    if (cleared())
        co_return;
    co_await m_store->save(lib());
}

QCoro::Task<> SyncPass::run() {
    co_await uploads();
    co_await progressAndMarks();
    co_await pushAnnotations();
    co_await pullAnnotations();
    co_await mirror();
    changed();
    co_await downloads();
}

QCoro::Task<> SyncPass::uploads() {
    const QList<PendingUpload> staged = lib().uploads;
    for (const PendingUpload& upload : staged) {
        if (upload.error)
            continue; // failed for good: the user dismisses it
        // Only a staged copy inside the library is ever sent, whatever the record says.
        bool readable = m_store->isStagedUpload(upload.path);
        std::optional<Article> article;
        std::optional<ApiException> refused;
        if (readable) {
            try {
                article = co_await m_api->upload(upload.path, upload.filename);
            } catch (const ApiException& error) {
                if (syncIsFatal(error))
                    throw;
                refused = error;
            } catch (const FileSystemError&) {
                readable = false;
            }
        }
        const qsizetype at = lib().uploads.indexOf(upload);
        if (article) {
            if (at >= 0)
                lib().uploads.removeAt(at);
            if (!lib().articles.contains(article->id)) {
                auto local = std::make_shared<LocalArticle>();
                local->meta = *article;
                lib().articles.insert(article->id, std::move(local));
            }
            co_await save();
            m_store->removeStagedUpload(upload.path);
            changed();
            continue;
        }
        std::optional<QString> failure;
        if (!readable)
            failure = kSyncVanishedUpload;
        else if (refused->status() == 400 || refused->status() == 413)
            failure = refused->detail();
        if (failure && at >= 0) {
            PendingUpload failed = upload;
            failed.error = failure;
            lib().uploads[at] = failed;
            changed();
        }
        // Any other refusal: the upload stays pending for the next pass.
        co_await save();
    }
}

QCoro::Task<> SyncPass::progressAndMarks() {
    std::vector<LocalArticlePtr> withProgress;
    std::vector<LocalArticlePtr> withMark;
    for (const LocalArticlePtr& article : lib().articles) {
        if (article->progressDirty && article->progress)
            withProgress.push_back(article);
        if (article->markDirty && article->mark)
            withMark.push_back(article);
    }
    bool touched = false;
    // A pass stopped by a lost connection still keeps, on disk too, what the server accepted
    // before: the flags cleared in memory must not come back dirty after a restart.
    std::exception_ptr stopped;
    for (const LocalArticlePtr& article : withProgress) {
        const std::shared_ptr<const Progress> sent = article->progress;
        if (!sent || !article->progressDirty)
            continue;
        try {
            Progress stored = co_await m_api->putProgress(article->meta.id, *sent);
            // The reader may have saved a newer position while this one was on its way.
            if (article->progress == sent) {
                article->progress = std::make_shared<const Progress>(stored);
                article->progressDirty = false;
                touched = true;
            }
        } catch (const ApiException& error) {
            if (syncIsFatal(error)) {
                stopped = std::current_exception();
                break;
            }
        }
    }
    for (const LocalArticlePtr& article : withMark) {
        if (stopped)
            break;
        const std::shared_ptr<const ReadingMark> sent = article->mark;
        if (!sent || !article->markDirty)
            continue;
        try {
            ReadingMark stored = co_await m_api->putReadingState(article->meta.id, *sent);
            if (article->mark == sent) {
                article->mark = std::make_shared<const ReadingMark>(stored);
                article->markDirty = false;
                touched = true;
            }
        } catch (const ApiException& error) {
            if (syncIsFatal(error)) {
                stopped = std::current_exception();
                break;
            }
        }
    }
    if (touched)
        co_await save();
    if (stopped)
        std::rethrow_exception(stopped);
}

QCoro::Task<> SyncPass::pushAnnotations() {
    QStringList keys = lib().dirtyAnnotations.values();
    // A work goes before its excerpts: the server accepts an excerpt only for a known work.
    std::stable_partition(keys.begin(), keys.end(), [](const QString& key) {
        return key.startsWith(QLatin1String("work:"));
    });
    bool touched = false;
    // As for progress: what the server accepted before a lost connection is saved as well.
    std::exception_ptr stopped;
    for (const QString& key : std::as_const(keys)) {
        if (!lib().dirtyAnnotations.contains(key))
            continue;
        const AnnotationKeyParts parts = splitAnnotationKey(key);
        if (parts.kind == AnnotationKind::excerpt) {
            const Excerpt* excerpt = lib().excerpts.find(parts.id);
            if (excerpt && lib().dirtyAnnotations.contains(
                               annotationKey(QString(AnnotationKind::work), excerpt->workId)))
                continue; // waits until its work has been accepted
        }
        const std::optional<QJsonObject> record = lib().annotationJson(key);
        if (!record) {
            lib().dirtyAnnotations.remove(key);
            touched = true;
            continue;
        }
        const QByteArray sentText = syncJsonText(*record);
        QJsonObject stored;
        try {
            stored = co_await m_api->putAnnotation(parts.kind, parts.id, *record);
        } catch (const ApiException& error) {
            if (syncIsFatal(error)) {
                stopped = std::current_exception();
                break;
            }
            continue; // stays dirty
        }
        // Adopted only when nothing changed locally meanwhile; otherwise the newer local
        // record goes in the next pass.
        const std::optional<QJsonObject> now = lib().annotationJson(key);
        if (now && syncJsonText(*now) == sentText) {
            lib().adoptAnnotation(parts.kind, stored);
            lib().dirtyAnnotations.remove(key);
            touched = true;
        }
    }
    if (touched)
        co_await save();
    if (stopped)
        std::rethrow_exception(stopped);
}

QCoro::Task<> SyncPass::pullAnnotations() {
    const qint64 since = lib().annotationsRev;
    std::optional<AnnotationChanges> answer;
    try {
        answer = co_await m_api->listAnnotations(since);
    } catch (const ApiException& error) {
        if (syncIsFatal(error))
            throw;
    }
    if (!answer)
        co_return; // skipped this pass; the mirror still runs
    bool touched = false;
    for (const QJsonObject& item : std::as_const(answer->items)) {
        const QString kind = item.value(QStringLiteral("kind")).toString();
        const QString key = annotationKey(kind, item.value(QStringLiteral("id")).toString());
        const bool deleted = item.value(QStringLiteral("deleted")).toBool();
        // A record changed here and not yet accepted keeps its local form, except that a
        // deletion on the server always wins.
        if (!lib().dirtyAnnotations.contains(key) || deleted) {
            lib().adoptAnnotation(kind, item);
            if (deleted)
                lib().dirtyAnnotations.remove(key);
            touched = true;
        }
    }
    if (lib().annotationsRev != answer->rev) {
        lib().annotationsRev = answer->rev;
        touched = true;
    }
    if (touched)
        co_await save();
}

QCoro::Task<> SyncPass::mirror() {
    const QList<Article> listed = co_await m_api->listArticles();
    QSet<QString> onServer;
    onServer.reserve(listed.size());
    for (const Article& article : listed)
        onServer.insert(article.id);

    // A deletion that has reached the server leaves the set; one that has not yet must not
    // bring the article back.
    QSet<QString>& deleted = lib().deletedThisRun;
    for (auto it = deleted.begin(); it != deleted.end();) {
        if (onServer.contains(*it))
            ++it;
        else
            it = deleted.erase(it);
    }
    for (const QString& id : std::as_const(deleted))
        onServer.remove(id);

    bool touched = false;
    QSet<QString> gone;
    for (const QString& id : lib().articles.keys()) {
        if (!onServer.contains(id))
            gone.insert(id);
    }
    for (const QString& id : std::as_const(gone)) {
        co_await m_store->deleteArticleFiles(id);
        lib().articles.remove(id);
    }
    if (!gone.isEmpty()) {
        // Excerpts and collections keep their references; highlights go with the article.
        lib().highlights.removeIf(
            [&gone](const Highlight& highlight) { return gone.contains(highlight.articleId); });
        touched = true;
    }

    for (const Article& article : listed) {
        if (!onServer.contains(article.id))
            continue;
        LocalArticlePtr local;
        if (LocalArticlePtr* existing = lib().articles.find(article.id)) {
            local = *existing;
            if (!(local->meta == article)) {
                local->meta = article;
                touched = true;
            }
        } else {
            local = std::make_shared<LocalArticle>();
            local->meta = article;
            lib().articles.insert(article.id, local);
            touched = true;
        }
        // The newest of local and server wins, unless the local one is not sent yet.
        if (!local->progressDirty && article.progress &&
            (!local->progress || local->progress->updatedAt < article.progress->updatedAt)) {
            local->progress = std::make_shared<const Progress>(*article.progress);
            touched = true;
        }
        if (!local->markDirty && article.readingState &&
            (!local->mark || local->mark->updatedAt < article.readingState->updatedAt)) {
            local->mark = std::make_shared<const ReadingMark>(*article.readingState);
            touched = true;
        }
    }
    if (touched)
        co_await save();
}

void SyncPass::finished() {
    ++m_unsaved;
    if (m_savePlanned)
        return;
    m_savePlanned = true;
    m_plannedSaves.push_back(plannedSave());
}

QCoro::Task<> SyncPass::plannedSave() {
    if (m_sinceSave.isValid() && !m_settling) {
        const qint64 wait = m_saveInterval.count() - m_sinceSave.elapsed();
        if (wait > 0) {
            m_saveTimer.setSingleShot(true);
            m_saveTimer.start(std::chrono::milliseconds(wait));
            co_await m_saveTimer;
        }
    }
    m_savePlanned = false;
    try {
        co_await saveFinished();
    } catch (...) {
        stop(std::current_exception());
    }
}

QCoro::Task<> SyncPass::saveFinished() {
    if (m_unsaved == 0)
        co_return;
    m_sinceSave.start();
    // A save encodes the library as it is at the call. Downloads that finished while it
    // waited its turn are saved too before the screens hear of any of them.
    while (m_unsaved > 0 && !cleared()) {
        m_unsaved = 0;
        co_await save();
    }
    m_unsaved = 0;
    m_saveInterval = std::max(
        kSyncSaveInterval, std::chrono::milliseconds(m_sinceSave.elapsed() * kSyncSaveCostShare));
    if (!cleared())
        changed();
}

QCoro::Task<> SyncPass::settle() {
    m_settling = true;
    if (m_saveTimer.isActive())
        m_saveTimer.start(0); // the planned save runs now
    for (std::size_t i = 0; i < m_plannedSaves.size(); ++i) {
        QCoro::Task<> planned = std::move(m_plannedSaves[i]);
        co_await std::move(planned);
    }
    m_plannedSaves.clear();
    m_settling = false;
    co_await saveFinished();
}

QCoro::Task<> SyncPass::downloads() {
    // Covers and content: a few articles at a time, in the library's order, every request from
    // the pass's pool. The workers share `next` and end when the list is done or the pass stops.
    {
        const std::vector<LocalArticlePtr> articles = lib().articles.values();
        std::size_t next = 0;
        std::vector<QCoro::Task<>> workers;
        for (int i = 0; i < kSyncArticlesInFlight; ++i)
            workers.push_back(articleWorker(articles, next));
        for (QCoro::Task<>& worker : workers)
            co_await std::move(worker);
    }
    co_await settle();
    if (m_stop)
        std::rethrow_exception(m_stop);
    if (cleared())
        co_return;

    // Translations of what is downloaded now.
    {
        const std::vector<LocalArticlePtr> downloaded = lib().articles.values();
        std::size_t next = 0;
        std::vector<QCoro::Task<>> workers;
        for (int i = 0; i < kSyncArticlesInFlight; ++i)
            workers.push_back(translationWorker(downloaded, next));
        for (QCoro::Task<>& worker : workers)
            co_await std::move(worker);
    }
    co_await settle();
    if (m_stop)
        std::rethrow_exception(m_stop);
}

QCoro::Task<> SyncPass::articleWorker(const std::vector<LocalArticlePtr>& articles,
                                      std::size_t& next) {
    while (next < articles.size() && !stopping()) {
        const LocalArticlePtr article = articles[next++];
        const QString id = article->meta.id;
        try {
            if (co_await cover(article))
                finished();
            if (cleared()) {
                co_await m_store->deleteArticleFiles(id);
                co_return;
            }
            if (co_await content(article))
                finished();
        } catch (...) {
            stop(std::current_exception());
        }
    }
}

QCoro::Task<> SyncPass::translationWorker(const std::vector<LocalArticlePtr>& articles,
                                          std::size_t& next) {
    while (next < articles.size() && !stopping()) {
        const LocalArticlePtr article = articles[next++];
        if (!stillInLibrary(article) || !article->downloadedConvertedAt ||
            article->downloadedConvertedAt != article->meta.convertedAt)
            continue;
        try {
            if (co_await translation(article))
                finished();
        } catch (...) {
            stop(std::current_exception());
        }
    }
}

// Answers whether a new cover is on disk (the library records it; the caller saves).
QCoro::Task<bool> SyncPass::cover(LocalArticlePtr article) {
    const std::optional<qint64> coverAt = article->meta.coverAt;
    if (!coverAt || coverAt == article->downloadedCoverAt)
        co_return false;
    auto acquire = m_requests.acquire();
    const SyncSlots::Held slot = co_await acquire;
    if (stopping())
        co_return false;
    const QString id = article->meta.id;
    const QString dir = m_store->articleDir(id);
    syncMakeDirectory(dir);
    bool fetched = false;
    std::exception_ptr failure;
    try {
        co_await m_api->downloadTo(syncArticlePath(id, "/cover"), m_store->coverFile(id));
        fetched = true;
    } catch (const ApiException& error) {
        if (syncIsFatal(error))
            failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!fetched) {
        // A sign-out may have removed the directory under the download: nothing to report.
        if (cleared()) {
            co_await m_store->deleteArticleFiles(id);
            co_return false;
        }
        QDir().rmdir(dir); // only when the failed cover left it empty
        if (failure)
            std::rethrow_exception(failure);
        co_return false; // tried again in the next pass
    }
    if (cleared() || !stillInLibrary(article)) {
        co_await m_store->deleteArticleFiles(id);
        co_return false;
    }
    article->downloadedCoverAt = coverAt;
    co_return true;
}

// Answers whether new content is on disk.
QCoro::Task<bool> SyncPass::content(LocalArticlePtr article) {
    const Article& meta = article->meta;
    if (meta.status != ArticleStatus::ready || !meta.convertedAt ||
        article->downloadedConvertedAt == meta.convertedAt)
        co_return false;
    // A newer conversion of an article being read waits until the reader closes it; one never
    // downloaded is fetched even while open.
    if (article->downloadedConvertedAt && lib().openInReader.contains(meta.id))
        co_return false;
    const QString id = meta.id;
    bool swapped = false;
    try {
        swapped = co_await downloadContent(article);
    } catch (const ApiException& error) {
        if (syncIsFatal(error))
            throw;
        co_return false; // tried again in the next pass
    }
    if (cleared() || !stillInLibrary(article)) {
        co_await m_store->deleteArticleFiles(id);
        co_return false;
    }
    co_return swapped;
}

// One file of an article's download, with a request slot of the pass. Once a file of the
// article failed, the others still waiting for a slot are not asked for.
QCoro::Task<> SyncPass::fetchInto(SyncFiles& files, QString path, QString file) {
    auto acquire = m_requests.acquire();
    const SyncSlots::Held slot = co_await acquire;
    if (files.failure || files.abandoned)
        co_return;
    if (stopping()) {
        files.abandoned = true;
        co_return;
    }
    try {
        co_await m_api->downloadTo(std::move(path), std::move(file));
    } catch (...) {
        syncKeepWorst(files.failure, std::current_exception());
    }
}

// Fetches the content, its pictures and the PDF side by side into "<id>.partial" and swaps it
// in for the article directory, so a reader never sees half an article and a failure leaves
// the previous version untouched. Answers whether the new directory is in place.
QCoro::Task<bool> SyncPass::downloadContent(LocalArticlePtr article) {
    if (cleared())
        co_return false;
    const QString id = article->meta.id;
    // The version being fetched; the record may be replaced while the download runs.
    const std::optional<qint64> convertedAt = article->meta.convertedAt;
    const QString target = m_store->articleDir(id);
    const QString work = m_store->partialArticleDir(id);
    const QString oldPdf = m_store->pdfFile(id);
    bool swapped = false;
    try {
        syncRemoveTree(work);
        syncMakeDirectory(work + QStringLiteral("/assets"));

        // From the first file asked for until every one has ended, nothing here throws: the
        // files' coroutines use `files` until they are awaited below.
        SyncFiles files;
        // The PDF comes alongside the content, unless the current version has it.
        const bool pdfAsked = !QFileInfo::exists(oldPdf);
        if (pdfAsked)
            files.tasks.push_back(fetchInto(files, syncArticlePath(id, "/pdf"),
                                            work + QStringLiteral("/original.pdf")));
        std::optional<ContentDocument> document;
        {
            auto acquire = m_requests.acquire();
            const SyncSlots::Held slot = co_await acquire;
            if (stopping()) {
                files.abandoned = true;
            } else if (!files.failure) { // else the PDF failed already
                try {
                    document = co_await m_api->contentDocument(id);
                } catch (...) {
                    syncKeepWorst(files.failure, std::current_exception());
                }
            }
        }
        if (document && !files.failure && !stopping()) {
            try {
                // Stored as it came, never encoded again.
                syncWriteFile(work + QStringLiteral("/content.json"), document->text);
            } catch (...) {
                syncKeepWorst(files.failure, std::current_exception());
            }
        }
        if (document && !files.failure && !stopping()) {
            QSet<QString> asked;
            const QJsonArray blocks = document->json.value(QStringLiteral("blocks")).toArray();
            for (const QJsonValue& block : blocks) {
                const QJsonValue image = block.toObject().value(QStringLiteral("image"));
                if (!image.isString())
                    continue;
                const QString name = image.toString();
                if (!syncIsBareFileName(name) || asked.contains(name))
                    continue;
                asked.insert(name);
                files.tasks.push_back(
                    fetchInto(files,
                              QStringLiteral("/articles/") + id + QStringLiteral("/assets/") +
                                  QString::fromLatin1(QUrl::toPercentEncoding(name)),
                              work + QStringLiteral("/assets/") + LocalStore::pathComponent(name)));
            }
        }
        for (QCoro::Task<>& task : files.tasks)
            co_await std::move(task);
        files.tasks.clear();

        if (files.failure)
            std::rethrow_exception(files.failure);
        if (!document || files.abandoned || stopping()) {
            // Cleared, or another download stopped the pass: this one is left for later.
            syncRemoveTree(work);
            co_return false;
        }

        const QString oldCover = m_store->coverFile(id);
        if (QFileInfo::exists(oldCover))
            syncCarryOver(oldCover, work + QStringLiteral("/cover.jpg"));
        if (!pdfAsked) {
            if (QFileInfo::exists(oldPdf)) {
                syncCarryOver(oldPdf, work + QStringLiteral("/original.pdf"));
            } else {
                // Gone meanwhile: fetched after all.
                auto acquire = m_requests.acquire();
                const SyncSlots::Held slot = co_await acquire;
                if (stopping()) {
                    syncRemoveTree(work);
                    co_return false;
                }
                co_await m_api->downloadTo(syncArticlePath(id, "/pdf"),
                                           work + QStringLiteral("/original.pdf"));
            }
        }
        if (cleared()) {
            syncRemoveTree(work);
            co_return false;
        }

        if (QFileInfo::exists(target) && !QDir(target).removeRecursively())
            throw FileSystemError(QStringLiteral("remove"), target, 0);
        if (!QDir().rename(work, target))
            throw FileSystemError(QStringLiteral("rename"), work, errno);
        swapped = true;
    } catch (...) {
        syncRemoveTree(work);
        // A sign-out may have removed the directories under a running download: nothing is
        // left to keep, and nothing to report.
        if (!cleared())
            throw;
    }
    if (!swapped)
        co_return false;
    article->downloadedConvertedAt = convertedAt;
    article->downloadedTranslatedAt.reset(); // the new directory has no translation yet
    co_return true;
}

// Answers whether downloadedTranslatedAt changed (the caller saves).
QCoro::Task<bool> SyncPass::translation(LocalArticlePtr article) {
    if (cleared())
        co_return false;
    const QString id = article->meta.id;
    const TranslationInfo info = article->meta.translation;
    const QString file = m_store->translationFile(id);
    if (!info.isReady()) {
        QFile::remove(file);
        if (!article->downloadedTranslatedAt)
            co_return false;
        article->downloadedTranslatedAt.reset();
        co_return true;
    }
    if (article->downloadedTranslatedAt == info.translatedAt && QFileInfo::exists(file))
        co_return false;
    if (!QFileInfo::exists(m_store->articleDir(id)))
        co_return false; // the content itself is missing; nothing to put the translation in
    auto acquire = m_requests.acquire();
    const SyncSlots::Held slot = co_await acquire;
    if (stopping())
        co_return false;
    bool fetched = false;
    std::exception_ptr failure;
    try {
        co_await m_api->downloadTo(syncArticlePath(id, "/translation"), file);
        fetched = true;
    } catch (const ApiException& error) {
        if (syncIsFatal(error))
            failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (cleared()) {
        QFile::remove(file);
        co_return false;
    }
    if (!fetched) {
        if (failure)
            std::rethrow_exception(failure);
        co_return false; // tried again in the next pass
    }
    if (!stillInLibrary(article)) {
        co_await m_store->deleteArticleFiles(id);
        co_return false;
    }
    if (article->downloadedTranslatedAt == info.translatedAt)
        co_return false; // the same version, fetched again because its file was missing
    article->downloadedTranslatedAt = info.translatedAt;
    co_return true;
}

QCoro::Task<> syncRunPass(std::shared_ptr<SyncPass> pass) {
    co_await pass->run();
}

} // namespace

SyncService::SyncService(std::shared_ptr<ApiClient> api, LocalStore* store)
    : m_api(std::move(api)), m_store(store) {}

QCoro::Task<SyncOutcome> SyncService::sync(std::shared_ptr<LocalLibrary> library,
                                           std::function<void()> onChange) {
    auto pass = std::make_shared<SyncPass>(m_api, m_store, std::move(library), std::move(onChange));
    try {
        co_await syncRunPass(pass);
    } catch (const ApiException& error) {
        co_return error.status() == 401 ? SyncOutcome::unauthorized : SyncOutcome::offline;
    }
    co_return SyncOutcome::ok;
}
