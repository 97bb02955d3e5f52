/*
 * Tests LocalStore, which keeps the library document, article folders, staged uploads and an owner
 * file under one root, doing its writes through a replaceable FileOps. ScriptedFileOps wraps the
 * real calls and logs each one. It can fail the n-th call of one kind with a chosen errno, cap the
 * size of each write, and make the first removals fail so that clear must retry. Store operations
 * return awaitables that waitOrThrow resolves, and the tests rely on them landing in call order,
 * with clear, load, save and setOwner interacting through a cleared state. The same binary is also
 * the child process of the kill test, chosen in main by a "--crash-child" argument.
 */
#include "data/file_system_error.h"
#include "data/library_codec.h"
#include "data/local_store.h"
#include "support/library_generator.h"
#include "support/wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <qcoro/qcorotimer.h>

#include <cerrno>
#include <cstring>

using namespace std::chrono_literals;

namespace {

// Real file operations with a log, and a failure on the n-th call of one kind.
class ScriptedFileOps final : public FileOps {
public:
    // One entry per call, the kind plus a detail such as a file name or a write size.
    // savesLandInCallOrder compares it whole.
    QStringList log;
    // Counts per kind, compared with failAt after each increment, so the first call of a kind is
    // number 1.
    QMap<QString, int> calls;
    QString failKind;
    // 0 never matches, because counts start at 1.
    int failAt = 0;
    // Placed in errno on the scripted failure, where the store reads it and
    // FileSystemError::errorNumber reports it.
    int failErrno = EIO;
    qsizetype maxWrite = 0; // > 0: writes accept at most this many bytes
    int removeFailures = 0; // the first removals that fail
    int removeAttempts = 0;

    int open(const char* path, int flags, mode_t mode) override {
        // Logs only the file name, so the log does not depend on the temporary directory's path.
        if (fails("open", QFileInfo(QFile::decodeName(path)).fileName()))
            return -1;
        return FileOps::open(path, flags, mode);
    }
    ssize_t write(int fd, const void* data, size_t size) override {
        if (maxWrite > 0)
            size = std::min(size, size_t(maxWrite));
        // The logged size is the size after capping.
        if (fails("write", QString::number(size)))
            return -1;
        return FileOps::write(fd, data, size);
    }
    int fsync(int fd) override { return fails("fsync", {}) ? -1 : FileOps::fsync(fd); }
    int close(int fd) override {
        // A failing close still releases the descriptor, as on Linux.
        const bool fail = fails("close", {});
        const int result = FileOps::close(fd);
        return fail ? -1 : result;
    }
    int rename(const char* from, const char* to) override {
        // Logs the destination name, so the log reads "rename library.json".
        if (fails("rename", QFileInfo(QFile::decodeName(to)).fileName()))
            return -1;
        return FileOps::rename(from, to);
    }
    // Removals bypass fails(), so failKind never applies to them. Only the first removeFailures
    // attempts fail, and every attempt is counted and logged as "remove".
    bool removeTree(const QString& directory) override {
        ++removeAttempts;
        log.append(QStringLiteral("remove"));
        if (removeAttempts <= removeFailures)
            return false;
        return FileOps::removeTree(directory);
    }

private:
    // Counts and logs the call before deciding. On a scripted failure errno is set just before
    // returning, so the caller sees it as it would a real failure.
    bool fails(const QString& kind, const QString& detail) {
        const int n = ++calls[kind];
        log.append(detail.isEmpty() ? kind : kind + QLatin1Char(' ') + detail);
        if (kind == failKind && n == failAt) {
            errno = failErrno;
            return true;
        }
        return false;
    }
};

// Returns an empty array when the file cannot be opened.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent directories first. The QVERIFY inside a void helper only returns from the
// helper.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

LocalLibrary smallLibrary(quint32 seed) {
    LibraryShape shape;
    shape.articles = 12;
    shape.highlights = 10;
    shape.excerpts = 5;
    return generateLibrary(shape, seed);
}

// The crash test: a library that changes in every article from one version to the next, so
// a document mixing two writes cannot pass for either.
LibraryShape crashShape() {
    LibraryShape shape;
    shape.articles = 800;
    shape.highlights = 800;
    shape.excerpts = 200;
    return shape;
}

// The revision is set to the version, and each article's dirty mark follows (version + index) % 3.
// For example, article 1 is dirty at version 5 (6 % 3 == 0) but not at 6. A loaded revision
// therefore fully determines the expected document.
void makeVersion(LocalLibrary& library, qint64 version) {
    library.annotationsRev = version;
    int index = 0;
    for (const LocalArticlePtr& article : library.articles)
        article->markDirty = (version + index++) % 3 == 0;
}

// Saves forever and never returns. It prints "ready" only once the first save has completed, so
// the parent kills it only after a whole document exists.
int runCrashChild(const QString& root) {
    LocalLibrary library = generateLibrary(crashShape(), 7);
    LocalStore store(root);
    // Starting from the current time in milliseconds keeps every run's versions positive and
    // distinct from earlier runs.
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    for (qint64 version = start;; ++version) {
        makeVersion(library, version);
        waitOrThrow(store.save(library));
        if (version == start) {
            std::fputs("ready\n", stdout);
            std::fflush(stdout);
        }
    }
}

} // namespace

class TestLocalStore : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root;

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        // The root sits two levels below the temporary directory and does not exist yet, so each
        // test starts with nothing on disk.
        m_root = m_dir->filePath(QStringLiteral("support/library"));
    }

    void paths() {
        // The path getters only build strings; this test never touches the disk.
        const LocalStore store(QStringLiteral("/home/u/.local/share/sorvel/library"));
        const QString a = QStringLiteral("/home/u/.local/share/sorvel/library/articles/abc");
        QCOMPARE(store.root(), QStringLiteral("/home/u/.local/share/sorvel/library"));
        QCOMPARE(store.libraryFile(), store.root() + "/library.json");
        QCOMPARE(store.uploadsDir(), store.root() + "/uploads");
        QCOMPARE(store.articleDir("abc"), a);
        QCOMPARE(store.partialArticleDir("abc"), a + ".partial");
        QCOMPARE(store.contentFile("abc"), a + "/content.json");
        QCOMPARE(store.translationFile("abc"), a + "/translation.json");
        QCOMPARE(store.pdfFile("abc"), a + "/original.pdf");
        QCOMPARE(store.coverFile("abc"), a + "/cover.jpg");
        QCOMPARE(store.assetFile("abc", "fig 1.png"), a + "/assets/fig 1.png");
    }

    // Ids and names from the server or a document never leave their directory.
    void unsafeNamesStayInside_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("component");
        // pathComponent percent-encodes '/', '%' and NUL, and also the whole names "." and "..".
        // The empty name becomes "%", while dots inside a name stay. Escaping '%' itself as %25
        // keeps an already encoded name from colliding with a raw one: "%2E%2E" becomes
        // "%252E%252E", not "..".
        QTest::newRow("plain") << "3f2a-77"
                               << "3f2a-77";
        QTest::newRow("dots inside are fine") << "a..b"
                                              << "a..b";
        QTest::newRow("parent") << ".."
                                << "%2E%2E";
        QTest::newRow("self") << "."
                              << "%2E";
        QTest::newRow("empty") << ""
                               << "%";
        QTest::newRow("slashes") << "../../etc"
                                 << "..%2F..%2Fetc";
        QTest::newRow("absolute") << "/etc/passwd"
                                  << "%2Fetc%2Fpasswd";
        QTest::newRow("percent") << "%2E%2E"
                                 << "%252E%252E";
        QTest::newRow("nul") << QString("a") + QChar(0) + "b"
                             << "a%00b";
    }
    void unsafeNamesStayInside() {
        QFETCH(QString, name);
        QFETCH(QString, component);
        QCOMPARE(LocalStore::pathComponent(name), component);
        const LocalStore store("/lib");
        QCOMPARE(store.articleDir(name), "/lib/articles/" + component);
        // Asset names go through the same escaping as article ids.
        QCOMPARE(store.assetFile("a", name), "/lib/articles/a/assets/" + component);
    }

    void stagedUploadsOnlyInsideUploads() {
        LocalStore store(m_root);
        // Stages one real upload, whose path is the only one that may pass.
        const PendingUpload staged = [&] {
            writeFile(m_dir->filePath("picked.pdf"), "%PDF-1.4 one");
            return waitOrThrow(store.stageUpload(m_dir->filePath("picked.pdf"), "picked.pdf"));
        }();
        QVERIFY(store.isStagedUpload(staged.path));
        QVERIFY(!store.isStagedUpload(m_dir->filePath("picked.pdf")));
        // Rejected: a "..", a subfolder, the folder itself with or without a trailing slash, a
        // relative path and the empty string.
        QVERIFY(!store.isStagedUpload(store.uploadsDir() + "/../library.json"));
        QVERIFY(!store.isStagedUpload(store.uploadsDir() + "/sub/x.pdf"));
        QVERIFY(!store.isStagedUpload(store.uploadsDir()));
        QVERIFY(!store.isStagedUpload(store.uploadsDir() + "/"));
        QVERIFY(!store.isStagedUpload("uploads/x.pdf"));
        QVERIFY(!store.isStagedUpload(""));
        // A symlink inside uploads is neither accepted nor removed, and the file outside it stays.
        QVERIFY(QFile::link(m_dir->filePath("picked.pdf"), store.uploadsDir() + "/link.pdf"));
        QVERIFY(!store.isStagedUpload(store.uploadsDir() + "/link.pdf"));
        QVERIFY(!store.removeStagedUpload(store.uploadsDir() + "/link.pdf"));
        QVERIFY(!store.removeStagedUpload(m_dir->filePath("picked.pdf")));
        QVERIFY(QFile::exists(m_dir->filePath("picked.pdf")));
        QVERIFY(store.removeStagedUpload(staged.path));
        QVERIFY(!QFile::exists(staged.path));
    }

    void stageUploadCopies() {
        LocalStore store(m_root);
        const QString source = m_dir->filePath("My Paper.pdf");
        writeFile(source, "%PDF-1.7 content");
        const PendingUpload first = waitOrThrow(store.stageUpload(source, "My Paper.pdf"));
        const PendingUpload second = waitOrThrow(store.stageUpload(source, "My Paper.pdf"));
        // Each staging makes a fresh copy named "<digits>-<digits>.pdf" inside uploads, and keeps
        // the picked name in filename.
        QVERIFY(first.path != second.path);
        for (const PendingUpload& upload : {first, second}) {
            QCOMPARE(QFileInfo(upload.path).absolutePath(), store.uploadsDir());
            QVERIFY(QRegularExpression(R"(^\d+-\d+\.pdf$)")
                        .match(QFileInfo(upload.path).fileName())
                        .hasMatch());
            QCOMPARE(upload.filename, QStringLiteral("My Paper.pdf"));
            QVERIFY(!upload.error);
            QCOMPARE(readAll(upload.path), QByteArray("%PDF-1.7 content"));
        }
        // A missing source throws FileSystemError rather than staging an empty file.
        QVERIFY_THROWS_EXCEPTION(FileSystemError, waitOrThrow(store.stageUpload(
                                                      m_dir->filePath("gone.pdf"), "gone.pdf")));
    }

    void deleteArticleFiles() {
        LocalStore store(m_root);
        writeFile(store.contentFile("a1"), "{}");
        writeFile(store.assetFile("a1", "f.png"), "png");
        writeFile(store.contentFile("a2"), "{}");
        waitOrThrow(store.deleteArticleFiles("a1"));
        QVERIFY(!QFileInfo::exists(store.articleDir("a1")));
        QVERIFY(QFileInfo::exists(store.contentFile("a2")));
        // A missing id, ".." and the empty id all finish without error, and the other article
        // survives them.
        waitOrThrow(store.deleteArticleFiles("missing"));
        waitOrThrow(store.deleteArticleFiles(".."));
        waitOrThrow(store.deleteArticleFiles(""));
        QVERIFY(QFileInfo::exists(store.contentFile("a2")));
    }

    void loadWithoutDocumentIsEmpty() {
        LocalStore store(m_root);
        const LocalLibrary library = waitOrThrow(store.load());
        QVERIFY(library.articles.isEmpty());
        // Loading does not create the root.
        QVERIFY(!QFileInfo::exists(m_root));
    }

    // Downloads a crash left unfinished ("<id>.partial") are removed by the first load of a
    // run, and only folders of that name: finished articles and later downloads stay.
    void firstLoadRemovesUnfinishedDownloads() {
        LocalStore store(m_root);
        waitOrThrow(store.save(smallLibrary(2)));
        writeFile(store.contentFile("done"), "{}");
        writeFile(store.partialArticleDir("cut") + "/content.json", "{");
        writeFile(store.partialArticleDir("cut") + "/assets/fig.png", "x");
        QDir().mkpath(store.partialArticleDir("empty"));
        // A plain file with the .partial suffix is not a download, so it must stay.
        writeFile(store.articlesDir() + "/note.partial", "a file, not a download");
        // smallLibrary makes 12 articles, so the whole document was read.
        QCOMPARE(waitOrThrow(store.load()).articles.size(), 12);
        QVERIFY(!QFileInfo::exists(store.partialArticleDir("cut")));
        QVERIFY(!QFileInfo::exists(store.partialArticleDir("empty")));
        QVERIFY(QFileInfo::exists(store.contentFile("done")));
        QVERIFY(QFileInfo::exists(store.articlesDir() + "/note.partial"));

        // A download under way when the library is loaded again (a new sign-in) is its own.
        QDir().mkpath(store.partialArticleDir("running"));
        (void)waitOrThrow(store.load());
        QVERIFY(QFileInfo::exists(store.partialArticleDir("running")));
    }

    // The library's owner is kept beside it, written after the operations queued before it
    // (so after a clear, in the new root), and gone with a clear.
    void ownerKeptBesideTheLibrary() {
        auto ops = std::make_shared<ScriptedFileOps>();
        // The first removal fails, so clear waits and retries while load and setOwner queue behind
        // it.
        ops->removeFailures = 1;
        LocalStore store(m_root, ops);
        QVERIFY(!store.owner());
        const LibraryOwner a{"http://s", "acc-a"};
        waitOrThrow(store.setOwner(a));
        QVERIFY(store.owner() == a);
        auto cleared = store.clear(); // busy once: the owner waits for its retry
        auto loaded = store.load();
        const LibraryOwner b{"http://s", "acc-b"};
        auto owned = store.setOwner(b);
        waitOrThrow(std::move(cleared));
        (void)waitOrThrow(std::move(loaded));
        waitOrThrow(std::move(owned));
        // b was written after the clear finished and the load ended the cleared state, so it sits
        // in the recreated root.
        QVERIFY(store.owner() == b);
        waitOrThrow(store.clear());
        QVERIFY(!store.owner());
        // After a clear with no load since, setOwner writes nothing and the root stays absent.
        waitOrThrow(store.setOwner(a)); // cleared: nothing is written
        QVERIFY(!QFileInfo::exists(m_root));
        // An owner file without the account field is not taken as an owner.
        writeFile(store.ownerFile(), "{\"server\":\"http://s\"}");
        QVERIFY(!store.owner());
    }

    void saveThenLoadIsIdentical() {
        LocalStore store(m_root);
        const LocalLibrary library = smallLibrary(5);
        waitOrThrow(store.save(library));
        const QByteArray written = readAll(store.libraryFile());
        QCOMPARE(written, encodeLibraryDocument(library));
        // No temporary file is left behind, and the document is readable by neither group nor
        // others.
        QVERIFY(!QFileInfo::exists(store.libraryFile() + ".tmp"));
        QCOMPARE(QFileInfo(store.libraryFile()).permissions() &
                     (QFile::ReadOther | QFile::ReadGroup),
                 QFileDevice::Permissions());

        LocalStore again(m_root);
        const LocalLibrary loaded = waitOrThrow(again.load());
        QCOMPARE(loaded.articles.keys(), library.articles.keys());
        // A second store re-saving what it loaded must write the same bytes.
        waitOrThrow(again.save(loaded));
        QCOMPARE(readAll(store.libraryFile()), written);
    }

    // Each save writes over the memory of the previous document: a shorter document after a
    // longer one must not keep the longer one's tail.
    void successiveSavesOfDifferentSizes() {
        LocalStore store(m_root);
        LibraryShape big;
        big.articles = 60;
        LibraryShape small;
        small.articles = 1;
        small.highlights = small.excerpts = 0;
        // Big, small, empty, then big again, so each size follows both a larger and a smaller one.
        for (const LocalLibrary& library : {generateLibrary(big, 1), generateLibrary(small, 2),
                                            LocalLibrary(), generateLibrary(big, 3)}) {
            waitOrThrow(store.save(library));
            QCOMPARE(readAll(store.libraryFile()), encodeLibraryDocument(library));
        }
    }

    void unreadableDocumentIsMovedAside_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("null") << QByteArray("null");
        QTest::newRow("list") << QByteArray("[]");
        // The first 500 bytes of a valid document.
        QTest::newRow("truncated") << encodeLibraryDocument(smallLibrary(1)).left(500);
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe garbage", 11);
        // This is well-formed JSON with a status the reader does not accept.
        QTest::newRow("unknown article status")
            << QByteArray(R"({"articles":[{"meta":{"id":"a","filename":"f","status":"deleted",)"
                          R"("created_at":1}}]})");
        QTest::newRow("wrong type deep inside") << QByteArray(R"({"works":[{"id":1}]})");
    }
    void unreadableDocumentIsMovedAside() {
        QFETCH(QByteArray, content);
        LocalStore store(m_root);
        // An older ".corrupt" file must be replaced by the newly unreadable document.
        writeFile(store.libraryFile() + ".corrupt", "older corrupt document");
        writeFile(store.libraryFile(), content);
        const LocalLibrary library = waitOrThrow(store.load());
        QVERIFY(library.articles.isEmpty());
        QVERIFY(library.works.isEmpty());
        QVERIFY(!QFileInfo::exists(store.libraryFile()));
        QCOMPARE(readAll(store.libraryFile() + ".corrupt"), content);
    }

    void savesLandInCallOrder() {
        auto ops = std::make_shared<ScriptedFileOps>();
        LocalStore store(m_root, ops);
        const LocalLibrary first = smallLibrary(1);
        const LocalLibrary second = smallLibrary(2);
        const QByteArray firstText = encodeLibraryDocument(first);
        const QByteArray secondText = encodeLibraryDocument(second);
        QVERIFY(firstText.size() != secondText.size());
        auto a = store.save(first);
        // b is awaited before a, yet the log shows a's whole sequence first.
        auto b = store.save(second);
        waitOrThrow(std::move(b));
        waitOrThrow(std::move(a));
        QCOMPARE(readAll(store.libraryFile()), secondText);
        // One uncapped save: it writes the temporary file, syncs and closes it, renames it over
        // library.json, then opens, syncs and closes the root directory "library" so the rename
        // itself reaches the disk.
        const QStringList one = {"open library.json.tmp",
                                 "write " + QString::number(firstText.size()),
                                 "fsync",
                                 "close",
                                 "rename library.json",
                                 "open library",
                                 "fsync",
                                 "close"};
        QStringList two = one;
        two[1] = "write " + QString::number(secondText.size());
        // The two sequences appear back to back, never interleaved.
        QCOMPARE(ops->log, one + two);
    }

    // The document written is the library at the moment of the call, even when the write
    // itself waits behind a clear that is still retrying.
    void saveEncodesAtCallTime() {
        auto ops = std::make_shared<ScriptedFileOps>();
        ops->removeFailures = 1;
        LocalStore store(m_root, ops);
        waitOrThrow(store.save(smallLibrary(1)));
        auto cleared = store.clear();
        auto loaded = store.load(); // ends the cleared state, waits for the clear
        LocalLibrary library = smallLibrary(2);
        const QByteArray atCall = encodeLibraryDocument(library);
        auto saved = store.save(library);
        // No temporary file exists yet, because the write waits behind the clear even though the
        // document was encoded at the call.
        QVERIFY(!QFileInfo::exists(store.libraryFile() + ".tmp"));
        // Changing the library after the call must not change what gets written.
        library.annotationsRev += 1000;
        library.articles.clear();
        waitOrThrow(std::move(cleared));
        QVERIFY(waitOrThrow(std::move(loaded)).articles.isEmpty()); // read after the clear
        waitOrThrow(std::move(saved));
        QCOMPARE(readAll(store.libraryFile()), atCall);
        // One failed removal and one successful one.
        QCOMPARE(ops->removeAttempts, 2);
    }

    void saveAfterClearWritesNothing() {
        LocalStore store(m_root);
        waitOrThrow(store.save(smallLibrary(1)));
        waitOrThrow(store.clear());
        QVERIFY(store.isCleared());
        QVERIFY(!QFileInfo::exists(m_root));
        // While cleared, a save is dropped and the root stays absent. The load below ends the
        // cleared state.
        waitOrThrow(store.save(smallLibrary(2)));
        QVERIFY(!QFileInfo::exists(m_root));
        (void)waitOrThrow(store.load());
        QVERIFY(!store.isCleared());
        waitOrThrow(store.save(smallLibrary(3)));
        QCOMPARE(readAll(store.libraryFile()), encodeLibraryDocument(smallLibrary(3)));
    }

    // A save queued before a clear but reached after it writes nothing.
    void saveQueuedBeforeClearWritesNothing() {
        auto ops = std::make_shared<ScriptedFileOps>();
        ops->removeFailures = 1;
        LocalStore store(m_root, ops);
        waitOrThrow(store.save(smallLibrary(1)));
        auto firstClear = store.clear(); // busy: its first removal fails
        auto load = store.load();
        // The load has already ended the cleared state when save is called, yet the save reaches
        // the disk only after secondClear is queued.
        auto save = store.save(smallLibrary(2)); // not cleared at the call
        auto secondClear = store.clear();
        waitOrThrow(std::move(firstClear));
        (void)waitOrThrow(std::move(load));
        waitOrThrow(std::move(save));
        waitOrThrow(std::move(secondClear));
        QVERIFY(!QFileInfo::exists(m_root));
        // The only allowed opening of the temporary file is the first save's, before the first
        // removal. Nothing may be written after the clear began.
        QVERIFY(!ops->log.contains("open library.json.tmp") ||
                ops->log.lastIndexOf("open library.json.tmp") < ops->log.indexOf("remove"));
    }

    void clearRetriesWithGrowingWaits_data() {
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<int>("minimumMs");
        // minimumMs is the least total waiting before the attempt that ends the clear: at least
        // 150 ms for two failures and at least 500 ms for four. After five failed attempts the
        // clear gives up.
        QTest::newRow("first attempt") << 0 << true << 0;
        QTest::newRow("third attempt") << 2 << true << 150;
        QTest::newRow("fifth attempt") << 4 << true << 500;
        QTest::newRow("gives up after five") << 5 << false << 500;
    }
    void clearRetriesWithGrowingWaits() {
        QFETCH(int, failures);
        QFETCH(bool, succeeds);
        QFETCH(int, minimumMs);
        auto ops = std::make_shared<ScriptedFileOps>();
        ops->removeFailures = failures;
        LocalStore store(m_root, ops);
        waitOrThrow(store.save(smallLibrary(1)));
        QElapsedTimer timer;
        timer.start();
        bool failed = false;
        try {
            waitOrThrow(store.clear());
        } catch (const FileSystemError&) {
            failed = true;
        }
        QCOMPARE(failed, !succeeds);
        QVERIFY(timer.elapsed() >= minimumMs);
        QVERIFY(timer.elapsed() < minimumMs + 2000);
        // Stops at five attempts even when more would fail.
        QCOMPARE(ops->removeAttempts, std::min(failures + 1, 5));
        // The root remains only when the clear gave up.
        QCOMPARE(QFileInfo::exists(m_root), !succeeds);
        // Later operations still run after a failed clear.
        (void)waitOrThrow(store.load());
        waitOrThrow(store.save(smallLibrary(2)));
        QCOMPARE(readAll(store.libraryFile()), encodeLibraryDocument(smallLibrary(2)));
    }

    void clearOfMissingRootSucceeds() {
        auto ops = std::make_shared<ScriptedFileOps>();
        LocalStore store(m_root, ops);
        waitOrThrow(store.clear());
        // A root that does not exist needs no removal, so none is attempted.
        QCOMPARE(ops->removeAttempts, 0);
    }

    // Every failing call of one save, with two kinds of error: the save reports it, the
    // previous document stays readable, and the next save works.
    void failuresOfEachCall_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("afterRename");
        // With writes limited to a quarter of the document, one save makes these calls:
        // open tmp, 4-5 writes, fsync file, close file, rename, open dir, fsync dir, close dir.
        const struct {
            const char* kind;
            int count;
            int renamedFrom; // calls from this number on come after the rename
        } kinds[] = {
            {"open", 2, 2}, {"write", 4, 99}, {"fsync", 2, 2}, {"close", 2, 2}, {"rename", 1, 99}};
        for (const auto& k : kinds) {
            for (int n = 1; n <= k.count; ++n) {
                for (int error : {EIO, ENOSPC}) {
                    QTest::addRow("%s #%d %s", k.kind, n, error == EIO ? "EIO" : "ENOSPC")
                        << QString(k.kind) << n << error << (n >= k.renamedFrom);
                }
            }
        }
    }
    void failuresOfEachCall() {
        QFETCH(QString, kind);
        QFETCH(int, n);
        QFETCH(int, error);
        QFETCH(bool, afterRename);
        auto ops = std::make_shared<ScriptedFileOps>();
        LocalStore store(m_root, ops);
        const LocalLibrary before = smallLibrary(1);
        const LocalLibrary after = smallLibrary(2);
        waitOrThrow(store.save(before));
        const QByteArray beforeText = readAll(store.libraryFile());
        const QByteArray afterText = encodeLibraryDocument(after);

        // Reset so call numbers count this save only, after the uncapped first save.
        ops->calls.clear();
        ops->maxWrite = afterText.size() / 4;
        ops->failKind = kind;
        ops->failAt = n;
        ops->failErrno = error;
        try {
            waitOrThrow(store.save(after));
            QFAIL("the failure was not reported");
        } catch (const FileSystemError& e) {
            QCOMPARE(e.errorNumber(), error);
        }
        const QByteArray onDisk = readAll(store.libraryFile());
        if (afterRename)
            QVERIFY(onDisk == afterText);
        else
            QCOMPARE(onDisk, beforeText);
        // A failed save removes its temporary file.
        QVERIFY(!QFileInfo::exists(store.libraryFile() + ".tmp"));
        LocalStore reader(m_root);
        // A fresh store must read whatever is on disk as it is, without moving it aside.
        QCOMPARE(encodeLibraryDocument(waitOrThrow(reader.load())), onDisk);

        ops->failKind.clear();
        waitOrThrow(store.save(after));
        QCOMPARE(readAll(store.libraryFile()), afterText);
    }

    void shortWritesStillWriteEverything() {
        auto ops = std::make_shared<ScriptedFileOps>();
        // A 777-byte cap must still write the whole document, in more than 10 writes.
        ops->maxWrite = 777;
        LocalStore store(m_root, ops);
        const LocalLibrary library = smallLibrary(9);
        waitOrThrow(store.save(library));
        QCOMPARE(readAll(store.libraryFile()), encodeLibraryDocument(library));
        QVERIFY(ops->calls.value("write") > 10);
    }

    void failedSaveDoesNotStopTheChain() {
        auto ops = std::make_shared<ScriptedFileOps>();
        ops->failKind = "fsync";
        ops->failAt = 1;
        LocalStore store(m_root, ops);
        // The failing save is never awaited, and the next save still runs and lands.
        auto failing = store.save(smallLibrary(1)); // nobody waits for it
        waitOrThrow(store.save(smallLibrary(2)));
        QCOMPARE(readAll(store.libraryFile()), encodeLibraryDocument(smallLibrary(2)));
    }

    // A process saving in a loop is killed at random moments; the document is always one of
    // the versions it wrote. SORVEL_CRASH_KILLS sets how many kills (default 20).
    void survivesKillsDuringSaves() {
        const int kills = qEnvironmentVariableIsSet("SORVEL_CRASH_KILLS")
                              ? qEnvironmentVariableIntValue("SORVEL_CRASH_KILLS")
                              : 20;
        LocalLibrary expected = generateLibrary(crashShape(), 7);
        // Seeded from the global generator, so the kill timings differ from run to run.
        QRandomGenerator rng(QRandomGenerator::global()->generate());
        QSet<qint64> seen;
        for (int kill = 0; kill < kills; ++kill) {
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(), {"--crash-child", m_root});
            QVERIFY(child.waitForStarted());
            // Waits up to 30 s for "ready", the sign that the first save completed.
            QVERIFY2(child.waitForReadyRead(30000), "the child never saved");
            // Kills 0 to 59 ms later, at a random point in a save. On Unix, QProcess::kill sends
            // SIGKILL, so the child gets no chance to finish a write.
            QThread::msleep(rng.bounded(60));
            child.kill();
            QVERIFY(child.waitForFinished());
            // CrashExit confirms that the kill ended the child, rather than the child exiting by
            // itself.
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);

            LocalStore store(m_root);
            const LocalLibrary loaded = waitOrThrow(store.load());
            // Loading moves an unreadable document aside, so a ".corrupt" file would mean a torn
            // write.
            QVERIFY2(!QFileInfo::exists(store.libraryFile() + ".corrupt"),
                     "the document could not be read after a kill");
            QVERIFY(loaded.annotationsRev > 0);
            // Rebuilds the expected library from the loaded revision. Byte equality then proves
            // the document is exactly that version and not a mix of two.
            makeVersion(expected, loaded.annotationsRev);
            QVERIFY2(encodeLibraryDocument(loaded) == encodeLibraryDocument(expected),
                     "the document is not one of the versions written");
            // Distinct versions are only reported, not checked.
            seen.insert(loaded.annotationsRev);
        }
        qInfo("%d kills, %lld different versions found on disk", kills,
              static_cast<long long>(seen.size()));
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The child mode is checked before QTest sees the arguments, so the child never runs the
    // tests.
    if (argc == 3 && std::strcmp(argv[1], "--crash-child") == 0)
        return runCrashChild(QString::fromLocal8Bit(argv[2]));
    TestLocalStore test;
    // Lets QTest locate test data relative to this source file.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_local_store.moc"
