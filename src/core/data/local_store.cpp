/*
 * Keeps the library's files on disk and runs the operations that touch them in call order. Each
 * queued call (load, clear, and save or setOwner when the store is not cleared) takes the gate of
 * the operation before it and installs a new gate in m_pending for the next; its coroutine waits
 * on the old gate through GateAwaiter and finishes its own through GateFinisher, even when it
 * throws. Loading reads and decodes library.json on a worker and moves an unreadable one aside,
 * while saving encodes at the call and later replaces the file through a temporary, fsync and
 * rename. Staging uploads, deleting article files and the path helpers run outside the chain.
 */
#include "data/local_store.h"

#include "data/file_system_error.h"
#include "data/json_read_error.h"
#include "data/library_codec.h"
#include "platform/worker.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <cerrno>
#include <chrono>
#include <coroutine>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace localstore_detail {

// One operation of the chain. The next operation waits until it is done; it is resumed from
// the event loop, so a long chain does not nest on the stack.
struct WriteGate {
    // Set once by finish; an operation that starts waiting after that sees it and does not
    // suspend.
    bool done = false;
    // Each gate is handed out as the predecessor of at most one later operation, so one waiting
    // slot suffices.
    std::coroutine_handle<> waiter;

    // The waiter is cleared before resuming, so it resumes once. Resumption is posted with a
    // zero-delay timer on the application object, so it runs from the event loop after finish
    // returns, which needs a running event loop.
    void finish() {
        done = true;
        if (const auto next = std::exchange(waiter, nullptr))
            QTimer::singleShot(0, QCoreApplication::instance(), [next] { next.resume(); });
    }
};

} // namespace localstore_detail

namespace {

using localstore_detail::WriteGate;

// Suspends only when the previous operation is still running, leaving the handle in its gate for
// finish() to resume.
struct GateAwaiter {
    std::shared_ptr<WriteGate> gate;
    bool await_ready() const noexcept { return gate->done; }
    void await_suspend(std::coroutine_handle<> handle) const noexcept { gate->waiter = handle; }
    void await_resume() const noexcept {}
};

// Marks the operation done however it ends (result or error).
struct GateFinisher {
    std::shared_ptr<WriteGate> gate;
    ~GateFinisher() { gate->finish(); }
};

// Large documents are written in pieces so that a failing device reports early.
constexpr qsizetype kDocumentWriteChunk = 1 << 20;

// The bytes the POSIX calls below expect for a Qt path.
QByteArray _nativePath(const QString& path) {
    return QFile::encodeName(path);
}

// errorNumber 0 is passed where the failing call gives no errno.
[[noreturn]] void _storeFail(const char* operation, const QString& path, int errorNumber) {
    throw FileSystemError(QString::fromLatin1(operation), path, errorNumber);
}

// An already finished task, returned when a cleared store skips a save or setOwner, so callers can
// still await it.
QCoro::Task<> _finishedStoreTask() {
    co_return;
}

LocalLibrary _readLibraryDocument(const QString& root) {
    const QString path = root + QStringLiteral("/library.json");
    QFile file(path);
    if (!file.exists())
        return LocalLibrary();
    try {
        if (!file.open(QIODevice::ReadOnly))
            throw JsonReadError(QString(), file.errorString());
        const qint64 size = file.size();
        // Mapped straight from the page cache when the spare bytes the decoder may read still
        // fall inside the file's last page (the rest of that page reads as zeros).
        const long page = ::sysconf(_SC_PAGESIZE);
        const qint64 tail = size % page;
        // With 4096-byte pages, a 10000-byte file has a tail of 1808, and 1808 + 64 fits, so 10064
        // bytes are mapped. An 8192-byte file (tail 0) or a 4090-byte one (4090 + 64 > 4096) would
        // need bytes beyond the file's last page and is read into memory instead.
        if (size > 0 && tail != 0 && tail + kJsonReadPadding <= page) {
            const std::size_t length = std::size_t(size + kJsonReadPadding);
            void* map =
                ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.handle(), 0);
            // A failed map falls through to the read below.
            if (map != MAP_FAILED) {
                // Unmaps when the return leaves this scope, whether decoding returned or threw.
                struct Unmap {
                    void* map;
                    std::size_t length;
                    ~Unmap() { ::munmap(map, length); }
                } unmap{map, length};
                return decodeLibraryDocument(static_cast<const char*>(map), qsizetype(size),
                                             kJsonReadPadding);
            }
        }
        QByteArray text;
        // Spare bytes at the end let the decoder read the buffer without copying it.
        text.reserve(qsizetype(size) + kJsonReadPadding);
        // Resized to exactly size, so the reserved bytes beyond it are the padding the decoder
        // sees.
        text.resize(qsizetype(size));
        qint64 got = 0;
        while (got < size) {
            // A read may return fewer bytes than asked, so it loops; zero or an error means the
            // file shrank or failed.
            const qint64 n = file.read(text.data() + got, size - got);
            if (n <= 0)
                throw JsonReadError(QString(), QStringLiteral("library document cut short"));
            got += n;
        }
        return decodeLibraryDocument(text);
    } catch (const JsonReadError&) {
        // Kept for inspection; the next sync fills the library again from the server.
        file.close();
        // Any JsonReadError, including a file that cannot be opened or is shorter than its size,
        // moves the file aside; POSIX rename replaces an earlier .corrupt file. A failing rename
        // throws FileSystemError out of the load instead of answering an empty library.
        const QString corrupt = path + QStringLiteral(".corrupt");
        if (std::rename(_nativePath(path).constData(), _nativePath(corrupt).constData()) != 0)
            _storeFail("rename", path, errno);
        return LocalLibrary();
    }
}

// Called only from writeAfter, inside the chain, so only one write to library.json.tmp is in
// progress at a time.
void _writeLibraryDocument(FileOps& ops, const QString& root, const QByteArray& text) {
    if (!QDir().mkpath(root))
        _storeFail("create directory", root, errno);
    const QString target = root + QStringLiteral("/library.json");
    const QString temporary = target + QStringLiteral(".tmp");
    const QByteArray targetName = _nativePath(target);
    const QByteArray temporaryName = _nativePath(temporary);

    // O_TRUNC discards a temporary left by an earlier failed write; 0600 limits it to the owning
    // user.
    const int fd =
        ops.open(temporaryName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        _storeFail("open", temporary, errno);
    // Removes the temporary and throws, so it never returns to the loop. closeFile is false once
    // close has been tried, so the descriptor is not closed twice.
    auto abandon = [&](const char* operation, int errorNumber, bool closeFile) {
        if (closeFile)
            ops.close(fd);
        ::unlink(temporaryName.constData());
        _storeFail(operation, temporary, errorNumber);
    };

    const char* data = text.constData();
    qsizetype left = text.size();
    while (left > 0) {
        // At most 1 MiB per call, so a 2.5 MiB document takes at least three calls; a short write
        // continues from where it stopped.
        const ssize_t n = ops.write(fd, data, std::size_t(std::min(left, kDocumentWriteChunk)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            abandon("write", errno, true);
        }
        // A write that stores nothing would repeat forever, so it is reported as EIO.
        if (n == 0)
            abandon("write", EIO, true);
        data += n;
        left -= n;
    }
    // The data must be on the disk before the rename makes it the document.
    if (ops.fsync(fd) != 0)
        abandon("fsync", errno, true);
    if (ops.close(fd) != 0)
        abandon("close", errno, false);
    // Until this rename succeeds, a failure leaves the previous library.json as it was.
    if (ops.rename(temporaryName.constData(), targetName.constData()) != 0)
        abandon("rename", errno, false);

    // And the rename itself must reach the disk.
    const QByteArray rootName = _nativePath(root);
    // From here on a failure throws although library.json already holds the new document.
    const int dirFd = ops.open(rootName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dirFd < 0)
        _storeFail("open", root, errno);
    if (ops.fsync(dirFd) != 0) {
        // errno is saved because close may change it.
        const int error = errno;
        ops.close(dirFd);
        _storeFail("fsync", root, error);
    }
    if (ops.close(dirFd) != 0)
        _storeFail("close", root, errno);
}

// Article folders a download was still filling when the program stopped ("<id>.partial"): no
// download runs before the first load, so whatever is there is left over.
void _removeUnfinishedDownloads(const QString& root) {
    // QDir::Hidden is included so names starting with a dot match too. A folder that cannot be
    // removed is only logged; the load goes on.
    QDir articles(root + QStringLiteral("/articles"));
    const QStringList partial = articles.entryList(
        {QStringLiteral("*.partial")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& name : partial) {
        if (!QDir(articles.filePath(name)).removeRecursively())
            qWarning("library: an unfinished download could not be removed: %s",
                     qPrintable(articles.filePath(name)));
    }
}

} // namespace

// A null fileOps means a default FileOps. The first gate starts done, so the first queued
// operation does not wait.
LocalStore::LocalStore(QString root, std::shared_ptr<FileOps> fileOps)
    : m_root(std::move(root)), m_ops(fileOps ? std::move(fileOps) : std::make_shared<FileOps>()),
      m_pending(std::make_shared<WriteGate>()) {
    m_pending->done = true;
}

LocalStore::~LocalStore() = default;

// Answers the gate of the last queued operation and installs a fresh one, so right after the call
// m_pending is the caller's own gate, which is why the callers pass it as mine.
LocalStore::Gate LocalStore::enqueue() {
    auto mine = std::make_shared<WriteGate>();
    return std::exchange(m_pending, mine);
}

QCoro::Task<LocalLibrary> LocalStore::load() {
    // The cleared state ends at the call, not when the read runs, so saves made after this call
    // write again.
    m_cleared = false;
    Gate previous = enqueue();
    return loadAfter(std::move(previous), m_pending);
}

QCoro::Task<LocalLibrary> LocalStore::loadAfter(Gate previous, Gate mine) {
    // A named awaiter: GCC 12 destroys a temporary awaiter holding a shared_ptr twice.
    GateAwaiter wait{previous};
    co_await wait;
    GateFinisher finisher{mine};
    // Read and decoded on a worker: a large library takes far longer than a frame. The store's
    // other operations wait in the chain meanwhile, so the worker has the files to itself.
    const bool firstLoad = !std::exchange(m_loadedBefore, true);
    // Named: GCC 12 destroys a temporary in a co_await expression twice.
    QCoro::Task<LocalLibrary> reading = onWorker([root = m_root, firstLoad] {
        if (firstLoad)
            _removeUnfinishedDownloads(root);
        return _readLibraryDocument(root);
    });
    co_return co_await std::move(reading);
}

QCoro::Task<> LocalStore::save(const LocalLibrary& library) {
    if (m_cleared)
        return _finishedStoreTask();
    // The last written document's buffer is handed to the encoder to reuse its memory. The text is
    // complete before save returns, so later changes to library are not written.
    QByteArray text = encodeLibraryDocument(library, std::exchange(m_spareBuffer, QByteArray()));
    Gate previous = enqueue();
    return writeAfter(std::move(previous), m_pending, std::move(text));
}

QCoro::Task<> LocalStore::writeAfter(Gate previous, Gate mine, QByteArray text) {
    // A named awaiter: GCC 12 destroys a temporary awaiter holding a shared_ptr twice.
    GateAwaiter wait{previous};
    co_await wait;
    GateFinisher finisher{mine};
    if (m_cleared)
        co_return; // cleared while this write waited its turn
    _writeLibraryDocument(*m_ops, m_root, text);
    // The buffer is kept only when nothing else shares it, so the next encode can write into its
    // memory without detaching.
    if (text.isDetached())
        m_spareBuffer = std::move(text);
}

QCoro::Task<> LocalStore::clear() {
    m_cleared = true;
    // Counted at the call, so work that started earlier sees the change at once, before the
    // removal runs.
    ++m_generation;
    Gate previous = enqueue();
    return clearAfter(std::move(previous), m_pending);
}

QCoro::Task<> LocalStore::clearAfter(Gate previous, Gate mine) {
    // A named awaiter: GCC 12 destroys a temporary awaiter holding a shared_ptr twice.
    GateAwaiter wait{previous};
    co_await wait;
    GateFinisher finisher{mine};
    constexpr int kAttempts = 5;
    // A root that is already gone counts as done. removeTree answers only success or failure, so
    // the final failure carries errno 0.
    for (int attempt = 1;; ++attempt) {
        if (!QFileInfo::exists(m_root) || m_ops->removeTree(m_root))
            co_return;
        if (attempt == kAttempts)
            _storeFail("remove", m_root, 0);
        // The wait yields to the event loop; operations queued behind the clear stay blocked until
        // it ends.
        QTimer wait;
        wait.setTimerType(Qt::PreciseTimer);
        wait.setSingleShot(true);
        wait.start(50ms * attempt);
        co_await wait;
    }
}

// Read outside the chain. Text that is not a JSON object gives an empty object, so both fields are
// empty and no owner is answered.
std::optional<LibraryOwner> LocalStore::owner() const {
    QFile file(ownerFile());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject object = QJsonDocument::fromJson(file.read(64 * 1024)).object();
    LibraryOwner owner{object.value(QStringLiteral("server")).toString(),
                       object.value(QStringLiteral("account_id")).toString()};
    if (owner.server.isEmpty() || owner.accountId.isEmpty())
        return std::nullopt;
    return owner;
}

QCoro::Task<> LocalStore::setOwner(LibraryOwner owner) {
    if (m_cleared)
        return _finishedStoreTask();
    Gate previous = enqueue();
    return ownerAfter(std::move(previous), m_pending, std::move(owner));
}

QCoro::Task<> LocalStore::ownerAfter(Gate previous, Gate mine, LibraryOwner owner) {
    // A named awaiter: GCC 12 destroys a temporary awaiter holding a shared_ptr twice.
    GateAwaiter wait{previous};
    co_await wait;
    GateFinisher finisher{mine};
    if (m_cleared)
        co_return;
    if (!QDir().mkpath(m_root))
        _storeFail("create directory", m_root, errno);
    // QSaveFile writes a temporary and puts it in place of owner.json only on commit, so a failed
    // write leaves the previous owner file.
    QSaveFile file(ownerFile());
    const QJsonObject object{{QStringLiteral("server"), owner.server},
                             {QStringLiteral("account_id"), owner.accountId}};
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(object).toJson(QJsonDocument::Compact)) < 0 || !file.commit())
        _storeFail("write", ownerFile(), 0);
}

// Runs outside the chain. The loop draws a new name while the generated one exists; a millisecond
// clock plus a 32-bit random value makes a repeat unlikely.
QCoro::Task<PendingUpload> LocalStore::stageUpload(QString file, QString filename) {
    const QString dir = uploadsDir();
    if (!QDir().mkpath(dir))
        _storeFail("create directory", dir, errno);
    QString target;
    do {
        target = dir + QLatin1Char('/') + QString::number(QDateTime::currentMSecsSinceEpoch()) +
                 QLatin1Char('-') + QString::number(QRandomGenerator::global()->generate()) +
                 QStringLiteral(".pdf");
    } while (QFileInfo::exists(target));
    QFile source(file);
    if (!source.copy(target))
        throw FileSystemError(QStringLiteral("copy"), file, 0);
    co_return PendingUpload{target, filename, std::nullopt};
}

QCoro::Task<> LocalStore::deleteArticleFiles(QString id) {
    const QString dir = articleDir(id);
    if (QFileInfo::exists(dir) && !QDir(dir).removeRecursively())
        _storeFail("remove", dir, 0);
    co_return;
}

// For "/r/uploads/../library.json" cleanPath gives "/r/library.json", which lacks the prefix;
// "/r/uploads/a/b.pdf" has a '/' after it; "/r/uploads/" cleans to "/r/uploads", shorter than the
// prefix. "/r/uploads/x.pdf" passes. The link check applies to the path itself only.
bool LocalStore::isStagedUpload(const QString& path) const {
    if (path.isEmpty() || path.contains(QChar(0)))
        return false;
    const QFileInfo info(path);
    if (!info.isAbsolute() || info.isSymLink())
        return false;
    const QString clean = QDir::cleanPath(path);
    const QString prefix =
        QDir::cleanPath(QFileInfo(uploadsDir()).absoluteFilePath()) + QLatin1Char('/');
    return clean.startsWith(prefix) && clean.size() > prefix.size() &&
           !clean.mid(prefix.size()).contains(QLatin1Char('/'));
}

// The file is removed only after the check passes.
bool LocalStore::removeStagedUpload(const QString& path) {
    return isStagedUpload(path) && QFile::remove(path);
}

// Plain names never contain '%' while every encoded one does, so an encoded name cannot equal a
// plain one: "a/b" becomes "a%2Fb", "50%" becomes "50%25" and "" becomes "%".
QString LocalStore::pathComponent(const QString& name) {
    const bool plain = !name.isEmpty() && name != QLatin1String(".") &&
                       name != QLatin1String("..") && !name.contains(QLatin1Char('/')) &&
                       !name.contains(QLatin1Char('%')) && !name.contains(QChar(0));
    if (plain)
        return name;
    if (name.isEmpty())
        return QStringLiteral("%");
    QString out;
    for (const QChar c : name) {
        if (c == QLatin1Char('%'))
            out += QStringLiteral("%25");
        else if (c == QLatin1Char('/'))
            out += QStringLiteral("%2F");
        else if (c == QChar(0))
            out += QStringLiteral("%00");
        else
            out += c;
    }
    // The loop leaves dots alone, so names that are exactly "." or ".." are escaped here to stay
    // ordinary entries.
    if (out == QLatin1String("."))
        return QStringLiteral("%2E");
    if (out == QLatin1String(".."))
        return QStringLiteral("%2E%2E");
    return out;
}

QString LocalStore::libraryFile() const {
    return m_root + QStringLiteral("/library.json");
}

QString LocalStore::ownerFile() const {
    return m_root + QStringLiteral("/owner.json");
}

QString LocalStore::uploadsDir() const {
    return m_root + QStringLiteral("/uploads");
}

QString LocalStore::articlesDir() const {
    return m_root + QStringLiteral("/articles");
}

QString LocalStore::articleDir(const QString& id) const {
    return articlesDir() + QLatin1Char('/') + pathComponent(id);
}

// The ".partial" suffix matches the pattern that the first load deletes as leftover.
QString LocalStore::partialArticleDir(const QString& id) const {
    return articleDir(id) + QStringLiteral(".partial");
}

QString LocalStore::contentFile(const QString& id) const {
    return articleDir(id) + QStringLiteral("/content.json");
}

QString LocalStore::translationFile(const QString& id) const {
    return articleDir(id) + QStringLiteral("/translation.json");
}

QString LocalStore::pdfFile(const QString& id) const {
    return articleDir(id) + QStringLiteral("/original.pdf");
}

QString LocalStore::coverFile(const QString& id) const {
    return articleDir(id) + QStringLiteral("/cover.jpg");
}

// The asset name is encoded on its own, so it stays one entry inside "assets".
QString LocalStore::assetFile(const QString& id, const QString& name) const {
    return articleDir(id) + QStringLiteral("/assets/") + pathComponent(name);
}
