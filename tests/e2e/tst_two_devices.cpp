// Two independent client libraries ("two devices") of one account against a real
// sorvel-server process: uploads, conversion and downloads, the mirror, annotation
// convergence and deletions.
#include "data/api_client.h"
#include "data/auth_api.h"
#include "data/local_store.h"
#include "state/annotations_controller.h"
#include "state/library_controller.h"
#include "support/await.h"
#include "support/server_process.h"
#include "support/test_paths.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Both devices sign in to this one account, so everything one of them syncs belongs to the other
// as well.
const QString kDevicesEmail = QStringLiteral("reader@example.org");
const QString kDevicesPassword = QStringLiteral("a long enough password");

// One device: its own library folder, store, session and controller.
struct Device {
    // dir is declared before store so that it already exists when store's path is built from it;
    // members are set up in declaration order and torn down in reverse, which removes the folder
    // last.
    QTemporaryDir dir;
    LocalStore store{dir.path() + QStringLiteral("/library")};
    std::unique_ptr<LibraryController> controller;

    // Each device gets its own ApiClient with its own token, and init is awaited so the controller
    // is ready before any test uses it.
    Device(const QUrl& server, const QString& token) {
        controller =
            std::make_unique<LibraryController>(std::make_shared<ApiClient>(server, token), &store);
        await(controller->init());
    }
    // Waits out any sync still running, 30 s at a time, so the controller is not destroyed in the
    // middle of a pass; it is destroyed before store and dir.
    ~Device() {
        while (controller->runningSync())
            await(controller->runningSync()->waitFor(std::chrono::seconds(30)));
    }

    LocalLibrary& library() { return controller->library(); }
    // Reports offline when the controller has recorded no outcome for the pass.
    SyncOutcome sync() {
        await(controller->sync().wait());
        return controller->lastOutcome().value_or(SyncOutcome::offline);
    }
    // Syncs until the article is converted and its content, pictures, cover and PDF are on
    // disk (the server converts in the background, so a few passes may be needed).
    bool syncUntilDownloaded(const QString& id, int timeoutMs = 60000) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            // Gives up at once on a failed sync, a vanished article or a conversion error, instead
            // of polling until the timeout.
            if (sync() != SyncOutcome::ok)
                return false;
            const LocalArticlePtr article = controller->byId(id);
            if (!article)
                return false;
            if (article->meta.status == ArticleStatus::error)
                return false;
            // downloadedConvertedAt must equal meta.convertedAt, so files left over from an
            // earlier conversion do not count as downloaded.
            if (article->meta.status == ArticleStatus::ready && article->meta.convertedAt &&
                article->downloadedConvertedAt == article->meta.convertedAt &&
                QFileInfo::exists(store.contentFile(id)) &&
                QFileInfo::exists(store.coverFile(id)) && QFileInfo::exists(store.pdfFile(id)))
                return true;
            QTest::qWait(200);
        }
        return false;
    }
    // The picture names the downloaded content refers to, sorted and without repeats.
    QStringList assetNames(const QString& id) {
        QFile file(store.contentFile(id));
        // An unreadable content file gives an empty list, which the caller's isEmpty check then
        // catches.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList names;
        const QJsonArray blocks = QJsonDocument::fromJson(file.readAll())
                                      .object()
                                      .value(QStringLiteral("blocks"))
                                      .toArray();
        for (const QJsonValue& block : blocks) {
            const QString image = block.toObject().value(QStringLiteral("image")).toString();
            if (!image.isEmpty() && !names.contains(image))
                names << image;
        }
        names.sort();
        return names;
    }
    // The annotations as the server would see them: every record's JSON by key.
    QMap<QString, QJsonObject> annotations() {
        QMap<QString, QJsonObject> all;
        const auto add = [&](const QString& key) {
            // Records for which annotationJson returns nothing are left out; the QMap keeps the
            // keys sorted, so two devices compare equal whatever order their own containers hold.
            if (const auto json = library().annotationJson(key))
                all.insert(key, *json);
        };
        for (const Highlight& h : library().highlights)
            add(h.key());
        for (const Excerpt& e : library().excerpts)
            add(e.key());
        for (const Work& w : library().works)
            add(w.key());
        for (const Collection& c : library().collections)
            add(c.key());
        return all;
    }
};

QString devicesPdf(const QString& name) {
    return testpaths::sharedTestData() + QStringLiteral("/pdfs/") + name;
}

QByteArray devicesFileBytes(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as marker bytes rather than as empty bytes, so a
    // comparison with a readable empty file still fails.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

qint64 devicesNow() {
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

class TestTwoDevices : public QObject {
    Q_OBJECT

    std::unique_ptr<ServerProcess> m_server;
    QString m_tokenA;
    QString m_tokenB;

private Q_SLOTS:
    // One server process and one account serve every test in the class; registration happens only
    // once.
    void initTestCase() {
        m_server = std::make_unique<ServerProcess>(QStringList{QStringLiteral("--dev")});
        QVERIFY2(m_server->start(), qPrintable(m_server->log()));
        AuthApi auth(m_server->baseUrl());
        await(auth.registerAccount(kDevicesEmail, QStringLiteral("Reader"), kDevicesPassword));
        // Two sign-ins: one session per device.
        m_tokenA = await(auth.login(kDevicesEmail, kDevicesPassword)).accessToken;
        m_tokenB = await(auth.login(kDevicesEmail, kDevicesPassword)).accessToken;
        // Two different tokens show that each login opened its own session.
        QVERIFY(!m_tokenA.isEmpty() && m_tokenA != m_tokenB);
    }
    // Resetting the pointer stops the server after the last test.
    void cleanupTestCase() { m_server.reset(); }

    void shelfAndAnnotationsConverge() {
        Device a(m_server->baseUrl(), m_tokenA);
        Device b(m_server->baseUrl(), m_tokenB);

        // Device A imports a real PDF (with display equations, delivered as pictures).
        const QString pdf = devicesPdf(QStringLiteral("MVT_Rnews.pdf"));
        // importFiles returns the imports that failed, so an empty result means the file was
        // staged for upload.
        const auto failed = await(a.controller->importFiles({{pdf, QStringLiteral("mvt.pdf")}}));
        QVERIFY(failed.isEmpty());
        // The staged path is kept before the sync so the test can check afterwards that a finished
        // upload deletes the staged copy.
        const QString staged = a.library().uploads.value(0).path;
        QCOMPARE(a.sync(), SyncOutcome::ok);
        QVERIFY(a.library().uploads.isEmpty());
        QVERIFY(!QFile::exists(staged));
        QCOMPARE(a.library().articles.size(), 1);
        const LocalArticlePtr onA = *a.library().articles.begin();
        const QString id = onA->meta.id;
        QCOMPARE(onA->meta.filename, QStringLiteral("mvt.pdf"));

        // A syncs until the server has converted the article and A holds everything an
        // offline reader needs.
        QVERIFY2(a.syncUntilDownloaded(id), qPrintable(m_server->log()));
        const LocalArticlePtr readyOnA = a.controller->byId(id);
        QCOMPARE(readyOnA->meta.status, ArticleStatus::ready);
        QVERIFY(readyOnA->meta.coverAt);
        QCOMPARE(readyOnA->downloadedCoverAt, readyOnA->meta.coverAt);
        const QStringList assets = a.assetNames(id);
        QVERIFY(!assets.isEmpty());
        for (const QString& name : assets)
            QVERIFY2(QFileInfo(a.store.assetFile(id, name)).size() > 0, qPrintable(name));
        QCOMPARE(devicesFileBytes(a.store.pdfFile(id)), devicesFileBytes(pdf));
        // No partial folder left behind means the download finished and nothing is still
        // half-written.
        QVERIFY(!QFileInfo::exists(a.store.partialArticleDir(id)));

        // Device B gets the same article from the mirror, with the same files.
        QCOMPARE(b.sync(), SyncOutcome::ok);
        QVERIFY(b.controller->byId(id));
        QCOMPARE(b.controller->byId(id)->meta.filename, QStringLiteral("mvt.pdf"));
        QCOMPARE(b.controller->byId(id)->downloadedConvertedAt, readyOnA->meta.convertedAt);
        QCOMPARE(b.controller->byId(id)->downloadedCoverAt, readyOnA->meta.coverAt);
        for (const QString& file : {QStringLiteral("content.json"), QStringLiteral("cover.jpg"),
                                    QStringLiteral("original.pdf")}) {
            // content.json, cover.jpg and original.pdf are compared byte for byte between the two
            // article folders.
            const QString relative = QLatin1Char('/') + file;
            QCOMPARE(devicesFileBytes(b.store.articleDir(id) + relative),
                     devicesFileBytes(a.store.articleDir(id) + relative));
        }
        QCOMPARE(b.assetNames(id), assets);
        for (const QString& name : assets)
            QCOMPARE(devicesFileBytes(b.store.assetFile(id, name)),
                     devicesFileBytes(a.store.assetFile(id, name)));

        // A highlights; B saves an excerpt into a new work.
        Highlight highlight;
        highlight.id = QStringLiteral("h-a-1");
        highlight.articleId = id;
        // Block 0, offsets 0 to 5, which matches the five characters of the text.
        highlight.anchor = Anchor{0, 0, 0, 5};
        highlight.text = QStringLiteral("zoo D");
        highlight.createdAt = highlight.updatedAt = devicesNow();
        a.library().highlights.insert(highlight.id, highlight);
        // Adding the key to dirtyAnnotations is what makes persistAndSync send the record;
        // inserting it into highlights alone would keep it local.
        a.library().dirtyAnnotations.insert(highlight.key());
        await(a.controller->persistAndSync());

        Work work;
        work.id = QStringLiteral("w-b-1");
        work.name = QStringLiteral("Dissertação");
        work.style = CitationStyle::apa;
        work.updatedAt = devicesNow();
        Excerpt excerpt;
        excerpt.id = QStringLiteral("e-b-1");
        excerpt.workId = work.id;
        excerpt.articleId = id;
        excerpt.anchor = Anchor{1, 0, 1, 9};
        excerpt.text = QStringLiteral("design principles");
        excerpt.comment = QStringLiteral("útil");
        excerpt.createdAt = excerpt.updatedAt = devicesNow();
        b.library().works.insert(work.id, work);
        b.library().excerpts.insert(excerpt.id, excerpt);
        // Excerpt first: the pass still sends the work before it.
        b.library().dirtyAnnotations.insert(excerpt.key());
        b.library().dirtyAnnotations.insert(work.key());
        await(b.controller->persistAndSync());

        // A then B then A: A's pass pulls B's excerpt and work, B's pass pulls A's highlight, and
        // A's second pass picks up whatever B's pass changed, after which neither device should
        // have anything left to send.
        QCOMPARE(a.sync(), SyncOutcome::ok);
        QCOMPARE(b.sync(), SyncOutcome::ok);
        QCOMPARE(a.sync(), SyncOutcome::ok);
        QVERIFY(a.library().dirtyAnnotations.isEmpty());
        QVERIFY(b.library().dirtyAnnotations.isEmpty());
        const auto onDeviceA = a.annotations();
        // QMap keys come out sorted, so this list is in key order, not in the order the records
        // were made.
        QCOMPARE(onDeviceA.keys(), QStringList({excerpt.key(), highlight.key(), work.key()}));
        QCOMPARE(onDeviceA, b.annotations());
        QCOMPARE(a.library().excerpts.value(excerpt.id).comment,
                 std::optional<QString>(QStringLiteral("útil")));

        // B deletes the article; A's next pass removes it with its highlights and files, and
        // keeps the excerpt.
        QVERIFY(QFileInfo::exists(a.store.contentFile(id)));
        // The delete is awaited and its result is expected to be empty; B's folder must be gone at
        // once, before any other device syncs.
        QCOMPARE(await(b.controller->deleteArticle(id)), std::nullopt);
        QVERIFY(!b.controller->byId(id));
        QVERIFY(!QFileInfo::exists(b.store.articleDir(id)));
        QCOMPARE(a.sync(), SyncOutcome::ok);
        QVERIFY(!a.controller->byId(id));
        QVERIFY(!QFileInfo::exists(a.store.articleDir(id)));
        // The highlight goes with the article, while the excerpt and its work survive, so excerpts
        // do not depend on the article still being in the library.
        QVERIFY(!a.library().highlights.contains(highlight.id));
        QVERIFY(a.library().excerpts.contains(excerpt.id));
        QVERIFY(a.library().works.contains(work.id));

        // B's own pass: the deletion reached the server, so the id leaves its deleted set.
        QCOMPARE(b.sync(), SyncOutcome::ok);
        QVERIFY(b.library().deletedThisRun.isEmpty());
        QVERIFY(!b.controller->byId(id));
    }

    // A collection made on one device reaches the other with its colour, description and
    // articles in their order.
    void collectionTravels() {
        Device a(m_server->baseUrl(), m_tokenA);
        Device b(m_server->baseUrl(), m_tokenB);
        // A first pass on each device before importing, so the imports start from a library that
        // is already in sync.
        QCOMPARE(a.sync(), SyncOutcome::ok);
        const auto failed = await(a.controller->importFiles(
            {{devicesPdf(QStringLiteral("sandwich.pdf")), QStringLiteral("one.pdf")},
             {devicesPdf(QStringLiteral("flexmix-intro.pdf")), QStringLiteral("two.pdf")},
             {devicesPdf(QStringLiteral("Rcpp-attributes.pdf")), QStringLiteral("three.pdf")}}));
        QVERIFY(failed.isEmpty());
        QCOMPARE(a.sync(), SyncOutcome::ok);
        QStringList ids;
        // Ids are collected in the order one, two, three, and the collection must keep that exact
        // order on B.
        for (const QString& name :
             {QStringLiteral("one.pdf"), QStringLiteral("two.pdf"), QStringLiteral("three.pdf")}) {
            for (const LocalArticlePtr& article : a.library().articles) {
                if (article->meta.filename == name)
                    ids << article->meta.id;
            }
        }
        QCOMPARE(ids.size(), 3);

        AnnotationsController onA(a.controller.get());
        const QString id =
            onA.createCollection(QStringLiteral("  Leituras "), CollectionColor::purple, ids,
                                 QStringLiteral("Para a tese"));
        QCOMPARE(a.sync(), SyncOutcome::ok);
        QVERIFY(a.library().dirtyAnnotations.isEmpty());

        QCOMPARE(b.sync(), SyncOutcome::ok);
        AnnotationsController onB(b.controller.get());
        const QList<Collection> collections = onB.collections();
        QCOMPARE(collections.size(), 1);
        const Collection& travelled = collections.first();
        QCOMPARE(travelled.id, id);
        QCOMPARE(travelled.name, QStringLiteral("Leituras"));
        QCOMPARE(travelled.color, CollectionColor::purple);
        QCOMPARE(travelled.description, std::optional<QString>(QStringLiteral("Para a tese")));
        QCOMPARE(travelled.articleIds, ids);
        // articlesIn on B finds all three articles because B's sync brought them in along with the
        // collection.
        QCOMPARE(onB.articlesIn(id).size(), std::size_t(3));
        // Both annotation controllers are disposed before the devices they point to are destroyed.
        onA.dispose();
        onB.dispose();
    }

    void refusedSessionIsReported() {
        // The device is built with a token the server never issued; the sync must report
        // unauthorized and the controller must mark the session invalid.
        Device stranger(m_server->baseUrl(), QStringLiteral("not-a-token"));
        QCOMPARE(stranger.sync(), SyncOutcome::unauthorized);
        QVERIFY(stranger.controller->isSessionInvalid());
    }
};

QTEST_GUILESS_MAIN(TestTwoDevices)
#include "tst_two_devices.moc"
