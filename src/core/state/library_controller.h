#pragma once

#include "data/models.h"
#include "data/sync_service.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ApiClient;
class ArticleFollower;
class ApiException;
class LocalStore;
class QTimer;
struct SearchResult;

namespace librarycontroller_detail {
struct RunState;
}

// The running sync loop: passes one after another until no sync was asked for during the last
// one. Copies refer to the same loop. Awaiting it waits until the loop ends and rethrows an
// error that stopped it (never an ApiException: those end a pass as offline or unauthorized).
class SyncLoop {
public:
    explicit SyncLoop(std::shared_ptr<librarycontroller_detail::RunState> state);

    [[nodiscard]] bool isFinished() const;
    // Waits for the end of the loop; rethrows the error that stopped it.
    QCoro::Task<> wait() const;
    // Waits at most `limit`; answers whether the loop ended (its error is not rethrown).
    QCoro::Task<bool> waitFor(std::chrono::milliseconds limit) const;

    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> waiter) const;
    void await_resume() const;

    bool operator==(const SyncLoop& other) const { return m_state == other.m_state; }

private:
    std::shared_ptr<librarycontroller_detail::RunState> m_state;
};

// A file the server made of what it holds (a work's document, a bibliography): its bytes, or the
// error code that stopped it.
struct ExportedFile {
    QByteArray bytes;
    std::optional<QString> error;
};

// A file the user chose to import: where it is, and the name to upload it under.
struct FileToImport {
    QString file;
    QString filename;
    bool operator==(const FileToImport&) const = default;
};

// The holder of the signed-in library and the surface of every command that changes it. It
// owns the in-memory LocalLibrary (the sync pass, the annotations controller and the screens
// edit that same object in place), loads and saves it through the store, runs sync passes one
// at a time, keeps the outcome of the last pass for the online/offline display, and runs the
// periodic sync. It emits changed() after every change; once disposed it emits nothing.
//
// Commands that talk to the server answer an error code instead of throwing: none on success,
// "needs_connection" without a connection, "invalid_session" for a refused session, or the
// server's own code. Other errors are programming or disk errors and propagate.
class LibraryController : public QObject {
    Q_OBJECT

public:
    using ErrorCode = std::optional<QString>;

    // The store must outlive the controller and every command or pass it started.
    LibraryController(std::shared_ptr<ApiClient> api, LocalStore* store, QObject* parent = nullptr);
    ~LibraryController() override;

    // Reading.
    [[nodiscard]] LocalLibrary& library() { return *m_library; }
    [[nodiscard]] const LocalLibrary& library() const { return *m_library; }
    // The library object itself, for work that must keep it alive (a running pass).
    [[nodiscard]] const std::shared_ptr<LocalLibrary>& sharedLibrary() const { return m_library; }
    [[nodiscard]] ApiClient& api() const { return *m_api; }
    [[nodiscard]] const std::shared_ptr<ApiClient>& sharedApi() const { return m_api; }
    [[nodiscard]] LocalStore& store() const { return *m_store; }

    [[nodiscard]] std::vector<LocalArticlePtr> articles() const; // newest first
    [[nodiscard]] QList<PendingUpload> uploads() const;
    [[nodiscard]] LocalArticlePtr byId(const QString& id) const;
    // Outcome of the last finished pass; none before the first.
    [[nodiscard]] std::optional<SyncOutcome> lastOutcome() const { return m_lastOutcome; }
    [[nodiscard]] bool isOffline() const { return m_lastOutcome == SyncOutcome::offline; }
    [[nodiscard]] bool isSessionInvalid() const {
        return m_lastOutcome == SyncOutcome::unauthorized;
    }
    // The loop while passes are running (the screens show a progress indicator).
    [[nodiscard]] std::optional<SyncLoop> runningSync() const { return m_running; }
    [[nodiscard]] bool isSyncing() const { return m_running.has_value(); }
    [[nodiscard]] bool isDisposed() const { return m_disposed; }

    // The period of the automatic sync (30 seconds unless changed, for tests).
    [[nodiscard]] std::chrono::milliseconds autoSyncInterval() const { return m_interval; }
    void setAutoSyncInterval(std::chrono::milliseconds interval);
    [[nodiscard]] bool isAutoSyncRunning() const;
    // While the automatic sync runs, the articles the server is working on are followed closely
    // (see ArticleFollower).
    [[nodiscard]] ArticleFollower* follower() const { return m_follower; }

    // Loads the library from the store.
    QCoro::Task<> init();

    // Starts a pass, or, while one runs, asks for exactly one more after it.
    SyncLoop sync();
    // Syncs now and then every period; does nothing once disposed.
    void startAutoSync();
    void stopAutoSync();

    // After an edit of the library in place: notify, save (a failed save is ignored; the edit
    // stays in memory and travels with the next pass), and sync without waiting.
    QCoro::Task<> persistAndSync();

    // Stages the files for upload and starts a pass; answers those that could not be copied.
    QCoro::Task<QList<FileToImport>> importFiles(QList<FileToImport> files);
    // Removes a staged or failed upload and its staged copy.
    QCoro::Task<> dismissUpload(PendingUpload upload);
    QCoro::Task<ErrorCode> importFromUrl(QString pdfUrl);
    // Deletes the article on the server (already gone counts as done), then here.
    QCoro::Task<ErrorCode> deleteArticle(QString id);
    QCoro::Task<ErrorCode> reconvert(QString id);
    QCoro::Task<ErrorCode> requestTranslation(QString id);
    QCoro::Task<ErrorCode> updateCsl(QString id, QJsonObject csl);

    // The user's reading state.
    QCoro::Task<> setReadingState(QString id, ReadingState state);
    // The reader's position; moves the reading state forward by the reading-state rule. No
    // pass is started: progress travels with the next one.
    QCoro::Task<> saveProgress(QString id, Progress progress);
    // While an article is open in the reader a newer conversion of it is not downloaded.
    void beginReading(const QString& id);
    void endReading(const QString& id);
    // Fetches one article's record now (the reader's poll while a translation is on its way);
    // a translation that became ready is downloaded at once. Server errors are ignored.
    QCoro::Task<> refreshArticle(QString id);
    // Removes the local translation; the next pass fetches it again if the server has one.
    QCoro::Task<> discardTranslation(QString id);

    // Files the server makes of what it holds: one sync pass first, so that the server holds the
    // local changes, then the file ("docx" or "pdf" for a work, with or without its comments;
    // "bib" or "ris" for a collection or the whole library). A pass that stopped on another
    // error rethrows it.
    QCoro::Task<ExportedFile> exportWork(QString workId, bool comments, QString format);
    QCoro::Task<ExportedFile> exportCollection(QString collectionId, QString format);
    QCoro::Task<ExportedFile> exportLibrary(QString format);

    // Whether an article with the result's DOI is already on the shelf.
    [[nodiscard]] bool isOnShelf(const SearchResult& result) const;
    // Trimmed, lower case, without one leading "https://doi.org/", "http://doi.org/",
    // "http://dx.doi.org/" or "doi:".
    [[nodiscard]] static QString normalizeDoi(const QString& doi);

    // Stops the timer and every notification; a running pass finishes silently.
    void dispose();

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<> _loop(QPointer<LibraryController> self,
                               std::shared_ptr<SyncService> service,
                               std::shared_ptr<LocalLibrary> library,
                               std::shared_ptr<librarycontroller_detail::RunState> run);
    static ErrorCode _errorCode(const ApiException& error);
    // A server command that answers the article: the answer replaces the article's record, the
    // library is saved, a pass follows when `thenSync`, and listeners are told.
    using ArticleCommand = std::function<QCoro::Task<Article>(ApiClient& api, QString id)>;
    QCoro::Task<ErrorCode> _articleCommand(QString id, ArticleCommand command, bool thenSync);
    using ServerFile = std::function<QCoro::Task<QByteArray>(ApiClient& api)>;
    QCoro::Task<ExportedFile> _exportFile(ServerFile fetch);
    void _notify();
    // Saves unless the store was cleared since this library was loaded (another library may
    // live in it by now).
    QCoro::Task<> _save();
    QCoro::Task<> _saveIgnoringDiskErrors();
    [[nodiscard]] bool _storeStillOurs() const;

    std::shared_ptr<ApiClient> m_api;
    LocalStore* m_store;
    std::shared_ptr<SyncService> m_service;
    std::shared_ptr<LocalLibrary> m_library;
    std::optional<SyncOutcome> m_lastOutcome;
    std::optional<SyncLoop> m_running;
    bool m_syncAgain = false;
    QTimer* m_autoSync = nullptr;
    ArticleFollower* m_follower;
    std::chrono::milliseconds m_interval{std::chrono::seconds(30)};
    bool m_disposed = false;
    quint64 m_storeGeneration = 0;
};
