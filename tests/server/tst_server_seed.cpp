// Development seeds (--dev --seed FILE): seeded accounts sign in, their articles are served as
// converted ones with every file, their annotations pull with revisions in order, a restart
// on the same data leaves them alone, and faulty seeds stop the start with a message.
#include "server/server_test_http.h"
#include "support/server_process.h"
#include "support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The seeded account and signIn use this address and password together; if they differ, the login
// reply has no access_token and the test stops at the empty-token check.
const QString kSeedEmail = QStringLiteral("seeded@example.org");
const QString kSeedPassword = QStringLiteral("a seeded password");
// Thirty-two lower-case hexadecimal digits, the form the "an id the server would never make" row
// shows the seed must use. It is the ready article's id, the highlight's article_id and the path
// in the file URLs.
const QString kReadyId = QStringLiteral("0123456789abcdef0123456789abcdef");

// Wraps raw bytes as an inline file, {"base64": ...}. The other form used here is {"path": ...},
// which names a file next to seed.json, such as cover.jpg.
QJsonObject seedFile(const QByteArray& bytes) {
    return {{"base64", QString::fromLatin1(bytes.toBase64())}};
}

// Kept in one function so the test can compare /content with it exactly: the server must serve the
// seeded content unchanged. The figure block names fig-1.png, which seedAccount supplies as an
// asset.
QJsonObject seedContent() {
    return {{"title", "Seeded"},
            {"total_weight", 12},
            {"blocks", QJsonArray{QJsonObject{{"type", "paragraph"}, {"text", "First words."}},
                                  QJsonObject{{"type", "figure"}, {"image", "fig-1.png"}}}}};
}

// One account with one article of each status the seed allows, and three annotations. The ready
// article has no "status" key; the test reads it back as "ready" from its content and
// converted_at. Its authors mix a "Family, Given" string with an object already in CSL form.
QJsonObject seedAccount() {
    const QJsonObject ready{
        {"id", kReadyId},
        {"filename", "ready.pdf"},
        {"title", "Seeded"},
        {"journal", "Journal of Seeds"},
        {"topics", QJsonArray{"Biology"}},
        {"authors", QJsonArray{"Silva, Ana", QJsonObject{{"family", "Souza"}}}},
        {"year", 2021},
        {"created_at", 3000},
        {"converted_at", 3100},
        {"progress",
         QJsonObject{{"block_index", 1}, {"char_offset", 2}, {"percent", 0.5}, {"updated_at", 7}}},
        {"content", seedContent()},
        {"pdf", seedFile("%PDF-1.4 seeded")},
        {"cover", QJsonObject{{"path", "cover.jpg"}}},
        {"assets", QJsonObject{{"fig-1.png", seedFile("png bytes")}}}};
    // No id is given here, so the server picks one; the test reads it back from the list. The
    // created_at values fall 3000, 2000, 1000 in array order, so indexes 0, 1 and 2 in the list
    // hold whether it follows seed order or newest first.
    const QJsonObject queued{
        {"filename", "waiting.pdf"}, {"status", "queued"}, {"created_at", 2000}};
    const QJsonObject failed{{"filename", "broken.pdf"},
                             {"status", "error"},
                             {"error", "Could not read the PDF"},
                             {"created_at", 1000}};
    // Block 0, offsets 0 to 5: the five characters "First" of the paragraph "First words.".
    const QJsonObject anchor{
        {"start_block", 0}, {"start_offset", 0}, {"end_block", 0}, {"end_offset", 5}};
    // The annotations take revisions 1, 2 and 3 in array order. The deleted collection still
    // counts, so a pull since 0 reports rev 3 and a pull since 2 returns only the collection.
    return {{"email", kSeedEmail},
            {"name", "Seeded Reader"},
            {"password", kSeedPassword},
            {"locale", "en"},
            {"articles", QJsonArray{ready, queued, failed}},
            {"annotations",
             QJsonArray{
                 QJsonObject{{"kind", "work"}, {"id", "w1"}, {"name", "Thesis"}, {"updated_at", 5}},
                 QJsonObject{{"kind", "highlight"},
                             {"id", "h1"},
                             {"article_id", kReadyId},
                             {"anchor", anchor},
                             {"updated_at", 6}},
                 QJsonObject{
                     {"kind", "collection"}, {"id", "c1"}, {"deleted", true}, {"updated_at", 8}}}}};
}

// The QFile closes when it goes out of scope, so the seed is on disk before the server that reads
// it starts.
void writeSeed(const QString& path, const QJsonObject& seed) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(seed).toJson());
}

// Returns an empty string when the reply has no access_token, for example on a refused login;
// callers check for that with isEmpty.
QString signIn(TestHttp& http) {
    return http
        .post(QStringLiteral("/auth/login"), {{"email", kSeedEmail}, {"password", kSeedPassword}})
        .object()
        .value(QStringLiteral("access_token"))
        .toString();
}

} // namespace

// The slots are independent. Each one builds its own temporary directory and its own server,
// through ServerProcess or a bare QProcess.
class TestServerSeed : public QObject {
    Q_OBJECT

private slots:
    // Covers one start with a seed, the reads that show every file, and a second start on the same
    // data directory.
    void seededLibraryIsServedAsConverted() {
        QTemporaryDir dir;
        const QString seedPath = dir.filePath(QStringLiteral("seed.json"));
        {
            // The ready article's cover is given as {"path": "cover.jpg"}, so the file must exist
            // beside seed.json. The inner block closes it before the seed is read.
            QFile cover(dir.filePath(QStringLiteral("cover.jpg")));
            QVERIFY(cover.open(QIODevice::WriteOnly));
            cover.write("jpeg bytes");
        }
        writeSeed(seedPath, {{"accounts", QJsonArray{seedAccount()}}});
        ServerProcess server({QStringLiteral("--dev"), QStringLiteral("--seed"), seedPath});
        {
            // A queued article waits (otherwise it is converted at start).
            QFile settings(server.dataDir() + QStringLiteral("/settings.json"));
            // With no conversion workers the queued article stays queued, so its content request
            // answers 409. The file is written before start so the server reads it when it starts.
            QVERIFY(settings.open(QIODevice::WriteOnly));
            settings.write("{\"conversion_workers\": 0}");
        }
        QVERIFY2(server.start(), qPrintable(server.log()));
        TestHttp http(server.baseUrl());
        http.setToken(signIn(http));
        QVERIFY(!http.token().isEmpty());

        // Name and locale come straight from the seed. terms_required false shows that a seeded
        // account has no terms step before use.
        const QJsonObject me = http.get(QStringLiteral("/me")).object();
        QCOMPARE(me.value("name").toString(), QStringLiteral("Seeded Reader"));
        QCOMPARE(me.value("locale").toString(), QStringLiteral("en"));
        QCOMPARE(me.value("terms_required").toBool(), false);

        const QJsonArray list = http.get(QStringLiteral("/articles")).array();
        QCOMPARE(list.size(), 3);
        const QJsonObject ready = list.at(0).toObject();
        QCOMPARE(ready.value("id").toString(), kReadyId);
        QCOMPARE(ready.value("status").toString(), QStringLiteral("ready"));
        // The seed gives no cover time, so cover_at takes the converted_at value, 3100.
        QCOMPARE(ready.value("converted_at").toInteger(), 3100);
        QCOMPARE(ready.value("cover_at").toInteger(), 3100);
        QCOMPARE(ready.value("journal").toString(), QStringLiteral("Journal of Seeds"));
        QCOMPARE(ready.value("topics").toArray(), QJsonArray{"Biology"});
        QCOMPARE(ready.value("progress").toObject().value("percent").toDouble(), 0.5);
        // The server builds the csl record from the seed. "Silva, Ana" is split at the comma into
        // family "Silva" and given "Ana". The object {"family": "Souza"} passes through unchanged.
        // The year 2021 becomes issued.date-parts[0][0].
        const QJsonObject csl = ready.value("csl").toObject();
        QCOMPARE(csl.value("title").toString(), QStringLiteral("Seeded"));
        QCOMPARE(csl.value("author").toArray().at(0).toObject(),
                 (QJsonObject{{"family", "Silva"}, {"given", "Ana"}}));
        QCOMPARE(csl.value("author").toArray().at(1).toObject(),
                 (QJsonObject{{"family", "Souza"}}));
        QCOMPARE(csl.value("issued")
                     .toObject()
                     .value("date-parts")
                     .toArray()
                     .at(0)
                     .toArray()
                     .at(0)
                     .toInt(),
                 2021);
        QCOMPARE(ready.value("csl_incomplete").toBool(), false);
        const QJsonObject queued = list.at(1).toObject();
        QCOMPARE(queued.value("status").toString(), QStringLiteral("queued"));
        QCOMPARE(queued.value("filename").toString(), QStringLiteral("waiting.pdf"));
        // A queued article has no conversion time, so converted_at is JSON null.
        QVERIFY(queued.value("converted_at").isNull());
        const QJsonObject failed = list.at(2).toObject();
        QCOMPARE(failed.value("status").toString(), QStringLiteral("error"));
        QCOMPARE(failed.value("error").toString(), QStringLiteral("Could not read the PDF"));

        // The files, as a converted article has them.
        const QString base = QStringLiteral("/articles/") + kReadyId;
        // Each file comes back byte for byte: content from the JSON, the PDF and the asset from
        // base64, and the cover from the file on disk.
        QCOMPARE(http.get(base + "/content").object(), seedContent());
        QCOMPARE(http.get(base + "/pdf").body, QByteArray("%PDF-1.4 seeded"));
        QCOMPARE(http.get(base + "/cover").body, QByteArray("jpeg bytes"));
        QCOMPARE(http.get(base + "/assets/fig-1.png").body, QByteArray("png bytes"));
        // The queued article has no content yet, so the server answers 409; its id is the one the
        // server picked.
        QCOMPARE(http.get(QStringLiteral("/articles/%1/content").arg(queued.value("id").toString()))
                     .status,
                 409);
        // Read from the /me reply fetched earlier, so the seeded files already count toward
        // storage at start.
        QVERIFY(me.value("storage_used_bytes").toInteger() > 0);

        // Annotations take revisions in the order given; a later pull starts from there.
        QJsonObject pulled = http.get(QStringLiteral("/annotations?since=0")).object();
        QCOMPARE(pulled.value("rev").toInt(), 3);
        const QJsonArray items = pulled.value("items").toArray();
        QCOMPARE(items.size(), 3);
        QCOMPARE(items.at(0).toObject().value("kind").toString(), QStringLiteral("work"));
        QCOMPARE(items.at(1).toObject().value("kind").toString(), QStringLiteral("highlight"));
        QCOMPARE(items.at(2).toObject().value("deleted").toBool(), true);
        QCOMPARE(http.get(QStringLiteral("/annotations?since=2"))
                     .object()
                     .value("items")
                     .toArray()
                     .size(),
                 1);

        // A restart on the same data keeps what changed since and seeds nothing twice.
        QCOMPARE(http.del(base).status, 204);
        // The server stops and starts on the same data directory with the same --seed. The account
        // already exists, so the deleted article is not added again and the revision stays at 3.
        server.stop();
        QVERIFY2(server.start(), qPrintable(server.log()));
        http.setBase(server.baseUrl());
        QCOMPARE(http.get(QStringLiteral("/articles")).array().size(), 2);
        QCOMPARE(http.get(QStringLiteral("/annotations?since=0")).object().value("rev").toInt(), 3);
        // The log reports how many seeded accounts were skipped because they already existed.
        QVERIFY(server.log().contains(QStringLiteral("1 accounts existed")));
    }

    // Each row pairs a seed with a piece of the error text the server must print. The lambda
    // changes only the first article, the ready one, so every other part of the seed stays valid.
    void faultySeedsStopTheStart_data() {
        QTest::addColumn<QJsonObject>("seed");
        QTest::addColumn<QString>("message");
        const auto with = [](const QString& key, const QJsonValue& value) {
            QJsonObject account = seedAccount();
            QJsonArray articles = account.value("articles").toArray();
            QJsonObject first = articles.at(0).toObject();
            first.insert(key, value);
            articles[0] = first;
            account.insert("articles", articles);
            return QJsonObject{{"accounts", QJsonArray{account}}};
        };
        // "a1" is not 32 lower-case hexadecimal digits.
        QTest::newRow("an id the server would never make")
            << with("id", "a1") << "\"id\" must be 32 lower-case hexadecimal digits";
        // An asset name may not contain a folder part such as "../".
        QTest::newRow("a picture name with a folder")
            << with("assets", QJsonObject{{"../escape.png", seedFile("x")}})
            << "is not a bare picture name";
        // A path-form file that does not exist beside seed.json.
        QTest::newRow("a file that is not there")
            << with("pdf", QJsonObject{{"path", "missing.pdf"}}) << "cannot read";
        // The seed may only make the statuses shown in the valid seed: ready (implied), queued and
        // error; "converting" is refused.
        QTest::newRow("a status the seed cannot make")
            << with("status", "converting") << "\"status\" must be";
        // A value that is not an e-mail address is reported with the same "\"email\" is missing"
        // text as an absent one.
        QJsonObject account = seedAccount();
        account.insert("email", "not an address");
        QTest::newRow("an account without an e-mail address")
            << QJsonObject{{"accounts", QJsonArray{account}}} << "\"email\" is missing";
        // Two copies of the same account share one e-mail address.
        QTest::newRow("the same e-mail twice")
            << QJsonObject{{"accounts", QJsonArray{seedAccount(), seedAccount()}}}
            << "the e-mail is used twice";
    }
    void faultySeedsStopTheStart() {
        QFETCH(QJsonObject, seed);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString seedPath = dir.filePath(QStringLiteral("seed.json"));
        // An empty cover.jpg exists so that the ready article's cover path resolves, and each row
        // fails only on its own fault.
        QFile cover(dir.filePath(QStringLiteral("cover.jpg")));
        QVERIFY(cover.open(QIODevice::WriteOnly));
        cover.close();
        writeSeed(seedPath, seed);
        QProcess server;
        server.start(testpaths::serverBinary(),
                     {QStringLiteral("--dev"), QStringLiteral("--seed"), seedPath,
                      QStringLiteral("--data"), dir.filePath(QStringLiteral("data")),
                      QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
        // The server must exit on its own within 15 seconds, with exit code 1 for a seed it
        // refuses.
        QVERIFY(server.waitForFinished(15000));
        QCOMPARE(server.exitCode(), 1);
        const QString error = QString::fromUtf8(server.readAllStandardError());
        // Only a piece of the message is matched, and the whole standard error output is printed
        // when it is missing.
        QVERIFY2(error.contains(message), qPrintable(error));
        // Nothing of a refused seed was kept.
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("data/files"))) ||
                QDir(dir.filePath(QStringLiteral("data/files")))
                    .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                    .isEmpty());
    }

    // A running development server takes more articles for a signed-in account, shaped as in a
    // seed; files come inline only, and an id already taken is refused with nothing written.
    void articlesAreAddedWhileRunning() {
        // The account keeps its credentials but starts with no articles and no annotations, so the
        // list later holds only what this test adds.
        QTemporaryDir dir;
        const QString seedPath = dir.filePath(QStringLiteral("seed.json"));
        QJsonObject account = seedAccount();
        account.remove("articles");
        account.remove("annotations");
        writeSeed(seedPath, {{"accounts", QJsonArray{account}}});
        ServerProcess server({QStringLiteral("--dev"), QStringLiteral("--seed"), seedPath});
        QVERIFY2(server.start(), qPrintable(server.log()));
        TestHttp http(server.baseUrl());
        // Without a token the route answers 401.
        QCOMPARE(http.post(QStringLiteral("/dev/articles"), {{"articles", QJsonArray{}}}).status,
                 401);
        http.setToken(signIn(http));

        // The id is given here, so a second post of the same article can collide with it.
        // converted_at 1 is earlier than created_at 20 and is still accepted unchanged.
        const QJsonObject ready{{"id", kReadyId},           {"title", "Added"},
                                {"created_at", 20},         {"converted_at", 1},
                                {"content", seedContent()}, {"pdf", seedFile("%PDF-1.4 added")}};
        // No "error" text is given; the reply checked below still carries "Could not read the PDF"
        // for this failed article.
        const QJsonObject failed{{"title", "Broken"}, {"status", "error"}, {"created_at", 10}};
        const HttpReply added =
            http.post(QStringLiteral("/dev/articles"), {{"articles", QJsonArray{ready, failed}}});
        QCOMPARE(added.status, 201);
        // The 201 body is the array of created articles. It equals the whole /articles list, which
        // shows that the list holds these two and no others.
        const QJsonArray answered = QJsonDocument::fromJson(added.body).array();
        QCOMPARE(answered.size(), 2);
        QCOMPARE(http.get(QStringLiteral("/articles")).array(), answered);
        QCOMPARE(answered.at(0).toObject().value("converted_at").toInteger(), 1);
        QCOMPARE(answered.at(1).toObject().value("error").toString(),
                 QStringLiteral("Could not read the PDF"));
        const QString base = QStringLiteral("/articles/") + kReadyId;
        QCOMPARE(http.get(base + "/content").object(), seedContent());
        QCOMPARE(http.get(base + "/pdf").body, QByteArray("%PDF-1.4 added"));

        // kReadyId is already taken, so the server answers 409.
        QCOMPARE(
            http.post(QStringLiteral("/dev/articles"), {{"articles", QJsonArray{ready}}}).status,
            409);
        // Over HTTP only inline base64 files are accepted, even though seed.json sits in the
        // seed's folder. The list still holds 2 articles afterwards, so nothing of the refused
        // batch was stored.
        QJsonObject named{{"title", "Named file"}, {"pdf", QJsonObject{{"path", "seed.json"}}}};
        const HttpReply refused =
            http.post(QStringLiteral("/dev/articles"), {{"articles", QJsonArray{named}}});
        QCOMPARE(refused.status, 400);
        QVERIFY2(refused.detail().contains(QStringLiteral("base64")), qPrintable(refused.detail()));
        QCOMPARE(http.get(QStringLiteral("/articles")).array().size(), 2);
    }

    // Without --dev the route does not exist: the server answers 404 even without a token.
    void articlesAreAddedOnlyInDevelopmentMode() {
        ServerProcess server;
        QVERIFY2(server.start(), qPrintable(server.log()));
        TestHttp http(server.baseUrl());
        QCOMPARE(http.post(QStringLiteral("/dev/articles"), {{"articles", QJsonArray{}}}).status,
                 404);
    }

    // The seed file is never written, so the exit code 2 and the message naming --dev come with no
    // seed to read.
    void seedNeedsDevelopmentMode() {
        QTemporaryDir dir;
        QProcess server;
        server.start(testpaths::serverBinary(),
                     {QStringLiteral("--seed"), dir.filePath(QStringLiteral("seed.json")),
                      QStringLiteral("--data"), dir.filePath(QStringLiteral("data"))});
        QVERIFY(server.waitForFinished(15000));
        QCOMPARE(server.exitCode(), 2);
        QVERIFY(QString::fromUtf8(server.readAllStandardError()).contains(QStringLiteral("--dev")));
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestServerSeed)
#include "tst_server_seed.moc"
