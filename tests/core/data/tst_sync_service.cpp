/*
 * Runs SyncService against a server and checks what each sync pass leaves behind. Each test builds
 * a SyncRig, sets up its LocalLibrary, may script refusals or request hooks on the tap, runs one
 * or more passes, and then checks the outcome, the library in memory and on disk, the store's
 * files and the requests the tap recorded. Most rigs take an account from a pool that initTestCase
 * seeds on a real server started once. Each pool is at least as large as the number of rigs that
 * take from it. Tests needing answers the real server cannot give use the in-process fake. Hooks
 * run while a request is being served, and they use LibraryTap::onClientThread to change
 * client-side state mid-request; that is how edits, deletions and sign-outs racing a pass are
 * produced.
 */
#include "data/api_client.h"
#include "data/file_ops.h"
#include "data/library_codec.h"
#include "data/local_store.h"
#include "data/sync_service.h"
#include "support/await.h"
#include "support/fake_library_server.h"
#include "support/seeded_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

// Status follows convertedAt: ready when it is set, queued when it is nullopt. The filename is
// always the id plus ".pdf", and createdAt is fixed at 1000.
Article syncTestArticle(const QString& id, std::optional<qint64> convertedAt = 100,
                        std::optional<qint64> coverAt = std::nullopt) {
    Article article;
    article.id = id;
    article.filename = id + QStringLiteral(".pdf");
    article.status = convertedAt ? ArticleStatus::ready : ArticleStatus::queued;
    article.createdAt = 1000;
    article.convertedAt = convertedAt;
    article.coverAt = coverAt;
    return article;
}

// Content whose blocks name the given pictures (and one paragraph marking the version).
QJsonObject syncTestContent(const QString& version, const QStringList& images) {
    QJsonArray blocks;
    QJsonObject paragraph;
    paragraph.insert(QStringLiteral("type"), QStringLiteral("paragraph"));
    paragraph.insert(QStringLiteral("text"), version);
    // The version paragraph must stay the first block, because contentVersion reads the text of
    // blocks[0].
    blocks.append(paragraph);
    for (const QString& image : images) {
        QJsonObject figure;
        figure.insert(QStringLiteral("type"), QStringLiteral("figure"));
        figure.insert(QStringLiteral("image"), image);
        blocks.append(figure);
    }
    QJsonObject content;
    content.insert(QStringLiteral("blocks"), blocks);
    return content;
}

// A file that cannot be opened reads as empty bytes, so it compares unequal to any expected
// content instead of aborting the test.
QByteArray syncTestRead(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Highlight syncTestHighlight(const QString& id, const QString& articleId, const QString& text,
                            qint64 updatedAt = 10) {
    Highlight highlight;
    highlight.id = id;
    highlight.articleId = articleId;
    highlight.anchor = Anchor{0, 0, 0, 4};
    highlight.text = text;
    highlight.updatedAt = updatedAt;
    return highlight;
}

Progress syncTestProgress(double percent, qint64 updatedAt) {
    Progress progress;
    progress.blockIndex = 1;
    progress.charOffset = 2;
    progress.percent = percent;
    progress.updatedAt = updatedAt;
    return progress;
}

ReadingMark syncTestMark(ReadingState state, qint64 updatedAt) {
    ReadingMark mark;
    mark.state = state;
    mark.updatedAt = updatedAt;
    return mark;
}

// Counts the library documents the store writes (one rename each).
class SyncCountingOps : public FileOps {
public:
    int rename(const char* from, const char* to) override {
        ++documents;
        return FileOps::rename(from, to);
    }
    int documents = 0;
};

// The seeded accounts of the real server.
const QString kEmpty = QStringLiteral("empty");
// "a1" and "a2", queued.
const QString kQueued = QStringLiteral("queued");
// "a1" (picture "f.png", cover at 5) and "a2" (cover at 5), converted at 100 (syncPublished()).
const QString kPublished = QStringLiteral("published");
// "a1" with the picture "f.png" and no cover, converted at 100.
const QString kPicture = QStringLiteral("picture");
// Nine annotation revisions, the last one "h1" (text "server", at 30), changed or deleted.
const QString kPullChanged = QStringLiteral("pull-changed");
const QString kPullDeleted = QStringLiteral("pull-deleted");
// "dup", queued, whose PDF has the bytes of a staged "two.pdf".
const QString kDuplicate = QStringLiteral("duplicate");
// "a0" to "a9", each with the pictures "p1.png" to "p3.png" and a cover at 5, converted at 100.
const QString kTenPublished = QStringLiteral("ten-published");
// Seeding and downloadsSideBySide share this count, so the checks cover exactly the names "a0" to
// "a9" that were seeded.
constexpr int kTenArticles = 10;

// An article on the server (listed newest first by "createdAt") with content ("v<convertedAt>"),
// pictures, PDF and cover.
void syncPublish(ServerSeed::Account& account, const QString& name, qint64 convertedAt,
                 const QStringList& images, std::optional<qint64> coverAt, qint64 createdAt) {
    SeedFiles files;
    files.content = syncTestContent(QStringLiteral("v%1").arg(convertedAt), images);
    // Picture bytes carry the conversion time, for example "png:f.png100", and the cover carries
    // its own time ("jpeg5"); a test can then tell from the bytes which version landed on disk.
    for (const QString& image : images)
        files.assets.insert(image, "png:" + image.toUtf8() + QByteArray::number(convertedAt));
    files.pdf = "%PDF-1.4 " + name.toUtf8();
    if (coverAt)
        files.cover = "jpeg" + QByteArray::number(*coverAt);
    QJsonObject record = syncTestArticle(name, convertedAt, coverAt).toJson();
    // created_at overrides the value from toJson(), so the caller controls list order: 1000 is
    // listed before 999.
    record.insert(QStringLiteral("created_at"), createdAt);
    account.article(record, files);
}

// A store and a library with the pass's change notifications counted, syncing with a seeded
// account of the real server through a tap that records and shapes the traffic; or, for what
// the real server cannot answer, with the fake server. Article names ("a1") stand for the
// account's ids (id()).
struct SyncRig {
    // Declared before store, whose root is built from dir.path(), because members are initialised
    // in declaration order.
    QTemporaryDir dir;
    std::optional<ServerSeed::Account> account;
    std::shared_ptr<ApiClient> observer; // the real server as another client sees it
    std::unique_ptr<LibraryTap> tap;
    // Bound to *tap in both constructors, so it must stay declared after tap; fake() casts it and
    // is valid only for a rig built with the default constructor.
    LibraryTap& server;
    LocalStore store{dir.path() + QStringLiteral("/library")};
    std::shared_ptr<ApiClient> api;
    std::unique_ptr<SyncService> service;
    // Shared with every pass through sync(); tests edit it between passes and inside hooks.
    std::shared_ptr<LocalLibrary> library = std::make_shared<LocalLibrary>();
    int changes = 0;

    // The fake server accepts any token, so "tok" is enough.
    SyncRig() : tap(std::make_unique<FakeLibraryServer>()), server(*tap) {
        start(QStringLiteral("tok"));
    }
    // account is declared before observer and tap, so account->email is ready when the observer
    // client is made. All traffic from the rig goes through the tap in front of the real server's
    // address, which is what lets tests script refusals on real responses.
    SyncRig(SeededServer& real, const QString& pool)
        : account(real.take(pool)), observer(real.client(account->email)),
          tap(std::make_unique<LibraryTap>(real.baseUrl())), server(*tap) {
        start(real.signIn(account->email).accessToken);
    }
    // The service keeps the client and a pointer to store. store is declared before service, so it
    // is destroyed after the service that points at it.
    void start(const QString& token) {
        api = server.client(token);
        service = std::make_unique<SyncService>(api, &store);
    }

    FakeLibraryServer& fake() { return static_cast<FakeLibraryServer&>(server); }
    // On the real server an article name maps to its account's generated id; on the fake server
    // the name is the id.
    QString id(const QString& name) const { return account ? account->id(name) : name; }
    // A request path with the article names in it turned into ids.
    std::string path(const std::string& path) const {
        QStringList parts = QString::fromStdString(path).split(QLatin1Char('/'));
        for (QString& part : parts) {
            // Only "a1", "a2" and "dup" are rewritten, so "/articles/a1/progress" becomes
            // "/articles/<id of a1>/progress". Other names such as "a0" to "a9" pass through
            // unchanged, which is why downloadsSideBySide calls id() itself.
            if (part == QLatin1String("a1") || part == QLatin1String("a2") ||
                part == QLatin1String("dup"))
                part = id(part);
        }
        return parts.join(QLatin1Char('/')).toStdString();
    }
    SyncOutcome pass() {
        // One sync, waited on until it finishes; every change notification during it adds one to
        // changes.
        return await(service->sync(library, [this] { ++changes; }));
    }
    // Null when the library has no such article; tests rely on that with `!rig.article(...)`.
    LocalArticlePtr article(const QString& name) { return library->articles.value(id(name)); }
    // Puts an article on the fake server with content, pictures and PDF.
    void publish(const QString& id, qint64 convertedAt, const QStringList& images = {},
                 std::optional<qint64> coverAt = std::nullopt) {
        fake().putArticle(syncTestArticle(id, convertedAt, coverAt));
        fake().setContent(id, syncTestContent(QStringLiteral("v%1").arg(convertedAt), images));
        // Produces the same bytes as syncPublish, so fake-server and real-server tests can expect
        // the same file contents.
        for (const QString& image : images)
            fake().setFile("/articles/" + id.toStdString() + "/assets/" + image.toStdString(),
                           "png:" + image.toUtf8() + QByteArray::number(convertedAt));
        fake().setFile("/articles/" + id.toStdString() + "/pdf", "%PDF-1.4 " + id.toUtf8());
        if (coverAt)
            fake().setFile("/articles/" + id.toStdString() + "/cover",
                           "jpeg" + QByteArray::number(*coverAt));
    }
    // Returns an empty string when the content file is missing or malformed, because the QJson
    // accessors fall back to defaults.
    QString contentVersion(const QString& id) {
        const auto json = QJsonDocument::fromJson(syncTestRead(store.contentFile(id))).object();
        return json.value(QStringLiteral("blocks"))
            .toArray()
            .at(0)
            .toObject()
            .value(QStringLiteral("text"))
            .toString();
    }
    // The source file is written inside dir but outside the store, so a test can tell the staged
    // path apart from the source.
    PendingUpload stage(const QString& name) {
        const QString source = dir.filePath(name);
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write the test file");
        file.write("%PDF-1.4 " + name.toUtf8()); // the same name, the same bytes
        file.close();
        PendingUpload upload = await(store.stageUpload(source, name));
        // Passes read pending uploads from the library, so the staged record is added there; tests
        // edit this list to change what the next pass sends.
        library->uploads.append(upload);
        return upload;
    }
    // A second store on the same root loads from disk, so the result shows what was persisted
    // rather than what is in memory.
    LocalLibrary reloaded() {
        LocalStore other(store.root());
        return await(other.load());
    }
};

} // namespace

class TestSyncService : public QObject {
    Q_OBJECT

    std::unique_ptr<SeededServer> m_real;

private Q_SLOTS:
    // Each pool's callback seeds one account's data, and the count sets how many such accounts
    // exist. The seed is moved into SeededServer, which starts the server once for the whole
    // suite.
    void initTestCase() {
        ServerSeed seed;
        seed.pool(kEmpty, 20, [](ServerSeed::Account&) {});
        seed.pool(kQueued, 12, [](ServerSeed::Account& account) {
            account.article(syncTestArticle(QStringLiteral("a1"), std::nullopt).toJson());
            QJsonObject second = syncTestArticle(QStringLiteral("a2"), std::nullopt).toJson();
            // 999 is below a1's 1000, so a2 is listed after a1.
            second.insert(QStringLiteral("created_at"), 999); // listed after "a1"
            account.article(second);
        });
        seed.pool(kPublished, 10, [](ServerSeed::Account& account) {
            syncPublish(account, QStringLiteral("a1"), 100, {QStringLiteral("f.png")}, 5, 1000);
            syncPublish(account, QStringLiteral("a2"), 100, {}, 5, 999);
        });
        seed.pool(kPicture, 3, [](ServerSeed::Account& account) {
            syncPublish(account, QStringLiteral("a1"), 100, {QStringLiteral("f.png")}, std::nullopt,
                        1000);
        });
        // One callback builds both pull pools. Eight works take revisions 1 to 8 and h1 takes
        // revision 9, which is why pull expects annotationsRev to end at 9; only the deleted flag
        // on h1 differs between the two pools.
        for (const bool deleted : {false, true}) {
            seed.pool(
                deleted ? kPullDeleted : kPullChanged, 3, [deleted](ServerSeed::Account& account) {
                    for (int i = 1; i <= 8; ++i) {
                        account.annotation(
                            QStringLiteral("work"),
                            QJsonObject{{QStringLiteral("id"), QStringLiteral("w%1").arg(i)},
                                        {QStringLiteral("name"), QStringLiteral("Work")},
                                        {QStringLiteral("updated_at"), 1}});
                    }
                    QJsonObject h1 = syncTestHighlight(QStringLiteral("h1"), QStringLiteral("a1"),
                                                       QStringLiteral("server"), 30)
                                         .toJson();
                    h1.insert(QStringLiteral("deleted"), deleted);
                    account.annotation(QStringLiteral("highlight"), h1);
                });
        }
        seed.pool(kDuplicate, 2, [](ServerSeed::Account& account) {
            SeedFiles files;
            files.pdf = "%PDF-1.4 two.pdf";
            account.article(syncTestArticle(QStringLiteral("dup"), std::nullopt).toJson(), files);
        });
        // createdAt falls from 1000 to 991, so "a0" is listed first and "a9" last.
        seed.pool(kTenPublished, 1, [](ServerSeed::Account& account) {
            for (int i = 0; i < kTenArticles; ++i)
                syncPublish(
                    account, QStringLiteral("a%1").arg(i), 100,
                    {QStringLiteral("p1.png"), QStringLiteral("p2.png"), QStringLiteral("p3.png")},
                    5, 1000 - i);
        });
        m_real = std::make_unique<SeededServer>(std::move(seed));
        // If the server does not start, its log becomes the failure message.
        QVERIFY2(m_real->start(), qPrintable(m_real->log()));
    }
    // Stops the real server before the test object is destroyed.
    void cleanupTestCase() { m_real.reset(); }

    // Uploads

    void uploadRefusals_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("failure"); // empty: stays pending and is sent again
        QTest::newRow("413 marks the upload failed with the server's detail")
            << 413 << "file_too_large"
            << "file_too_large";
        // 400 and 413 are final refusals: the upload is marked failed and is not sent again.
        QTest::newRow("400 marks the upload failed") << 400 << "invalid_pdf"
                                                     << "invalid_pdf";
        // With no detail from the server, the error is built from the status code.
        QTest::newRow("400 without a detail gets the client's code") << 400 << ""
                                                                     << "server_error_400";
        // 500 and 422 leave the upload pending with no error, and the next pass sends it again.
        QTest::newRow("500 leaves it pending") << 500 << "boom"
                                               << "";
        QTest::newRow("422 leaves it pending") << 422 << "quota"
                                               << "";
    }
    void uploadRefusals() {
        QFETCH(int, status);
        QFETCH(QString, detail);
        QFETCH(QString, failure);
        SyncRig rig(*m_real, kEmpty);
        const PendingUpload upload = rig.stage(QStringLiteral("paper.pdf"));
        // The tap answers the upload POST with the given status and detail instead of forwarding
        // it.
        rig.server.fail("POST", "/articles", status, detail.toStdString());

        QCOMPARE(rig.pass(), SyncOutcome::ok);
        QCOMPARE(rig.library->uploads.size(), 1);
        const PendingUpload after = rig.library->uploads.at(0);
        QCOMPARE(after.path, upload.path);
        QCOMPARE(after.error.value_or(QString()), failure);
        QVERIFY(QFile::exists(upload.path)); // the user dismisses a failed upload
        // Both the error and the pending state are persisted, not only kept in memory.
        QCOMPARE(rig.reloaded().uploads, rig.library->uploads);

        QCOMPARE(rig.pass(), SyncOutcome::ok);
        // Two POSTs when the upload stayed pending; one when it was marked failed, which shows a
        // failed upload is never retried.
        QCOMPARE(rig.server.count("POST", "/articles"), failure.isEmpty() ? 2 : 1);
    }

    void vanishedOrForeignStagedFile_data() {
        QTest::addColumn<bool>("outsideStore");
        QTest::newRow("staged copy deleted") << false;
        QTest::newRow("record pointing outside the uploads directory") << true;
    }
    void vanishedOrForeignStagedFile() {
        QFETCH(bool, outsideStore);
        SyncRig rig(*m_real, kEmpty);
        PendingUpload upload = rig.stage(QStringLiteral("paper.pdf"));
        if (outsideStore) {
            // A readable file, but not one the library staged: never sent.
            upload.path = rig.dir.filePath(QStringLiteral("paper.pdf"));
            // stage() already appended the original record, so the library entry is overwritten
            // with the redirected path.
            rig.library->uploads[0] = upload;
        } else {
            QVERIFY(QFile::remove(upload.path));
        }
        QCOMPARE(rig.pass(), SyncOutcome::ok);
        QCOMPARE(rig.library->uploads.at(0).error,
                 std::optional<QString>(QStringLiteral("arquivo importado sumiu do aparelho")));
        QCOMPARE(rig.server.count("POST", "/articles"), 0);
        // A file outside the store is not deleted even though its record ends in an error.
        QVERIFY(!outsideStore || QFile::exists(upload.path));
    }

    void uploadBecomesArticle() {
        SyncRig rig(*m_real, kDuplicate);
        const PendingUpload first = rig.stage(QStringLiteral("one.pdf"));
        const PendingUpload second = rig.stage(QStringLiteral("two.pdf"));
        // The second upload is a duplicate of an article the library already has.
        auto existing = std::make_shared<LocalArticle>();
        existing->meta = syncTestArticle(rig.id("dup"), std::nullopt);
        existing->progress = std::make_shared<const Progress>(syncTestProgress(0.5, 7));
        existing->progressDirty = true;
        rig.library->articles.insert(existing->meta.id, existing);
        // Refusing the known article's progress push keeps its dirty flag set no matter what the
        // pass sends, so the checks below show that matching the duplicate did not replace or
        // reset that article.
        rig.server.fail("PUT", rig.path("/articles/dup/progress"), 500);

        QCOMPARE(rig.pass(), SyncOutcome::ok);
        QVERIFY(rig.library->uploads.isEmpty());
        // Both staged copies are deleted once the server has answered, whether the file became a
        // new article or matched a known one.
        QVERIFY(!QFile::exists(first.path));
        QVERIFY(!QFile::exists(second.path));
        // The first became a new article (its id is the server's), the second was known.
        QCOMPARE(rig.library->articles.size(), 2);
        QStringList filenames;
        for (const LocalArticlePtr& article : std::as_const(rig.library->articles))
            filenames << article->meta.filename;
        QVERIFY2(filenames.contains(QStringLiteral("one.pdf")), qPrintable(filenames.join(',')));
        QCOMPARE(rig.article(QStringLiteral("dup")), existing); // left untouched
        QVERIFY(existing->progressDirty);
        // At least one notification for each upload that was resolved.
        QVERIFY(rig.changes >= 2);
    }

    void fatalErrorsStopThePass_data() {
        QTest::addColumn<bool>("offline");
        QTest::addColumn<int>("outcome");
        QTest::newRow("no connection") << true << int(SyncOutcome::offline);
        QTest::newRow("session refused") << false << int(SyncOutcome::unauthorized);
    }
    void fatalErrorsStopThePass() {
        QFETCH(bool, offline);
        QFETCH(int, outcome);
        SyncRig rig(*m_real, kEmpty);
        const PendingUpload upload = rig.stage(QStringLiteral("paper.pdf"));
        auto local = std::make_shared<LocalArticle>();
        local->meta = syncTestArticle(rig.id("a1"));
        local->progress = std::make_shared<const Progress>(syncTestProgress(0.2, 5));
        local->progressDirty = true;
        rig.library->articles.insert(rig.id("a1"), local);
        // Stopping the tap makes the connection fail, which maps to offline; a 401 on the upload
        // maps to unauthorized. Either way the pass stops before the article's progress is sent.
        if (offline)
            rig.server.stop();
        else
            rig.server.fail("POST", "/articles", 401);

        QCOMPARE(int(rig.pass()), outcome);
        QCOMPARE(rig.library->uploads, QList<PendingUpload>{upload}); // still pending
        QVERIFY(local->progressDirty);
        if (!offline)
            QCOMPARE(int(rig.server.requests(1).size()), 1); // nothing after the upload
    }

    // Progress and marks

    void editWhileItsRequestIsOnItsWay_data() {
        QTest::addColumn<bool>("mark");
        QTest::newRow("progress saved again") << false;
        QTest::newRow("reading state set again") << true;
    }
    void editWhileItsRequestIsOnItsWay() {
        QFETCH(bool, mark);
        SyncRig rig(*m_real, kQueued);
        auto local = std::make_shared<LocalArticle>();
        local->meta = syncTestArticle(rig.id("a1"), std::nullopt);
        local->progress = std::make_shared<const Progress>(syncTestProgress(0.2, 5));
        local->mark = std::make_shared<const ReadingMark>(syncTestMark(ReadingState::want, 5));
        (mark ? local->markDirty : local->progressDirty) = true;
        rig.library->articles.insert(rig.id("a1"), local);
        const std::string path = rig.path(mark ? "/articles/a1/state" : "/articles/a1/progress");
        // Atomic because the hook runs on the server's side while the test thread waits in pass();
        // exchange() makes sure the edit happens on the first matching PUT only.
        std::atomic<bool> edited = false;
        rig.server.setHook([&](const std::string& method, const std::string& seen) {
            if (method != "PUT" || seen != path || edited.exchange(true))
                return;
            // The edit runs on the client thread and sets updatedAt to 9 after the request
            // carrying updatedAt 5 is already on its way.
            LibraryTap::onClientThread([&] {
                if (mark)
                    local->mark =
                        std::make_shared<const ReadingMark>(syncTestMark(ReadingState::read, 9));
                else
                    local->progress = std::make_shared<const Progress>(syncTestProgress(0.6, 9));
            });
        });
        const auto newer = [&]() -> qint64 {
            return mark ? local->mark->updatedAt : local->progress->updatedAt;
        };

        QCOMPARE(rig.pass(), SyncOutcome::ok);
        QCOMPARE(newer(), qint64(9));                            // the newer local value is kept…
        QVERIFY(mark ? local->markDirty : local->progressDirty); // …and stays to be sent
        QCOMPARE(rig.server.putBodies(path).size(), 1);

        // The second pass sends the kept value (updatedAt 9) and clears the dirty flag, because
        // nothing changed while that request was out.
        QCOMPARE(rig.pass(), SyncOutcome::ok);
        QVERIFY(!(mark ? local->markDirty : local->progressDirty));
        const auto bodies = rig.server.putBodies(path);
        QCOMPARE(bodies.size(), 2);
        QCOMPARE(bodies.at(1).value(QStringLiteral("updated_at")).toInteger(), 9);
        QCOMPARE(newer(), qint64(9));
        QCOMPARE(rig.reloaded().articles.value(rig.id("a1"))->progressDirty, false);
    }

    void refusedProgressStaysDirty() {
        SyncRig rig(*m_real, kQueued);
        auto local = std::make_shared<LocalArticle>();
        local->meta = syncTestArticle(rig.id("a1"), std::nullopt);
        local->progress = std::make_shared<const Progress>(syncTestProgress(0.2, 5));
        local->progressDirty = true;
        rig.library->articles.insert(rig.id("a1"), local);
        // A 422 on progress is not fatal: the value stays dirty for a later pass and the pass goes
        // on.
        rig.server.fail("PUT", rig.path("/articles/a1/progress"), 422, "bad_progress");
        QCOMPARE(rig.pass(), SyncOutcome::ok);
        QVERIFY(local->progressDirty);
        QCOMPARE(rig.server.count("GET", "/articles"), 1); // the mirror still ran
    }

    // Annotations

    void workBeforeItsExcerpt_data() {
        QTest::addColumn<bool>("workRefused");
        QTest::newRow("work refused with 422: the excerpt waits") << true;
        QTest::newRow("work accepted: the excerpt follows in the same pass") << false;
    }
    void workBeforeItsExcerpt() {
        QFETCH(bool, workRefused);
        SyncRig rig(*m_real, kEmpty);
        Work work;
        work.id = QStringLiteral("w1");
        work.name = QStringLiteral("Thesis");
        work.updatedAt = 3;
        Excerpt excerpt;
        excerpt.id = QStringLiteral("e1");
        excerpt.workId = QStringLiteral("w1");
        excerpt.articleId = QStringLiteral("a1");
        excerpt.text = QStringLiteral("quoted");
        excerpt.updatedAt = 4;
        rig.library->works.insert(work.id, work);
        rig.library->excerpts.insert(excerpt.id, excerpt);
        // The excerpt became dirty first; the work still goes first.
        rig.library->dirtyAnnotations.insert(excerpt.key());
        rig.library->dirtyAnnotations.insert(work.key());
        // "/annotations/work/" also covers "/annotations/work/w1"; scripted failures, counts and
        // putBodies match paths by their start.
        if (workRefused)
            rig.server.fail("PUT", "/annotations/work/", 422, "invalid_work");

        QCOMPARE(rig.pass(), SyncOutcome::ok);
        const auto puts = rig.server.putBodies("/annotations/");
        if (workRefused) {
            QCOMPARE(puts.size(), 1);
            QCOMPARE(rig.server.count("PUT", "/annotations/excerpt/"), 0);
            // The excerpt is held back while its work is refused, and the dirty set keeps its
            // insertion order, excerpt first.
            QCOMPARE(rig.library->dirtyAnnotations.values(),
                     QStringList({excerpt.key(), work.key()}));
        } else {
            QCOMPARE(puts.size(), 2);
            // Sent work first, excerpt second, even though the excerpt was marked dirty first.
            QCOMPARE(puts.at(0).value(QStringLiteral("id")).toString(), QStringLiteral("w1"));
            QCOMPARE(puts.at(1).value(QStringLiteral("id")).toString(), QStringLiteral("e1"));
            QVERIFY(rig.library->dirtyAnnotations.isEmpty());
        }
    }

    void annotationEditedWhileSent() {
        SyncRig rig(*m_real, kEmpty);
        rig.library->highlights.insert(
            QStringLiteral("h1"),
            syncTestHighlight(QStringLiteral("h1"), QStringLiteral("a1"), QStringLiteral("old")));
        // Dirty keys have the form "<kind>:<id>", as key() builds for works and excerpts.
        rig.library->dirtyAnnotations.insert(QStringLiteral("highlight:h1"));
        std::atomic<bool> edited = false;
        rig.server.setHook([&](const std::string& method, const std::string& path) {
            if (method != "PUT" || path != "/annotations/highlight/h1" || edited.exchange(true))
                return;
            // The replacement has updatedAt 11, newer than the 10 being sent, so the pass must
            // keep it and leave the key dirty.
            LibraryTap::onClientThread([&] {
                rig.library->highlights.insert(QStringLiteral("h1"),
                                               syncTestHighlight(QStringLiteral("h1"),
                                                                 QStringLiteral("a1"),
                                                                 QStringLiteral("new"), 11));
            });
        });
        QCOMPARE(rig.pass(), SyncOutcome::ok);
        QCOMPARE(rig.library->highlights.value(QStringLiteral("h1")).text, QStringLiteral("new"));
        QVERIFY(rig.library->dirtyAnnotations.contains(QStringLiteral("highlight:h1")));

        QCOMPARE(rig.pass(), SyncOutcome::ok);
        QVERIFY(rig.library->dirtyAnnotations.isEmpty());
        const auto puts = rig.server.putBodies("/annotations/highlight/h1");
        QCOMPARE(puts.size(), 2);
        QCOMPARE(puts.at(1).value(QStringLiteral("text")).toString(), QStringLiteral("new"));
    }

    void dirtyKeyWithoutRecordIsDropped() {
        SyncRig rig(*m_real, kEmpty);
        // Neither key has a matching record, so both are dropped without any PUT.
        rig.library->dirtyAnnotations.insert(QStringLiteral("highlight:gone"));
        rig.library->dirtyAnnotations.insert(QStringLiteral("note:n1"));
        QCOMPARE(rig.pass(), SyncOutcome::ok);
        QVERIFY(rig.library->dirtyAnnotations.isEmpty());
        QCOMPARE(rig.server.count("PUT", "/annotations"), 0);
    }

    void pull_data() {
        QTest::addColumn<bool>("locallyDirty");
        QTest::addColumn<bool>("deletedOnServer");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<bool>("stillDirty");
        QTest::newRow("a deletion on the server beats a local edit")
            << true << true << "server" << true << false;
        QTest::newRow("a change on the server waits behind a local edit")
            << true << false << "local" << false << true;
        QTest::newRow("a change on the server is adopted when nothing changed here")
            << false << false << "server" << false << false;
    }
    void pull() {
        QFETCH(bool, locallyDirty);
        QFETCH(bool, deletedOnServer);
        QFETCH(QString, text);
        QFETCH(bool, deleted);
        QFETCH(bool, stillDirty);
        // Revision 9 on the server changed "h1"; revisions 5 to 8 other records.
        SyncRig rig(*m_real, deletedOnServer ? kPullDeleted : kPullChanged);
        // Starting from revision 4 makes the pass ask for changes since 4 and receive revisions 5
        // to 9.
        rig.library->annotationsRev = 4;
        rig.library->highlights.insert(QStringLiteral("h1"),
                                       syncTestHighlight(QStringLiteral("h1"), QStringLiteral("a1"),
                                                         QStringLiteral("local"), 20));
        // A local edit makes the key dirty, and failing every annotation PUT keeps it dirty while
        // the pull runs, so the pull has to decide between the two versions.
        if (locallyDirty) {
            rig.library->dirtyAnnotations.insert(QStringLiteral("highlight:h1"));
            rig.server.fail("PUT", "/annotations/", 500); // the push does not get through
        }

        QCOMPARE(rig.pass(), SyncOutcome::ok);
        const Highlight after = rig.library->highlights.value(QStringLiteral("h1"));
        QCOMPARE(after.text, text);
        QCOMPARE(after.deleted, deleted);
        QCOMPARE(rig.library->dirtyAnnotations.contains(QStringLiteral("highlight:h1")),
                 stillDirty);
        // The revision advances to 9 in every row, including the one where the server's change is
        // deferred.
        QCOMPARE(rig.library->annotationsRev, qint64(9));
        QVERIFY(rig.server.scripted().count("GET", "/annotations?since=4") == 1);
        QCOMPARE(rig.reloaded().annotationsRev, qint64(9));
    }

    void refusedPullStillMirrors() {
        SyncRig rig(*m_real, kQueued);
        rig.library->annotationsRev = 4;
        // A 503 on the pull is not fatal: the revision stays at 4 and the article list is still
        // mirrored.
        rig.server.fail("GET", "/annotations", 503);
        QCOMPARE(rig.pass(), SyncOutcome::ok);
        QCOMPARE(rig.library->annotationsRev, qint64(4));
        QVERIFY(rig.article(QStringLiteral("a1")));
    }

    // Mirror

    void refusedArticleList_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("outcome");
        QTest::newRow("500 stops the pass as offline") << 500 << int(SyncOutcome::offline);
        QTest::newRow("401 stops it as unauthorized") << 401 << int(SyncOutcome::unauthorized);
    }
    void refusedArticleList() {
        QFETCH(int, status);
        QFETCH(int, outcome);
        SyncRig rig(*m_real, kEmpty);
        rig.server.fail("GET", "/articles", status);
        // A refused article list ends the pass, 500 as offline and 401 as unauthorized, with no
        // change notifications.
        QCOMPARE(int(rig.pass()), outcome);
        QCOMPARE(rig.changes, 0);
    }

    void deletedHereNotBroughtBack() {
        SyncRig rig(*m_real, kQueued);
        // The pass must not bring a1 back from the list while this run has deleted it locally.
        rig.library->deletedThisRun.insert(rig.id("a1"));
        QCOMPARE(rig.pass(), SyncOutcome::ok);
        QVERIFY(!rig.article(QStringLiteral("a1")));
        QVERIFY(rig.article(QStringLiteral("a2")));
        QVERIFY(rig.library->deletedThisRun.contains(rig.id("a1")));

        await(rig.observer->deleteArticle(rig.id("a1"))); // the deletion reached the server
        // Once the server stops listing a1, its entry in deletedThisRun is dropped and the article
        // stays gone.
        QCOMPARE(rig.pass(), SyncOutcome::ok);
        QVERIFY(rig.library->deletedThisRun.isEmpty());
        QVERIFY(!rig.article(QStringLiteral("a1")));
    }

    void deletedOnServer() {
        SyncRig rig(*m_real, kPublished);
        const QString a1 = rig.id("a1");
        const QString a2 = rig.id("a2");
        QCOMPARE(rig.pass(), SyncOutcome::ok);
        QVERIFY(QFile::exists(rig.store.contentFile(a1)));
        rig.library->highlights.insert(
            QStringLiteral("h1"), syncTestHighlight(QStringLiteral("h1"), a1, QStringLiteral("x")));
        rig.library->highlights.insert(
            QStringLiteral("h2"), syncTestHighlight(QStringLiteral("h2"), a2, QStringLiteral("y")));
        Excerpt excerpt;
        excerpt.id = QStringLiteral("e1");
        excerpt.workId = QStringLiteral("w1");
        excerpt.articleId = a1;
        rig.library->excerpts.insert(excerpt.id, excerpt);
        Collection collection;
        collection.id = QStringLiteral("c1");
        collection.articleIds = {a1};
        rig.library->collections.insert(collection.id, collection);

        // Only highlights on the deleted article are removed. Excerpts and collections that name
        // it keep their references.
        await(rig.observer->deleteArticle(a1));
        QCOMPARE(rig.pass(), SyncOutcome::ok);
        QVERIFY(!rig.article(QStringLiteral("a1")));
        QVERIFY(!QFileInfo::exists(rig.store.articleDir(a1)));
        QVERIFY(!rig.library->highlights.contains(QStringLiteral("h1")));
        QVERIFY(rig.library->highlights.contains(QStringLiteral("h2")));
        QVERIFY(rig.library->excerpts.contains(QStringLiteral("e1")));
        QCOMPARE(rig.library->collections.value(QStringLiteral("c1")).articleIds, QStringList{a1});
        QVERIFY(!rig.reloaded().articles.contains(a1));
    }

    void newestProgressAndMarkKept_data() {
        QTest::addColumn<qint64>("localAt"); // 0: none locally
        QTest::addColumn<bool>("dirty");
        QTest::addColumn<qint64>("serverAt");
        QTest::addColumn<qint64>("expectedAt");
        QTest::newRow("none here: the server's") << qint64(0) << false << qint64(5) << qint64(5);
        QTest::newRow("older here: the server's") << qint64(3) << false << qint64(5) << qint64(5);
        // The server's value is taken only when it is strictly newer and the local value is not
        // dirty; equal times keep the local value.
        QTest::newRow("newer here: kept") << qint64(8) << false << qint64(5) << qint64(8);
        QTest::newRow("same time: kept") << qint64(5) << false << qint64(5) << qint64(5);
        QTest::newRow("older but not sent yet: kept")
            << qint64(3) << true << qint64(5) << qint64(3);
    }
    void newestProgressAndMarkKept() {
        QFETCH(qint64, localAt);
        QFETCH(bool, dirty);
        QFETCH(qint64, serverAt);
        QFETCH(qint64, expectedAt);
        SyncRig rig(*m_real, kQueued);
        const QString a1 = rig.id("a1");
        await(rig.observer->putProgress(a1, syncTestProgress(0.9, serverAt)));
        await(rig.observer->putReadingState(a1, syncTestMark(ReadingState::read, serverAt)));
        auto local = std::make_shared<LocalArticle>();
        local->meta = syncTestArticle(a1, std::nullopt);
        // localAt 0 means no local progress or mark, so that row expects the server's values to be
        // created.
        if (localAt) {
            local->progress = std::make_shared<const Progress>(syncTestProgress(0.1, localAt));
            local->mark =
                std::make_shared<const ReadingMark>(syncTestMark(ReadingState::want, localAt));
        }
        local->progressDirty = local->markDirty = dirty;
        rig.library->articles.insert(a1, local);
        // Dirty values are refused so that they are still dirty when the mirror runs.
        rig.server.fail("PUT", rig.path("/articles/a1/"), 500);

        QCOMPARE(rig.pass(), SyncOutcome::ok);
        QCOMPARE(local->progress->updatedAt, expectedAt);
        QCOMPARE(local->mark->updatedAt, expectedAt);
        // "read" is expected only where the server's value replaced a different local one. Row
        // "none here": 5 == 5 and 0 != 5 gives read. Row "same time": 5 == 5 but 5 == 5 locally
        // gives want.
        QCOMPARE(local->mark->state, expectedAt == serverAt && localAt != serverAt
                                         ? ReadingState::read
                                         : ReadingState::want);
    }

    // Downloads

    void downloadsEverything() {
        SyncRig rig;
        rig.publish(QStringLiteral("a1"), 100, {QStringLiteral("fig 1.png")}, 5);
        // Repeats a name and adds names with directory parts, a parent reference, ".." and an
        // empty name, to test which pictures are requested.
        QJsonObject content = syncTestContent(
            QStringLiteral("v100"),
            {QStringLiteral("fig 1.png"), QStringLiteral("fig 1.png"), QStringLiteral("dir/x.png"),
             QStringLiteral("../up.png"), QStringLiteral(".."), QString()});
        rig.fake().setContent(QStringLiteral("a1"), content);

        // Of the six picture entries, only "fig 1.png" is fetched, and only once; the rest are
        // never requested.
        QCOMPARE(rig.pass(), SyncOutcome::ok);
        const LocalArticlePtr article = rig.article(QStringLiteral("a1"));
        QCOMPARE(article->downloadedConvertedAt, std::optional<qint64>(100));
        QCOMPARE(article->downloadedCoverAt, std::optional<qint64>(5));
        // The content is stored exactly as served, unsafe names included; only the downloads are
        // filtered.
        QCOMPARE(QJsonDocument::fromJson(syncTestRead(rig.store.contentFile("a1"))).object(),
                 content);
        QCOMPARE(syncTestRead(rig.store.assetFile("a1", "fig 1.png")), "png:fig 1.png100");
        QCOMPARE(QDir(rig.store.articleDir("a1") + "/assets")
                     .entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList{"fig 1.png"});
        QCOMPARE(syncTestRead(rig.store.pdfFile("a1")), "%PDF-1.4 a1");
        QCOMPARE(syncTestRead(rig.store.coverFile("a1")), "jpeg5");
        QVERIFY(!QFileInfo::exists(rig.store.partialArticleDir("a1")));
        // Names with directory parts are never asked for; a name is asked for once.
        QCOMPARE(rig.server.count("GET", "/articles/a1/assets/"), 1);
        const auto reloaded = rig.reloaded();
        QCOMPARE(reloaded.articles.value("a1")->downloadedConvertedAt, std::optional<qint64>(100));
        QVERIFY(rig.changes >= 2);
    }

    void contentStoredAsSent() {
        SyncRig rig(*m_real, kPicture);
        const QString a1 = rig.id("a1");
        // Spacing, key order and number forms as the server wrote them.
        const std::string text =
            "{ \"blocks\": [ {\"type\": \"paragraph\", \"text\": \"v100\"} ],\n"
            "  \"a\": 1.50 }";
        // The raw body keeps the spacing, the key order and "1.50". Re-encoding it through
        // QJsonDocument would write 1.5, so the byte comparison shows the file is written as
        // received.
        rig.server.answerRaw("GET", rig.path("/articles/a1/content"), text);
        QCOMPARE(rig.pass(), SyncOutcome::ok);
        QCOMPARE(syncTestRead(rig.store.contentFile(a1)), QByteArray::fromStdString(text));
        QCOMPARE(rig.contentVersion(a1), QStringLiteral("v100"));
    }

    void downloadsSideBySide() {
        SyncRig rig(*m_real, kTenPublished);
        constexpr int kArticles = kTenArticles;
        // Every file is held a little on the server, so the requests overlap if they can.
        std::mutex lock;
        int inFlight = 0;
        int most = 0;
        // Runs on server threads, several at a time, for every request under "/articles/"; the
        // mutex guards inFlight and most.
        rig.server.setHook([&](const std::string&, const std::string& path) {
            if (path.rfind("/articles/", 0) != 0)
                return;
            {
                const std::lock_guard hold(lock);
                most = std::max(most, ++inFlight);
            }
            // Holding each request for 20 ms makes concurrent requests overlap, so most can show
            // it.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const std::lock_guard hold(lock);
            --inFlight;
        });
        // Counts renames of the library document written by a separate store under "counted", so
        // none of rig.store's files mix in.
        auto ops = std::make_shared<SyncCountingOps>();
        LocalStore store(rig.dir.path() + QStringLiteral("/counted"), ops);
        SyncService service(rig.api, &store);
        // Whatever a notification reports as downloaded is in the library document already.
        QStringList unsavedAtNotice;
        // At every notification, reads the library document from disk and records any article
        // whose download markers differ from those in memory.
        const auto onChange = [&] {
            QFile file(store.libraryFile());
            if (!file.open(QIODevice::ReadOnly)) {
                unsavedAtNotice << QStringLiteral("no document");
                return;
            }
            const LocalLibrary saved = decodeLibraryDocument(file.readAll());
            for (const LocalArticlePtr& article : std::as_const(rig.library->articles)) {
                const LocalArticlePtr* onDisk = saved.articles.find(article->meta.id);
                if (!onDisk || (*onDisk)->downloadedConvertedAt != article->downloadedConvertedAt ||
                    (*onDisk)->downloadedCoverAt != article->downloadedCoverAt)
                    unsavedAtNotice << article->meta.id;
            }
        };
        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(await(service.sync(rig.library, onChange)), SyncOutcome::ok);
        // Elapsed time sets the document bound below: a 1000 ms pass allows 3 + 1000 / 250 = 7
        // documents.
        const qint64 passMs = elapsed.elapsed();

        for (int i = 0; i < kArticles; ++i) {
            const QString name = QStringLiteral("a%1").arg(i);
            const QString id = rig.id(name);
            const LocalArticlePtr article = rig.article(name);
            QCOMPARE(article->downloadedConvertedAt, std::optional<qint64>(100));
            QCOMPARE(article->downloadedCoverAt, std::optional<qint64>(5));
            QCOMPARE(syncTestRead(store.assetFile(id, QStringLiteral("p3.png"))), "png:p3.png100");
            QCOMPARE(syncTestRead(store.pdfFile(id)), "%PDF-1.4 " + name.toUtf8());
            QVERIFY(!QFileInfo::exists(store.partialArticleDir(id)));
        }
        // At least two requests at once shows downloads run side by side; at most six bounds how
        // many run together.
        QVERIFY2(most >= 2, "the files came one after another");
        QVERIFY2(most <= 6, qPrintable(QStringLiteral("%1 requests at once").arg(most)));
        QVERIFY2(unsavedAtNotice.isEmpty(), qPrintable(unsavedAtNotice.join(',')));
        // The mirror's document, then finished downloads together: at most one document per
        // quarter of a second after the first, and one at the end.
        QVERIFY2(
            ops->documents <= 3 + passMs / 250,
            qPrintable(QStringLiteral("%1 documents in %2 ms").arg(ops->documents).arg(passMs)));
        // Reloads from disk to show every article's download marker was persisted, not just
        // notified.
        LocalStore other(store.root());
        const LocalLibrary reloaded = await(other.load());
        for (int i = 0; i < kArticles; ++i)
            QCOMPARE(reloaded.articles.value(rig.id(QStringLiteral("a%1").arg(i)))
                         ->downloadedConvertedAt,
                     std::optional<qint64>(100));
    }

    void deletedOnServerWhileDownloading() {
        SyncRig rig(*m_real, kPublished);
        const QString a1 = rig.id("a1");
        const QString a2 = rig.id("a2");
        const std::string picture = rig.path("/articles/a1/assets/");
        const std::string article = rig.path("/articles/a1");
        const QUrl upstream = m_real->baseUrl();
        const std::string bearer = "Bearer " + rig.api->token().toStdString();
        std::atomic<bool> deleted = false;
        std::atomic<int> status = 0;
        // The article goes on the server while its picture is on its way.
        rig.server.setHook([&](const std::string&, const std::string& path) {
            // Only the first picture request of a1 triggers the deletion.
            if (path.rfind(picture, 0) != 0 || deleted.exchange(true))
                return;
            // The request goes straight to the real server with the rig's token, not through the
            // tap, so the deletion is not recorded or shaped.
            httplib::Client server(upstream.host().toStdString(), upstream.port());
            const auto answer = server.Delete(article, {{"Authorization", bearer}});
            // -1 stands for a request that got no answer at all.
            status = answer ? answer->status : -1;
        });
        QCOMPARE(rig.pass(), SyncOutcome::ok);
        QVERIFY(deleted);
        QVERIFY2(status >= 200 && status < 300, qPrintable(QString::number(status)));
        // a1 is still listed in this pass but counts as not downloaded, and no content or partial
        // directory is left; a2 is unaffected.
        QCOMPARE(rig.article(QStringLiteral("a1"))->downloadedConvertedAt, std::nullopt);
        QVERIFY(!QFileInfo::exists(rig.store.partialArticleDir(a1)));
        QVERIFY(!QFileInfo::exists(rig.store.contentFile(a1)));
        QCOMPARE(rig.article(QStringLiteral("a2"))->downloadedConvertedAt,
                 std::optional<qint64>(100));
        QVERIFY(QFile::exists(rig.store.contentFile(a2)));

        // The next pass no longer sees a1 on the server and removes it with its directory.
        QCOMPARE(rig.pass(), SyncOutcome::ok);
        QVERIFY(!rig.article(QStringLiteral("a1")));
        QVERIFY(!QFileInfo::exists(rig.store.articleDir(a1)));
        QVERIFY(QFile::exists(rig.store.contentFile(a2)));
    }

    void failedPictureKeepsPreviousVersion() {
        SyncRig rig;
        rig.publish(QStringLiteral("a1"), 100, {QStringLiteral("old.png")}, 5);
        QCOMPARE(rig.pass(), SyncOutcome::ok);
        rig.publish(QStringLiteral("a1"), 200, {QStringLiteral("new.png")}, 5);
        // A single missing picture discards the whole 200 version, so the v100 content and its
        // picture stay.
        rig.server.fail("GET", "/articles/a1/assets/new.png", 404, "asset_not_found");

        QCOMPARE(rig.pass(), SyncOutcome::ok);
        QCOMPARE(rig.contentVersion("a1"), QStringLiteral("v100"));
        QVERIFY(QFile::exists(rig.store.assetFile("a1", "old.png")));
        QVERIFY(QFile::exists(rig.store.coverFile("a1")));
        QVERIFY(!QFileInfo::exists(rig.store.partialArticleDir("a1")));
        QCOMPARE(rig.article("a1")->downloadedConvertedAt, std::optional<qint64>(100));

        // With the refusal lifted, version 200 replaces 100 completely, and pictures only the old
        // version had are removed.
        rig.server.clearFailures();
        QCOMPARE(rig.pass(), SyncOutcome::ok);
        QCOMPARE(rig.contentVersion("a1"), QStringLiteral("v200"));
        QVERIFY(QFile::exists(rig.store.assetFile("a1", "new.png")));
        QVERIFY(!QFile::exists(rig.store.assetFile("a1", "old.png")));
        QCOMPARE(syncTestRead(rig.store.coverFile("a1")), "jpeg5"); // carried over
        QCOMPARE(rig.article("a1")->downloadedConvertedAt, std::optional<qint64>(200));
        QCOMPARE(rig.server.count("GET", "/articles/a1/pdf"), 1);   // carried over
        QCOMPARE(rig.server.count("GET", "/articles/a1/cover"), 1); // not fetched again
    }

    void openInReader_data() {
        QTest::addColumn<bool>("downloadedBefore");
        QTest::newRow("a newer conversion waits until the reader closes") << true;
        QTest::newRow("an article never downloaded is fetched while open") << false;
    }
    void openInReader() {
        QFETCH(bool, downloadedBefore);
        SyncRig rig;
        // With a prior download the article stays at version 100 while open; without one it is
        // fetched at 200 even though it is open.
        if (downloadedBefore) {
            rig.publish(QStringLiteral("a1"), 100);
            QCOMPARE(rig.pass(), SyncOutcome::ok);
        } else {
            // Queued with no conversion, so the first pass lists the article without downloading
            // anything.
            rig.fake().putArticle(syncTestArticle(QStringLiteral("a1"), std::nullopt));
            QCOMPARE(rig.pass(), SyncOutcome::ok);
        }
        rig.library->openInReader.insert(QStringLiteral("a1"));
        rig.publish(QStringLiteral("a1"), 200);
        QCOMPARE(rig.pass(), SyncOutcome::ok);
        QCOMPARE(rig.article("a1")->downloadedConvertedAt,
                 std::optional<qint64>(downloadedBefore ? 100 : 200));
        QCOMPARE(rig.contentVersion("a1"),
                 downloadedBefore ? QStringLiteral("v100") : QStringLiteral("v200"));

        rig.library->openInReader.remove(QStringLiteral("a1"));
        QCOMPARE(rig.pass(), SyncOutcome::ok);
        QCOMPARE(rig.contentVersion("a1"), QStringLiteral("v200"));
    }

    void translationComesAndGoes() {
        SyncRig rig;
        rig.publish(QStringLiteral("a1"), 100);
        Article article = *rig.fake().article("a1");
        article.translation.status = QStringLiteral("ready");
        article.translation.translatedAt = 7;
        rig.fake().putArticle(article);
        // The translation is fetched only because status is "ready" and translatedAt is set.
        rig.fake().setFile("/articles/a1/translation", "{\"blocks\":[]}");

        QCOMPARE(rig.pass(), SyncOutcome::ok);
        QCOMPARE(syncTestRead(rig.store.translationFile("a1")), "{\"blocks\":[]}");
        QCOMPARE(rig.article("a1")->downloadedTranslatedAt, std::optional<qint64>(7));
        // translatedAt is unchanged at 7, so the second pass does not fetch the translation again.
        QCOMPARE(rig.pass(), SyncOutcome::ok);
        QCOMPARE(rig.server.count("GET", "/articles/a1/translation"), 1);

        // Back to queued with no translatedAt, so the stored translation must be deleted and its
        // marker cleared.
        article.translation.status = QStringLiteral("queued");
        article.translation.translatedAt.reset();
        rig.fake().putArticle(article);
        const int before = rig.changes;
        QCOMPARE(rig.pass(), SyncOutcome::ok);
        QVERIFY(!QFile::exists(rig.store.translationFile("a1")));
        QCOMPARE(rig.article("a1")->downloadedTranslatedAt, std::nullopt);
        // At least two notifications in that pass, and the cleared marker reaches disk as well.
        QVERIFY(rig.changes >= before + 2);
        QCOMPARE(rig.reloaded().articles.value("a1")->downloadedTranslatedAt, std::nullopt);
    }

    void signOutDuringDownload_data() {
        QTest::addColumn<QString>("during");
        QTest::newRow("cover") << "/articles/a1/cover";
        QTest::newRow("content") << "/articles/a1/content";
        QTest::newRow("picture") << "/articles/a1/assets/";
        QTest::newRow("pdf") << "/articles/a1/pdf";
    }
    void signOutDuringDownload() {
        QFETCH(QString, during);
        SyncRig rig(*m_real, kPublished);
        const std::string prefix = rig.path(during.toStdString());
        std::atomic<bool> signedOut = false;
        rig.server.setHook([&](const std::string&, const std::string& path) {
            if (path.rfind(prefix, 0) != 0 || signedOut.exchange(true))
                return;
            // Signing out clears the store while a download is under way. The pass still reports
            // ok, but nothing may be written after the clear.
            LibraryTap::onClientThread([&] { rig.store.clear(); });
        });
        QCOMPARE(rig.pass(), SyncOutcome::ok);
        QVERIFY(signedOut);
        // Gives any write still queued after the pass 20 ms to land before the checks.
        QTest::qWait(20);
        QVERIFY(!QFileInfo::exists(rig.store.articleDir(rig.id("a1"))));
        QVERIFY(!QFileInfo::exists(rig.store.partialArticleDir(rig.id("a1"))));
        QVERIFY(!QFileInfo::exists(rig.store.articleDir(rig.id("a2")))); // nothing after the clear
        QVERIFY(!QFileInfo::exists(rig.store.libraryFile()));
    }

    void newLibraryAfterSignOutIsNotOverwritten() {
        SyncRig rig(*m_real, kPublished);
        std::atomic<bool> switched = false;
        rig.server.setHook([&](const std::string&, const std::string& path) {
            if (path != rig.path("/articles/a1/content") || switched.exchange(true))
                return;
            // Sign-out, then another account's library is loaded into the same store.
            LibraryTap::onClientThread([&] {
                rig.store.clear();
                rig.store.load();
            });
        });
        QCOMPARE(rig.pass(), SyncOutcome::ok);
        QTest::qWait(20);
        // The store was loaded again, so it is no longer cleared; the pass must not write the old
        // account's library or files into it.
        QVERIFY(!rig.store.isCleared());
        QVERIFY(!QFileInfo::exists(rig.store.libraryFile()));
        QVERIFY(!QFileInfo::exists(rig.store.articleDir(rig.id("a1"))));
        QVERIFY(!QFileInfo::exists(rig.store.partialArticleDir(rig.id("a1"))));
    }

    void fatalErrorDuringDownload() {
        SyncRig rig(*m_real, kPicture);
        // A 401 on a picture ends the pass as unauthorized and leaves neither a partial nor a
        // finished article directory.
        rig.server.fail("GET", rig.path("/articles/a1/assets/"), 401);
        QCOMPARE(rig.pass(), SyncOutcome::unauthorized);
        QVERIFY(!QFileInfo::exists(rig.store.partialArticleDir(rig.id("a1"))));
        QVERIFY(!QFileInfo::exists(rig.store.articleDir(rig.id("a1"))));
        QCOMPARE(rig.article("a1")->downloadedConvertedAt, std::nullopt);
    }

    void idlePassWritesNothing() {
        SyncRig rig;
        rig.publish(QStringLiteral("a1"), 100, {QStringLiteral("f.png")}, 5);
        Article article = *rig.fake().article("a1");
        article.progress = syncTestProgress(0.4, 5);
        article.readingState = syncTestMark(ReadingState::reading, 5);
        article.translation.status = QStringLiteral("ready");
        article.translation.translatedAt = 7;
        rig.fake().putArticle(article);
        rig.fake().setFile("/articles/a1/translation", "{}");
        QJsonObject item =
            syncTestHighlight(QStringLiteral("h1"), QStringLiteral("a1"), QStringLiteral("x"))
                .toJson();
        item.insert(QStringLiteral("kind"), QStringLiteral("highlight"));
        // One highlight at revision 3, so the first pass adopts it and records revision 3.
        rig.fake().setAnnotationChanges({item}, 3);
        QCOMPARE(rig.pass(), SyncOutcome::ok);
        // No further changes, while the revision stays at 3.
        rig.fake().setAnnotationChanges({}, 3);
        // With the document removed, any write by the idle pass would recreate it.
        QVERIFY(QFile::remove(rig.store.libraryFile()));
        const auto before = rig.server.requests(5).size();

        QCOMPARE(rig.pass(), SyncOutcome::ok);
        // Exactly two requests in the idle pass: the pull since revision 3 and the article list.
        // Nothing is downloaded and nothing is pushed.
        const auto seen = rig.server.requests(before + 2);
        QCOMPARE(seen.size(), before + 2);
        QCOMPARE(seen.at(before).path, std::string("/annotations?since=3"));
        QCOMPARE(seen.at(before + 1).path, std::string("/articles"));
        QVERIFY(!QFileInfo::exists(rig.store.libraryFile()));
    }
};

QTEST_GUILESS_MAIN(TestSyncService)
#include "tst_sync_service.moc"
