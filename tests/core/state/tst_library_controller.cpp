/*
 * Tests LibraryController against a seeded instance of the real server, reached through a
 * LibraryTap that records requests and can hold, fail, stop or rewrite them. Where the real server
 * has no answer, a FakeLibraryServer is used instead. ControllerRig combines a temporary
 * directory, a LocalStore and a signed-in controller, counts its changed signals, and waits for
 * any running pass when destroyed. The sync-loop tests cover coalescing of requests, outcomes,
 * errors, automatic passes and disposal. The command tests check each command's effect in memory,
 * on disk through a freshly loaded store, and on the server.
 */
#include "data/api_client.h"
#include "data/json_read_error.h"
#include "data/local_store.h"
#include "data/search.h"
#include "state/library_controller.h"
#include "support/await.h"
#include "support/fake_library_server.h"
#include "support/seeded_server.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <future>

using namespace std::chrono_literals;

namespace {

// Articles start queued unless a conversion time is given, in which case they are ready. createdAt
// is fixed because no test here depends on it.
Article controllerTestArticle(const QString& id, std::optional<qint64> convertedAt = std::nullopt) {
    Article article;
    article.id = id;
    article.filename = id + QStringLiteral(".pdf");
    article.status = convertedAt ? ArticleStatus::ready : ArticleStatus::queued;
    article.createdAt = 1000;
    article.convertedAt = convertedAt;
    return article;
}

// Minimal bibliographic record: the DOI is what isOnShelf matches on, and the title is extra
// payload for updateCsl.
QJsonObject controllerTestCsl(const QString& doi) {
    QJsonObject csl;
    csl.insert(QStringLiteral("DOI"), doi);
    csl.insert(QStringLiteral("title"), QStringLiteral("A paper"));
    return csl;
}

// The seeded accounts: empty ones, and ones with the queued article "a1".
const QString kEmpty = QStringLiteral("empty");
// Pool names passed to ServerSeed::pool and SeededServer::take; each rig takes its own account
// from a pool, so tests do not share server state.
const QString kWithA1 = QStringLiteral("with-a1");

// A request held by the server until the test lets it go.
class HeldRequest {
public:
    // Member declaration order puts m_release before m_released, so the promise exists before its
    // future is taken here. The hook holds only the first request that matches both method and
    // path; every later one passes straight through.
    explicit HeldRequest(LibraryTap& server, std::string method, std::string path)
        : m_server(server), m_released(m_release.get_future().share()) {
        server.setHook([this, method, path](const std::string& m, const std::string& p) {
            // exchange returns the previous value, so only the first matching request continues
            // past this point and is held.
            if (m != method || p != path || m_arrived.exchange(true))
                return;
            // Blocks the thread that called the hook until release() fulfils the promise; the
            // request then proceeds normally.
            m_released.wait();
        });
    }
    // Releasing before removing the hook lets a still-blocked request return; otherwise it would
    // wait forever and the server could not shut down.
    ~HeldRequest() {
        release();
        m_server.setHook(nullptr);
    }
    [[nodiscard]] bool arrived() const { return m_arrived; }
    // Guarded because setting a promise's value twice throws std::future_error, and release() is
    // called by both the test and the destructor.
    void release() {
        if (!m_done.exchange(true))
            m_release.set_value();
    }

private:
    LibraryTap& m_server;
    std::promise<void> m_release;
    std::shared_future<void> m_released;
    // Atomic because the hook writes it on the server's thread while the test polls arrived() on
    // its own.
    std::atomic<bool> m_arrived = false;
    std::atomic<bool> m_done = false;
};

// A controller signed in to a seeded account of the real server, through a tap that records
// and shapes the traffic; or, for what the real server cannot answer, over the fake server.
// Article names such as "a1" stand for the account's ids (id()).
struct ControllerRig {
    // Declared before store, whose path is built from it in its initializer, and destroyed after
    // it.
    QTemporaryDir dir;
    // Empty for a rig built over the fake server; id() and serverArticle() branch on it.
    std::optional<ServerSeed::Account> account;
    // A second client on the same account, used to read what the server really holds,
    // independently of the controller.
    std::shared_ptr<ApiClient> observer; // the real server as another client sees it
    std::unique_ptr<LibraryTap> tap;
    // Initialized after tap because it is declared after it; it refers to either the tap or the
    // fake.
    LibraryTap& server;
    LocalStore store{dir.path() + QStringLiteral("/library")};
    // Declared after store so it is destroyed first, never outliving the store it writes to.
    std::unique_ptr<LibraryController> controller;
    int notifications = 0;

    // Takes an unused account from the pool, points a tap at the real server, signs in, and starts
    // the controller with the resulting access token.
    ControllerRig(SeededServer& real, const QString& pool)
        : account(real.take(pool)), observer(real.client(account->email)),
          tap(std::make_unique<LibraryTap>(real.baseUrl())), server(*tap) {
        start(real.signIn(account->email).accessToken);
    }
    // The fake is itself a LibraryTap, so the rest of the rig uses it the same way as the real
    // server; the token is not checked by the fake.
    explicit ControllerRig(std::unique_ptr<FakeLibraryServer> fake)
        : tap(std::move(fake)), server(*tap) {
        start(QStringLiteral("tok"));
    }
    // Waiting here keeps a pass from running into a controller, store or server that is being torn
    // down.
    ~ControllerRig() { settle(); }

    // The connection is made before init() so any change during start-up is counted as well.
    void start(const QString& token) {
        controller = std::make_unique<LibraryController>(server.client(token), &store);
        QObject::connect(controller.get(), &LibraryController::changed,
                         [this] { ++notifications; });
        await(controller->init());
    }
    // Valid only for a rig built with the fake constructor.
    FakeLibraryServer& fake() { return static_cast<FakeLibraryServer&>(server); }
    // On the real server, names map to the ids seeded for the account; on the fake, the names are
    // the ids.
    QString id(const QString& name) const { return account ? account->id(name) : name; }
    // A request path with the article names in it turned into ids.
    std::string path(const std::string& path) const {
        QStringList parts = QString::fromStdString(path).split(QLatin1Char('/'));
        for (QString& part : parts) {
            if (part.size() == 2 && part.startsWith(QLatin1Char('a')))
                part = id(part);
        }
        return parts.join(QLatin1Char('/')).toStdString();
    }
    // The article as the server holds it now; none when it is not there.
    std::optional<Article> serverArticle(const QString& name) {
        if (!account)
            return fake().article(name);
        for (const Article& article : await(observer->listArticles())) {
            if (article.id == id(name))
                return article;
        }
        return std::nullopt;
    }

    LocalLibrary& library() { return controller->library(); }
    // Waits until no pass runs any more (errors of the loop are not this helper's business).
    void settle() {
        while (controller && controller->runningSync())
            await(controller->runningSync()->waitFor(10s));
    }
    // Each GET on the list path marks one sync pass, which is how the tests count passes.
    int listCalls() {
        int n = 0;
        for (const auto& seen : server.requests())
            n += seen.method == "GET" && seen.path == "/articles";
        return n;
    }
    // The article here; on the server it is there when the account was seeded with it.
    LocalArticlePtr addArticle(const QString& name) {
        auto local = std::make_shared<LocalArticle>();
        local->meta = controllerTestArticle(id(name));
        library().articles.insert(local->meta.id, local);
        return local;
    }
    // Writes a PDF header plus the name, so every file has different content.
    QString writeFile(const QString& name) {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write the test file");
        file.write("%PDF-1.4\n% " + name.toUtf8()); // distinct files, never duplicates
        return path;
    }
    // Reading through a second LocalStore on the same root shows only what was actually written to
    // disk.
    LocalLibrary reloaded() {
        LocalStore other(store.root());
        return await(other.load());
    }
};

} // namespace

class TestLibraryController : public QObject {
    Q_OBJECT

    std::unique_ptr<SeededServer> m_real;
    // Serves a PDF to import by link.
    std::unique_ptr<ScriptedServer> m_source;

private Q_SLOTS:
    // The server is started with conversion_workers set to 0 and the extra flag given below. Any
    // failure to start prints its log.
    void initTestCase() {
        ServerSeed seed;
        // Thirty empty accounts and twenty with a1, enough for the tests and data rows that each
        // take one.
        seed.pool(kEmpty, 30, [](ServerSeed::Account&) {});
        seed.pool(kWithA1, 20, [](ServerSeed::Account& account) {
            account.article(controllerTestArticle(QStringLiteral("a1")).toJson());
        });
        m_real = std::make_unique<SeededServer>(
            std::move(seed), QJsonObject{{QStringLiteral("conversion_workers"), 0}},
            QStringList{QStringLiteral("--allow-private-fetch")});
        QVERIFY2(m_real->start(), qPrintable(m_real->log()));
        m_source = std::make_unique<ScriptedServer>();
        // The link target for importFromUrl; the path's last segment is the p.pdf filename later
        // expected in the library.
        m_source->http().Get("/p.pdf", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("%PDF-1.4\n% linked\n", "application/pdf");
        });
    }
    // The link source is stopped before the real server is.
    void cleanupTestCase() {
        m_source.reset();
        m_real.reset();
    }

    // The sync loop

    void requestsDuringAPassMakeExactlyOneMore() {
        // Holding the first list request keeps the pass running, so the five later sync() calls
        // all come in while it is busy and must return the same loop.
        ControllerRig rig(*m_real, kEmpty);
        HeldRequest held(rig.server, "GET", "/articles");
        const SyncLoop loop = rig.controller->sync();
        QVERIFY(rig.controller->isSyncing());
        QTRY_VERIFY(held.arrived());
        for (int i = 0; i < 5; ++i)
            QVERIFY(rig.controller->sync() == loop);
        held.release();
        await(loop.wait());
        QVERIFY(loop.isFinished());
        QVERIFY(!rig.controller->isSyncing());
        // Two list calls show that the five requests were folded into exactly one extra pass. The
        // QTRY is used because the server records a request only after answering it.
        QTRY_COMPARE(rig.listCalls(), 2);
        QCOMPARE(rig.controller->lastOutcome(), std::optional<SyncOutcome>(SyncOutcome::ok));
        // At least three notifications are expected for the whole loop.
        QVERIFY(rig.notifications >= 3);

        // A request after the loop ended starts a new one.
        const SyncLoop next = rig.controller->sync();
        QVERIFY(!(next == loop));
        await(next.wait());
        QTRY_COMPARE(rig.listCalls(), 3);
    }

    // Rows cover success, an unreachable server, a 502 answer and a 401 answer. A 502 or a missing
    // connection counts as offline; only 401 marks the session invalid.
    void outcomes_data() {
        QTest::addColumn<int>("failure"); // 0: none, -1: no server
        QTest::addColumn<bool>("offline");
        QTest::addColumn<bool>("invalidSession");
        QTest::newRow("reachable") << 0 << false << false;
        QTest::newRow("no connection") << -1 << true << false;
        QTest::newRow("server error") << 502 << true << false;
        QTest::newRow("session refused") << 401 << false << true;
    }
    void outcomes() {
        QFETCH(int, failure);
        QFETCH(bool, offline);
        QFETCH(bool, invalidSession);
        ControllerRig rig(*m_real, kEmpty);
        // A negative failure stops the server outright; a positive one makes it answer GET on "/"
        // with that status.
        if (failure < 0)
            rig.server.stop();
        else if (failure > 0)
            rig.server.fail("GET", "/", failure);
        // Before any pass there is no outcome at all, not even ok.
        QCOMPARE(rig.controller->lastOutcome(), std::nullopt);
        await(rig.controller->sync().wait());
        QCOMPARE(rig.controller->isOffline(), offline);
        QCOMPARE(rig.controller->isSessionInvalid(), invalidSession);
    }

    // A malformed list answer is a parse failure, not a server failure. A pass started by the
    // timer only logs the warning and leaves lastOutcome at ok; a caller waiting on sync() gets
    // the JsonReadError rethrown.
    void errorThatIsNotAServerError() {
        ControllerRig rig(*m_real, kEmpty);
        await(rig.controller->sync().wait());
        rig.server.answerRaw("GET", "/articles", "{\"not\":\"a list\"}");
        // A pass nobody waits for (the timer's) reports on the default error output.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("sync pass failed")));
        // The automatic pass meets the malformed answer and is the one expected to emit the "sync
        // pass failed" warning.
        rig.controller->startAutoSync();
        QTRY_VERIFY(!rig.controller->isSyncing());
        QCOMPARE(rig.controller->lastOutcome(), std::optional<SyncOutcome>(SyncOutcome::ok));
        rig.controller->stopAutoSync();

        // Whoever waits gets the error, and the program goes on.
        bool thrown = false;
        try {
            await(rig.controller->sync().wait());
        } catch (const JsonReadError&) {
            thrown = true;
        }
        QVERIFY(thrown);
        QVERIFY(!rig.controller->isSyncing());
        // Once the list is valid again, the next pass succeeds, showing that the earlier error
        // left the controller usable.
        rig.server.answerRaw("GET", "/articles", "[]");
        await(rig.controller->sync().wait());
        QCOMPARE(rig.controller->lastOutcome(), std::optional<SyncOutcome>(SyncOutcome::ok));
    }

    void autoSync() {
        ControllerRig rig(*m_real, kEmpty);
        // The short interval lets at least three passes happen within the QTRY timeout.
        rig.controller->setAutoSyncInterval(40ms);
        rig.controller->startAutoSync();
        QVERIFY(rig.controller->isSyncing()); // at once
        QTRY_VERIFY(rig.listCalls() >= 3);
        rig.controller->stopAutoSync();
        QVERIFY(!rig.controller->isAutoSyncRunning());
        rig.settle();
        QTest::qWait(30); // the server notes a request just after answering it
        const int stopped = rig.listCalls();
        // Waiting 150 ms, several intervals of 40 ms, without a new list call shows that the timer
        // has stopped.
        QTest::qWait(150);
        QCOMPARE(rig.listCalls(), stopped);

        rig.controller->startAutoSync(); // resumed: a pass at once
        QVERIFY(rig.controller->isSyncing());
        rig.controller->stopAutoSync();
    }

    // After dispose(), the running pass still finishes but emits nothing. The extra pass requested
    // before dispose() never runs, and later commands and startAutoSync() neither notify nor start
    // anything.
    void disposed() {
        ControllerRig rig(*m_real, kEmpty);
        HeldRequest held(rig.server, "GET", "/articles");
        const SyncLoop loop = rig.controller->sync();
        QTRY_VERIFY(held.arrived());
        rig.controller->sync(); // would ask for one more pass
        rig.controller->dispose();
        const int before = rig.notifications;
        held.release();
        await(loop.wait()); // the running pass finishes silently
        QCOMPARE(rig.notifications, before);
        QTest::qWait(30);
        QCOMPARE(rig.listCalls(), 1); // and no further pass follows
        rig.controller->startAutoSync();
        QVERIFY(!rig.controller->isAutoSyncRunning());
        QVERIFY(!rig.controller->isSyncing());
        // An unknown id and a known one alike must leave the notification count unchanged.
        await(rig.controller->saveProgress("missing", Progress{}));
        rig.addArticle(QStringLiteral("a1"));
        await(rig.controller->saveProgress(rig.id("a1"), Progress{0, 0, 0.5, 9}));
        QCOMPARE(rig.notifications, before);
    }

    // Commands

    void deleteArticle_data() {
        // A negative failure stops the server; other codes make the DELETE fail with that status
        // and the code "forbidden".
        QTest::addColumn<int>("failure"); // 0: none, -1: no server
        QTest::addColumn<bool>("onServer");
        QTest::addColumn<QString>("code");
        // A row with onServer false uses an empty account, so the DELETE finds nothing on the
        // server; the test expects that to count as deleted, like a real deletion.
        QTest::newRow("deleted on the server") << 0 << true << "";
        QTest::newRow("already gone on the server (404)") << 0 << false << "";
        QTest::newRow("no connection") << -1 << true << "needs_connection";
        QTest::newRow("session refused") << 401 << true << "invalid_session";
        QTest::newRow("refused with a code") << 403 << true << "forbidden";
    }
    // a1 gets a local folder and a highlight so the test can check that deletion removes
    // everything tied to it, or keeps all of it on failure.
    void deleteArticle() {
        QFETCH(int, failure);
        QFETCH(bool, onServer);
        QFETCH(QString, code);
        ControllerRig rig(*m_real, onServer ? kWithA1 : kEmpty);
        const QString a1 = rig.id("a1");
        rig.addArticle(QStringLiteral("a1"));
        QVERIFY(QDir().mkpath(rig.store.articleDir(a1)));
        Highlight mine;
        mine.id = QStringLiteral("h1");
        mine.articleId = a1;
        rig.library().highlights.insert(mine.id, mine);
        if (failure < 0)
            rig.server.stop();
        else if (failure > 0)
            rig.server.fail("DELETE", rig.path("/articles/a1"), failure, "forbidden");
        const int before = rig.notifications;

        // An empty result means success; otherwise the result is the error code:
        // "needs_connection" without a server, "invalid_session" for 401, and the server's own
        // code for 403.
        const auto result = await(rig.controller->deleteArticle(a1));
        QCOMPARE(result.value_or(QString()), code);
        const bool deleted = code.isEmpty();
        QCOMPARE(!rig.controller->byId(a1), deleted);
        QCOMPARE(rig.library().deletedThisRun.contains(a1), deleted);
        QCOMPARE(!rig.library().highlights.contains("h1"), deleted);
        QCOMPARE(!QFileInfo::exists(rig.store.articleDir(a1)), deleted);
        QCOMPARE(rig.notifications > before, deleted);
        // A delete is settled directly with the server; no sync pass is started either way.
        QVERIFY(!rig.controller->isSyncing()); // no pass
        if (deleted)
            QVERIFY(!rig.reloaded().articles.contains(a1));
        // The server holds the article unless it was deleted there.
        QCOMPARE(bool(rig.serverArticle("a1")), onServer && !deleted);
    }

    // Progress can move the reading state forward automatically: want at 0.3 becomes reading, and
    // want or reading at 1.0 becomes read. Abandoned and not-started-with-nothing-read stay as
    // they are, and reading at 0.5 keeps its state, so no mark is created.
    void saveProgress_data() {
        QTest::addColumn<int>("stateBefore");
        QTest::addColumn<double>("percent");
        QTest::addColumn<int>("stateAfter");
        QTest::addColumn<bool>("automaticMark");
        QTest::newRow("want, 0.3 read: reading")
            << int(ReadingState::want) << 0.3 << int(ReadingState::reading) << true;
        QTest::newRow("want, all read: read")
            << int(ReadingState::want) << 1.0 << int(ReadingState::read) << true;
        QTest::newRow("reading, all read: read")
            << int(ReadingState::reading) << 1.0 << int(ReadingState::read) << true;
        QTest::newRow("abandoned stays abandoned")
            << int(ReadingState::abandoned) << 1.0 << int(ReadingState::abandoned) << false;
        QTest::newRow("not started, nothing read: unchanged")
            << int(ReadingState::notStarted) << 0.0 << int(ReadingState::notStarted) << false;
        QTest::newRow("reading, more read: no new mark")
            << int(ReadingState::reading) << 0.5 << int(ReadingState::reading) << false;
    }
    // The prior state lives only in the server mark (meta.readingState, time 3); a new local mark,
    // when there is one, takes the progress time 777.
    void saveProgress() {
        QFETCH(int, stateBefore);
        QFETCH(double, percent);
        QFETCH(int, stateAfter);
        QFETCH(bool, automaticMark);
        ControllerRig rig(*m_real, kWithA1);
        const QString a1 = rig.id("a1");
        const LocalArticlePtr article = rig.addArticle(QStringLiteral("a1"));
        ReadingMark serverMark;
        serverMark.state = ReadingState(stateBefore);
        serverMark.updatedAt = 3;
        article->meta.readingState = serverMark;
        const int before = rig.notifications;

        const Progress progress{4, 12, percent, 777};
        await(rig.controller->saveProgress(a1, progress));
        QCOMPARE(*article->progress, progress);
        QVERIFY(article->progressDirty);
        QCOMPARE(int(article->effectiveReadingState()), stateAfter);
        QCOMPARE(bool(article->mark), automaticMark);
        QCOMPARE(article->markDirty, automaticMark);
        if (automaticMark) {
            QCOMPARE(article->mark->updatedAt, qint64(777));
            QVERIFY(article->mark->isAuto);
        }
        QVERIFY(rig.notifications > before);
        // Saving progress only marks it dirty and persists it; the server receives it with the
        // next pass.
        QVERIFY(!rig.controller->isSyncing()); // progress travels with the next pass
        QCOMPARE(*rig.reloaded().articles.value(a1)->progress, progress);
    }

    // A manual state takes the current clock time rather than a progress time, and it is not
    // automatic. Unlike progress, it starts a pass at once, which sends exactly one PUT and clears
    // markDirty.
    void setReadingState() {
        ControllerRig rig(*m_real, kWithA1);
        const QString a1 = rig.id("a1");
        const LocalArticlePtr article = rig.addArticle(QStringLiteral("a1"));
        const qint64 start = QDateTime::currentMSecsSinceEpoch();
        await(rig.controller->setReadingState(a1, ReadingState::abandoned));
        QCOMPARE(article->mark->state, ReadingState::abandoned);
        QVERIFY(!article->mark->isAuto);
        QVERIFY(article->mark->updatedAt >= start);
        QVERIFY(rig.controller->isSyncing());
        rig.settle();
        QVERIFY(!article->markDirty);
        const auto sent = rig.server.putBodies(rig.path("/articles/a1/state"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.at(0).value(QStringLiteral("state")).toString(), QStringLiteral("abandoned"));
        QCOMPARE(rig.serverArticle("a1")->readingState->state, ReadingState::abandoned);
    }

    // a1 is not even in the library here; beginReading only records it in openInReader without a
    // pass, and endReading removes it and starts the pass that was held back.
    void readingHoldsBackANewerConversion() {
        ControllerRig rig(*m_real, kEmpty);
        const QString a1 = rig.id("a1");
        rig.controller->beginReading(a1);
        QVERIFY(rig.library().openInReader.contains(a1));
        QVERIFY(!rig.controller->isSyncing());
        rig.controller->endReading(a1);
        QVERIFY(!rig.library().openInReader.contains(a1));
        QVERIFY(rig.controller->isSyncing()); // what was held back comes now
    }

    // Rows with readable files mix two real files around a missing one; the other row has only the
    // missing one.
    void importFiles_data() {
        QTest::addColumn<bool>("someReadable");
        QTest::newRow("three files, one missing") << true;
        QTest::newRow("only missing files") << false;
    }
    void importFiles() {
        QFETCH(bool, someReadable);
        ControllerRig rig(*m_real, kEmpty);
        QList<FileToImport> files;
        if (someReadable)
            files.append({rig.writeFile("one.pdf"), QStringLiteral("One.pdf")});
        files.append({rig.dir.filePath("missing.pdf"), QStringLiteral("Missing.pdf")});
        if (someReadable)
            files.append({rig.writeFile("two.pdf"), QStringLiteral("Two.pdf")});
        const int before = rig.notifications;

        const auto failed = await(rig.controller->importFiles(files));
        // Only the missing file comes back as failed; in the first row it sits at index 1, in the
        // second at index 0.
        QCOMPARE(failed, QList<FileToImport>{files.at(someReadable ? 1 : 0)});
        QVERIFY(rig.notifications > before);
        // With nothing staged, the controller still notifies, but it starts no pass and never
        // writes the library file.
        if (!someReadable) {
            QVERIFY(rig.library().uploads.isEmpty());
            QVERIFY(!rig.controller->isSyncing());
            QVERIFY(!QFileInfo::exists(rig.store.libraryFile()));
            return;
        }
        QCOMPARE(rig.library().uploads.size(), 2);
        QCOMPARE(rig.reloaded().uploads.size(), 2);
        QVERIFY(rig.controller->isSyncing());
        rig.settle();
        QVERIFY(rig.library().uploads.isEmpty());
        // After the pass, both staged uploads have become articles through two POSTs, named by the
        // display names given and not by the files on disk.
        QCOMPARE(rig.library().articles.size(), 2);
        QCOMPARE(rig.server.count("POST", "/articles"), 2);
        QStringList names;
        for (const auto& article : rig.library().articles)
            names << article->meta.filename;
        names.sort();
        QCOMPARE(names, QStringList({"One.pdf", "Two.pdf"}));
    }

    // The copy the caller passes has no error, while the library holds one marked
    // "file_too_large". Dismissing still removes the library entry, deletes the staged file and
    // persists the empty list.
    void dismissUpload() {
        ControllerRig rig(*m_real, kEmpty);
        PendingUpload upload =
            await(rig.store.stageUpload(rig.writeFile("one.pdf"), QStringLiteral("one.pdf")));
        rig.library().uploads.append(upload);
        // The pass marked it failed meanwhile; the screen still holds the pending one.
        upload.error.reset();
        PendingUpload failed = upload;
        failed.error = QStringLiteral("file_too_large");
        rig.library().uploads[0] = failed;
        await(rig.controller->dismissUpload(upload));
        QVERIFY(rig.library().uploads.isEmpty());
        QVERIFY(!QFile::exists(upload.path));
        QVERIFY(rig.reloaded().uploads.isEmpty());
    }

    void importFromUrl_data() {
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("code");
        QTest::newRow("imported") << 0 << "";
        QTest::newRow("refused") << 422 << "invalid_url";
        QTest::newRow("no connection") << -1 << "needs_connection";
    }
    // On success, the server builds an article from the link, named p.pdf, and a pass starts. On
    // failure, the result is the code ("invalid_url" for 422, "needs_connection" without a
    // server), the library stays empty and no pass starts.
    void importFromUrl() {
        QFETCH(int, failure);
        QFETCH(QString, code);
        ControllerRig rig(*m_real, kEmpty);
        if (failure < 0)
            rig.server.stop();
        else if (failure > 0)
            rig.server.fail("POST", "/articles/from-url", failure, "invalid_url");
        const auto result =
            await(rig.controller->importFromUrl(m_source->baseUrl("/p.pdf").toString()));
        QCOMPARE(result.value_or(QString()), code);
        // The article the server made from the link (its id is the server's).
        const auto made = [](const LocalLibrary& library) {
            return library.articles.size() == 1 &&
                   library.articles.begin().value()->meta.filename == QLatin1String("p.pdf");
        };
        QCOMPARE(made(rig.library()), code.isEmpty());
        QCOMPARE(rig.controller->isSyncing(), code.isEmpty());
        if (code.isEmpty())
            QVERIFY(made(rig.reloaded()));
    }

    void articleCommands_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("startsPass");
        QTest::newRow("reconvert") << "reconvert" << true;
        // The reference server has no translation service: the fake stands in.
        QTest::newRow("request translation") << "translation" << false;
        QTest::newRow("bibliographic data") << "csl" << false;
    }
    // Translation runs over the fake server and the other commands over the real one. Only
    // reconvert starts a pass. Each command's result must match the server's copy and the
    // persisted copy.
    void articleCommands() {
        QFETCH(QString, command);
        QFETCH(bool, startsPass);
        std::unique_ptr<ControllerRig> made;
        if (command == QLatin1String("translation")) {
            auto fake = std::make_unique<FakeLibraryServer>();
            fake->putArticle(controllerTestArticle(QStringLiteral("a1")));
            made = std::make_unique<ControllerRig>(std::move(fake));
        } else {
            made = std::make_unique<ControllerRig>(*m_real, kWithA1);
        }
        ControllerRig& rig = *made;
        const QString a1 = rig.id("a1");
        const LocalArticlePtr article = rig.addArticle(QStringLiteral("a1"));
        // All three branches return the same optional error code, so a single lambda serves every
        // row.
        const auto run = [&]() {
            if (command == QLatin1String("reconvert"))
                return await(rig.controller->reconvert(a1));
            if (command == QLatin1String("translation"))
                return await(rig.controller->requestTranslation(a1));
            return await(rig.controller->updateCsl(a1, controllerTestCsl("10.1/x")));
        };
        const auto first = run();
        QVERIFY2(!first, qPrintable(first.value_or(QString())));
        QCOMPARE(rig.controller->isSyncing(), startsPass);
        const Article meta = rig.controller->byId(a1)->meta;
        QCOMPARE(meta, *rig.serverArticle("a1"));
        QCOMPARE(rig.reloaded().articles.value(a1)->meta, meta);
        rig.settle();

        // Failures are set for both POST and PUT under the article's path, so whichever verb the
        // command uses gets the 409 answer with code "busy".
        rig.server.fail("POST", rig.path("/articles/a1/"), 409, "busy");
        rig.server.fail("PUT", rig.path("/articles/a1/"), 409, "busy");
        QCOMPARE(run(), std::optional<QString>(QStringLiteral("busy")));
        rig.server.stop();
        QCOMPARE(run(), std::optional<QString>(QStringLiteral("needs_connection")));
    }

    // The reference server has no translation service: the fake stands in.
    void refreshArticleFetchesAReadyTranslation() {
        // The fake serves the article as converted at 100, together with content and a PDF, so the
        // first pass downloads it and records that conversion time.
        auto fake = std::make_unique<FakeLibraryServer>();
        FakeLibraryServer& server = *fake;
        ControllerRig rig(std::move(fake));
        Article article = controllerTestArticle(QStringLiteral("a1"), 100);
        server.putArticle(article);
        server.setContent("a1", QJsonObject{{QStringLiteral("blocks"), QJsonArray()}});
        server.setFile("/articles/a1/pdf", "%PDF");
        await(rig.controller->sync().wait());
        QCOMPARE(rig.controller->byId("a1")->downloadedConvertedAt, std::optional<qint64>(100));

        article.translation.status = QStringLiteral("ready");
        article.translation.translatedAt = 8;
        server.putArticle(article);
        server.setFile("/articles/a1/translation", "{\"t\":1}");
        // Refreshing a single article picks up the ready translation, downloads its file and
        // records the translation time 8.
        await(rig.controller->refreshArticle(QStringLiteral("a1")));
        QVERIFY(rig.controller->byId("a1")->meta.translation.isReady());
        QCOMPARE(rig.controller->byId("a1")->downloadedTranslatedAt, std::optional<qint64>(8));
        QVERIFY(QFile::exists(rig.store.translationFile("a1")));

        // Discarding deletes the file and clears the recorded time both in memory and on disk.
        await(rig.controller->discardTranslation(QStringLiteral("a1")));
        QVERIFY(!QFile::exists(rig.store.translationFile("a1")));
        QCOMPARE(rig.controller->byId("a1")->downloadedTranslatedAt, std::nullopt);
        QCOMPARE(rig.reloaded().articles.value("a1")->downloadedTranslatedAt, std::nullopt);

        rig.server.stop();
        // Without a server, the refresh must return quietly instead of throwing.
        await(rig.controller->refreshArticle(QStringLiteral("a1"))); // ignored while offline
    }

    // The article was put straight into memory; persistAndSync() writes it to disk, notifies and
    // starts a pass.
    void persistAndSync() {
        ControllerRig rig(*m_real, kWithA1);
        const int before = rig.notifications;
        rig.addArticle(QStringLiteral("a1"));
        await(rig.controller->persistAndSync());
        QVERIFY(rig.notifications > before);
        QVERIFY(rig.reloaded().articles.contains(rig.id("a1")));
        QVERIFY(rig.controller->isSyncing());
    }

    // The store is cleared and loaded again without the controller knowing, standing for a
    // sign-out followed by another library. Later writes from this controller must never create
    // the library file.
    void noWritesIntoAnotherLibrary() {
        ControllerRig rig(*m_real, kEmpty);
        rig.addArticle(QStringLiteral("a1"));
        // Signed out, and another library loaded into the same store meanwhile.
        await(rig.store.clear());
        await(rig.store.load());
        await(rig.controller->saveProgress(rig.id("a1"), Progress{0, 0, 0.5, 9}));
        await(rig.controller->persistAndSync());
        rig.settle();
        QVERIFY(!QFileInfo::exists(rig.store.libraryFile()));
    }

    // Both sides of the DOI are normalized before comparing. Case and surrounding blanks are
    // ignored, and one leading prefix is removed: "doi:", or doi.org over http or https, or
    // dx.doi.org over http only. An empty DOI never matches.
    void isOnShelf_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("found");
        QTest::addColumn<bool>("onShelf");
        QTest::newRow("proxy address in upper case") << "10.1000/xyz123"
                                                     << "HTTPS://DOI.ORG/10.1000/XYZ123" << true;
        QTest::newRow("plain http proxy") << "10.1/a"
                                          << "http://doi.org/10.1/a" << true;
        QTest::newRow("old proxy host over http") << "10.1/a"
                                                  << "http://dx.doi.org/10.1/a" << true;
        QTest::newRow("old proxy host over https is not a prefix")
            << "10.1/a"
            << "https://dx.doi.org/10.1/a" << false;
        QTest::newRow("doi: prefix and blanks") << "10.1/a"
                                                << "  doi:10.1/A " << true;
        QTest::newRow("stored with a prefix") << "https://doi.org/10.1/a"
                                              << "10.1/a" << true;
        QTest::newRow("only one prefix is removed") << "10.1/a"
                                                    << "doi:https://doi.org/10.1/a" << false;
        QTest::newRow("another doi") << "10.1/a"
                                     << "10.1/b" << false;
        QTest::newRow("empty doi is never on the shelf") << ""
                                                         << "" << false;
    }
    void isOnShelf() {
        QFETCH(QString, stored);
        QFETCH(QString, found);
        QFETCH(bool, onShelf);
        ControllerRig rig(*m_real, kEmpty);
        // "plain" has no bibliographic data, so it must not match anything, in particular the
        // empty-DOI row.
        rig.addArticle(QStringLiteral("plain"));
        const LocalArticlePtr article = rig.addArticle(QStringLiteral("a1"));
        article->meta.csl = CompactJsonObject(controllerTestCsl(stored));
        SearchResult result;
        result.doi = found;
        QCOMPARE(rig.controller->isOnShelf(result), onShelf);
        // A search result without any DOI is never reported as on the shelf.
        result.doi.reset();
        QVERIFY(!rig.controller->isOnShelf(result));
    }
};

// Runs the test class without creating a GUI application.
QTEST_GUILESS_MAIN(TestLibraryController)
#include "tst_library_controller.moc"
