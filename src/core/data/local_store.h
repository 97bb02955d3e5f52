#pragma once

#include "data/file_ops.h"
#include "data/models.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

// The account a library on disk belongs to, on its server: kept beside the library so that a
// start can tell, before the server answers, whether showing it at once is safe.
struct LibraryOwner {
    QString server;
    QString accountId;
    bool operator==(const LibraryOwner&) const = default;
};

namespace localstore_detail {
struct WriteGate;
}

// The library's directory on disk: the library document "library.json", the staged copies of
// files waiting for upload ("uploads") and one directory per downloaded article ("articles"/id).
//
// The document is never written in place: it goes to "library.json.tmp", is flushed to disk,
// renamed over "library.json", and the directory is flushed too, so a crash or power cut
// leaves either the old or the new document. Loads, saves and clears run one after another in
// call order (a chain of pending operations), so two writes never overlap. After clear() the
// store is "cleared" until the next load(): saves write nothing and the sync stops downloading.
//
// Reading and decoding the document runs on a worker (it would hold the interface for far longer
// than a frame on a large library); the chain keeps it in order with everything else, which runs
// on the event loop. One store lives for the whole run; it must outlive the operations it
// started.
class LocalStore {
public:
    explicit LocalStore(QString root, std::shared_ptr<FileOps> fileOps = nullptr);
    ~LocalStore();
    LocalStore(const LocalStore&) = delete;
    LocalStore& operator=(const LocalStore&) = delete;

    [[nodiscard]] const QString& root() const { return m_root; }

    // Reads "library.json" once the operations queued before it are done. A missing document
    // gives an empty library; one that cannot be read is moved to "library.json.corrupt" and
    // an empty library is returned (the next sync fills it again). Ends the cleared state.
    QCoro::Task<LocalLibrary> load();

    // Encodes the library now (later changes to it are not written) and queues the write.
    // Nothing is written when the store is cleared at the call or by the time the write would
    // start. A caller that awaits the task sees a FileSystemError; later saves still run.
    QCoro::Task<> save(const LocalLibrary& library);

    // Enters the cleared state at once and queues the removal of the whole root. A failed
    // removal is tried again, five attempts in all, waiting 50, 100, 150 and 200 ms between
    // them; then the FileSystemError reaches the caller.
    QCoro::Task<> clear();

    // Copies file into "uploads" under a fresh name ("<ms>-<random>.pdf") and answers the
    // pending upload for it. Throws FileSystemError when the copy fails.
    QCoro::Task<PendingUpload> stageUpload(QString file, QString filename);

    // Removes the article's directory with everything in it, if it exists.
    QCoro::Task<> deleteArticleFiles(QString id);

    // True from clear() until the next load(): nothing is written and downloads stop.
    [[nodiscard]] bool isCleared() const { return m_cleared; }
    // Counts the clears. Work that began before a clear compares it to know that the store has
    // been cleared since, even after a new load() ended the cleared state: it must not write
    // an old library or old downloads into the next signed-in library.
    [[nodiscard]] quint64 generation() const { return m_generation; }

    // Whether path is a file directly inside "uploads" (not a link): the only files the store
    // reads or deletes for a pending upload, whatever a record says.
    [[nodiscard]] bool isStagedUpload(const QString& path) const;
    // Deletes a staged copy; answers false (and deletes nothing) for any other path.
    bool removeStagedUpload(const QString& path);

    // The account the library on disk belongs to; none when it was never recorded or cannot
    // be read. A small file, read at once.
    [[nodiscard]] std::optional<LibraryOwner> owner() const;
    // Records the owner once the operations queued before are done (after a clear, in the new
    // root). Writes nothing while the store is cleared.
    QCoro::Task<> setOwner(LibraryOwner owner);

    // Paths (pure functions of the root; nothing is checked on disk). An article id or asset
    // name that is not a plain file name ("", ".", "..", or containing "/", "%" or NUL) is
    // percent-encoded so it always stays one directory entry under its parent.
    [[nodiscard]] QString libraryFile() const;
    [[nodiscard]] QString ownerFile() const;
    [[nodiscard]] QString uploadsDir() const;
    [[nodiscard]] QString articlesDir() const;
    [[nodiscard]] QString articleDir(const QString& id) const;
    [[nodiscard]] QString partialArticleDir(const QString& id) const; // download in progress
    [[nodiscard]] QString contentFile(const QString& id) const;
    [[nodiscard]] QString translationFile(const QString& id) const;
    [[nodiscard]] QString pdfFile(const QString& id) const;
    [[nodiscard]] QString coverFile(const QString& id) const;
    [[nodiscard]] QString assetFile(const QString& id, const QString& name) const;

    // The text an id or name becomes as a path component (see above).
    [[nodiscard]] static QString pathComponent(const QString& name);

private:
    using Gate = std::shared_ptr<localstore_detail::WriteGate>;

    Gate enqueue();
    QCoro::Task<LocalLibrary> loadAfter(Gate previous, Gate mine);
    QCoro::Task<> writeAfter(Gate previous, Gate mine, QByteArray text);
    QCoro::Task<> clearAfter(Gate previous, Gate mine);
    QCoro::Task<> ownerAfter(Gate previous, Gate mine, LibraryOwner owner);

    QString m_root;
    std::shared_ptr<FileOps> m_ops;
    Gate m_pending;
    QByteArray m_spareBuffer; // the memory of the last document written, for the next one
    bool m_cleared = false;
    bool m_loadedBefore = false;
    quint64 m_generation = 0;
};
