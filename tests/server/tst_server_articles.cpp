// The library over HTTP: uploads and duplicates, the article record, files, progress and
// reading states, citation data, isolation between accounts, path traversal, quotas, and
// imports by link with their refusal of private addresses.
#include "server/server_test_http.h"
#include "support/server_process.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

// A plain web server for the import tests: fixed answers by path, and a count of requests.
class TinyWebServer : public QObject {
public:
    // A canned reply for one path; an empty location means no Location header is sent, and a
    // non-empty one is what makes a 302 row act as a redirect.
    struct Answer {
        int status = 200;
        QByteArray contentType;
        QByteArray body;
        QByteArray location;
    };

    TinyWebServer() {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    // Inserting a path that is already routed replaces its answer. Keys are compared with the raw
    // request target, so percent escapes must be written as the client sends them, for example
    // "/files/Moved%20Paper.pdf".
    void route(const QByteArray& path, Answer answer) { m_routes.insert(path, std::move(answer)); }
    // The path is appended as given, so it must start with a slash; the host is the literal
    // loopback address, not a name.
    [[nodiscard]] QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    // Counts only requests whose headers arrived in full, so zero means no request got as far as a
    // blank line.
    [[nodiscard]] int requests() const { return m_requests; }

private:
    // Bytes are gathered per socket until the blank line that ends the headers; any request body
    // is ignored, and one answer is sent per connection.
    void serve(QTcpSocket* socket) {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n")) {
            return;
        }
        ++m_requests;
        // The request target is the second space-separated word: "GET /paper.pdf HTTP/1.1" gives
        // "/paper.pdf". With no space, value(1) yields an empty path, which matches no route.
        const QByteArray path = buffer.split(' ').value(1);
        m_buffers.remove(socket);
        // Any unrouted path, "/nothing" for instance, gets a 404 with the body "missing".
        const Answer answer = m_routes.value(path, Answer{404, "text/plain", "missing", {}});
        // The reason phrase is a fixed placeholder; only the numeric status carries meaning for
        // the client.
        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\n";
        head += "Content-Type: " + answer.contentType + "\r\n";
        head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
        if (!answer.location.isEmpty()) {
            head += "Location: " + answer.location + "\r\n";
        }
        // With "Connection: close" and the disconnect below, the client cannot reuse the
        // connection and must open a new one for a redirect.
        head += "Connection: close\r\n\r\n";
        socket->write(head + answer.body);
        // Qt closes the socket only after the pending reply bytes have been written, so the answer
        // is not cut short.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QByteArray, Answer> m_routes;
    // Unfinished header bytes per socket; the entry is dropped as soon as a full request is
    // answered.
    QHash<QTcpSocket*, QByteArray> m_buffers;
    int m_requests = 0;
};

// The seventeen keys of an article record, in the order the server is expected to write them;
// uploadMakesArticleRecord finds each by byte offset, so reordering this list changes what the
// test demands.
const char* const kArticleKeys[] = {
    "id",         "filename",      "title",    "status",         "error",      "error_code",
    "created_at", "converted_at",  "progress", "publisher",      "journal",    "topics",
    "cover_at",   "reading_state", "csl",      "csl_incomplete", "translation"};

} // namespace

// QtTest runs the private slots in the order declared, and later tests lean on earlier ones:
// m_article is set by uploadMakesArticleRecord, and the article counts checked for Alice and Bob
// assume the deletes done in earlier tests.
class TestServerArticles : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void uploadMakesArticleRecord();
    void sameBytesGiveTheExistingArticle();
    void refusedUploads_data();
    void refusedUploads();
    void filesOfAnArticle();
    void accountsAreIsolated();
    void statusOfSeveralArticles();
    void assetNamesCannotLeaveTheArticle_data();
    void assetNamesCannotLeaveTheArticle();
    void progressKeepsTheNewer();
    void progressShapeIsChecked_data();
    void progressShapeIsChecked();
    void readingState();
    void citationDataMergeAndReplace();
    void reconvertAndTranslation();
    void deleteRemovesFiles();
    void quotaAndSizeLimits();
    void importByLink();
    void importRefusesPrivateAddresses_data();
    void importRefusesPrivateAddresses();

private:
    // Posts bytes under the fixed name "zoo-design.pdf" whatever they hold, and returns the new
    // id, or an empty string after logging the status and body when the status differs from the
    // one expected.
    QString upload(TestHttp& http, const QByteArray& bytes, int expectedStatus = 201);

    std::unique_ptr<ServerProcess> m_server;
    std::unique_ptr<TestHttp> m_alice;
    std::unique_ptr<TestHttp> m_bob;
    QString m_article; // Alice's zoo-design.pdf
};

void TestServerArticles::initTestCase() {
    // Stops early when the shared test PDF cannot be read, before any server is started.
    QVERIFY(!sharedPdf("zoo-design.pdf").isEmpty());
    m_server = std::make_unique<ServerProcess>(
        QStringList{QStringLiteral("--dev"), QStringLiteral("--allow-private-fetch")});
    // On a failed start, the server's log becomes the failure message.
    QVERIFY2(m_server->start(), qPrintable(m_server->log()));
    m_alice = std::make_unique<TestHttp>(m_server->baseUrl());
    // Two separate accounts on one server, each client holding its own token, so the isolation
    // tests compare what one sees of the other.
    m_alice->setToken(signUp(*m_alice, QStringLiteral("alice@example.org")));
    m_bob = std::make_unique<TestHttp>(m_server->baseUrl());
    m_bob->setToken(signUp(*m_bob, QStringLiteral("bob@example.org")));
    QVERIFY(!m_alice->token().isEmpty() && !m_bob->token().isEmpty());
}

QString TestServerArticles::upload(TestHttp& http, const QByteArray& bytes, int expectedStatus) {
    const HttpReply reply = http.upload(bytes, QStringLiteral("zoo-design.pdf"));
    if (reply.status != expectedStatus) {
        qWarning() << reply.status << reply.body;
        return {};
    }
    return reply.object().value("id").toString();
}

// The first upload of this file for Alice must answer 201, and its id becomes m_article for every
// later test.
void TestServerArticles::uploadMakesArticleRecord() {
    const HttpReply reply =
        m_alice->upload(sharedPdf("zoo-design.pdf"), QStringLiteral("zoo-design.pdf"));
    QCOMPARE(reply.status, 201);
    // The seventeen keys in their order, then "duplicate".
    qsizetype last = -1;
    for (const char* key : kArticleKeys) {
        // A missing key gives -1, which can never exceed the previous offset, so absence fails
        // just as a wrong order does.
        const qsizetype at = reply.body.indexOf(QByteArray("\"") + key + "\":");
        QVERIFY2(at > last, key);
        last = at;
    }
    QVERIFY(reply.body.indexOf("\"duplicate\":false") > last);
    const QJsonObject article = reply.object();
    m_article = article.value("id").toString();
    QCOMPARE(article.value("filename").toString(), QStringLiteral("zoo-design.pdf"));
    // Any stage of conversion is accepted, so the test does not depend on how fast the conversion
    // runs.
    QVERIFY(QStringList({"queued", "converting", "ready"})
                .contains(article.value("status").toString()));
    // The timestamp is in milliseconds since the Unix epoch; a count in seconds would be about a
    // thousand times smaller and fail here.
    QVERIFY(article.value("created_at").toDouble() > 1.6e12);
    QVERIFY(article.value("topics").isArray());
    QCOMPARE(article.value("translation").toObject().value("status").toString(),
             QStringLiteral("none"));
    // Progress and reading state stay null until a client sets them.
    QVERIFY(article.value("progress").isNull());
    QVERIFY(article.value("reading_state").isNull());
    // At least the file's size, since the account may count more than the PDF itself.
    QCOMPARE(m_alice->get(QStringLiteral("/me")).object().value("storage_used_bytes").toInt() >=
                 sharedPdf("zoo-design.pdf").size(),
             true);
}

// Duplicates are found by content, not name: the same bytes under "other name.pdf" answer 200 with
// the first article, whose filename is unchanged, and Alice's list still holds one article.
void TestServerArticles::sameBytesGiveTheExistingArticle() {
    const HttpReply again =
        m_alice->upload(sharedPdf("zoo-design.pdf"), QStringLiteral("other name.pdf"));
    QCOMPARE(again.status, 200);
    QCOMPARE(again.object().value("duplicate").toBool(), true);
    QCOMPARE(again.object().value("id").toString(), m_article);
    QCOMPARE(again.object().value("filename").toString(), QStringLiteral("zoo-design.pdf"));
    QCOMPARE(m_alice->get(QStringLiteral("/articles")).array().size(), 1);
}

void TestServerArticles::refusedUploads_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("detail");
    QTest::newRow("web page named .pdf")
        << sharedPdf("not-a-pdf.pdf") << "file" << 400 << "file_not_pdf";
    // A zero-byte file is refused as not a PDF rather than as a missing file.
    QTest::newRow("empty file") << QByteArray() << "file" << 400 << "file_not_pdf";
    // Valid PDF bytes sent in a multipart field other than "file" count as no file at all.
    QTest::newRow("part not named file")
        << sharedPdf("zoo-design.pdf") << "document" << 400 << "file_required";
}

void TestServerArticles::refusedUploads() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, field);
    QFETCH(int, status);
    QFETCH(QString, detail);
    // Bob's library must still be empty afterwards; these uploads run before any of his accepted
    // ones.
    const HttpReply reply = m_bob->upload(bytes, QStringLiteral("x.pdf"), field);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.detail(), detail);
    QCOMPARE(m_bob->get(QStringLiteral("/articles")).array().size(), 0);
}

void TestServerArticles::filesOfAnArticle() {
    HttpReply reply = m_alice->get(QStringLiteral("/articles/") + m_article);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.object().value("id").toString(), m_article);
    reply = m_alice->get(QStringLiteral("/articles/%1/pdf").arg(m_article));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, sharedPdf("zoo-design.pdf"));
    QCOMPARE(reply.header("Content-Type"), QByteArray("application/pdf"));

    // A well-formed id of 32 hex digits that matches no article of Alice's.
    reply = m_alice->get(QStringLiteral("/articles/0123456789abcdef0123456789abcdef"));
    QCOMPARE(reply.status, 404);
    QCOMPARE(reply.detail(), QStringLiteral("article_not_found"));
    // raw() sends the path as written, so both the escaped and the plain parent-folder forms reach
    // the server unnormalized, and neither may reach settings.json.
    QCOMPARE(m_alice->raw("GET", "/articles/..%2F..%2Fsettings.json").status, 404);
    QCOMPARE(m_alice->raw("GET", "/articles/../settings.json").status, 404);

    // A PDF that cannot be converted never has content or a cover.
    const QString broken = upload(*m_alice, sharedPdf("broken-truncated-coin.pdf"));
    QVERIFY(!broken.isEmpty());
    reply = m_alice->get(QStringLiteral("/articles/%1/content").arg(broken));
    QCOMPARE(reply.status, 409);
    QCOMPARE(reply.detail(), QStringLiteral("article_not_converted"));
    reply = m_alice->get(QStringLiteral("/articles/%1/cover").arg(broken));
    QCOMPARE(reply.status, 404);
    QCOMPARE(reply.detail(), QStringLiteral("cover_not_found"));
    // Removed so that Alice is left with m_article as her only article.
    QCOMPARE(m_alice->del(QStringLiteral("/articles/") + broken).status, 204);
}

void TestServerArticles::accountsAreIsolated() {
    // Bob sees nothing of Alice's and cannot touch it: every answer is "not found".
    QCOMPARE(m_bob->get(QStringLiteral("/articles")).array().size(), 0);
    const QString base = QStringLiteral("/articles/") + m_article;
    // Even the sub-resources answer article_not_found, not asset_not_found or
    // translation_not_found, so a foreign article cannot be told apart from a missing one.
    for (const QString& path : {base, base + "/pdf", base + "/content", base + "/cover",
                                base + "/assets/b0.png", base + "/translation"}) {
        const HttpReply reply = m_bob->get(path);
        QCOMPARE(reply.status, 404);
        QCOMPARE(reply.detail(), QStringLiteral("article_not_found"));
    }
    // A well-formed progress body, so the 404 comes from ownership and not from validation.
    QCOMPARE(
        m_bob
            ->put(base + "/progress",
                  {{"block_index", 1}, {"char_offset", 0}, {"percent", 0.5}, {"updated_at", 10}})
            .status,
        404);
    QCOMPARE(m_bob->put(base + "/csl", {{"title", "mine now"}}).status, 404);
    QCOMPARE(m_bob->post(base + "/reconvert").status, 404);
    QCOMPARE(m_bob->del(base).status, 404);
    // Bob's refused delete left Alice's article in place.
    QCOMPARE(m_alice->get(base).status, 200);
    // The same bytes are a separate article in Bob's library.
    const QString bobs = upload(*m_bob, sharedPdf("zoo-design.pdf"));
    QVERIFY(!bobs.isEmpty() && bobs != m_article);
    // Bob's library is emptied again; deleteRemovesFiles expects zero storage for him, and
    // importByLink expects exactly two articles at the end.
    QCOMPARE(m_bob->del(QStringLiteral("/articles/") + bobs).status, 204);
}

void TestServerArticles::statusOfSeveralArticles() {
    // A light answer for the articles a client follows: only the account's own, in the order
    // asked, with the conversion and translation state.
    const QString unknown = QString(m_article).replace(0, 4, QStringLiteral("0000"));
    HttpReply reply =
        m_alice->get(QStringLiteral("/articles/status?ids=%1,%2").arg(unknown, m_article));
    QCOMPARE(reply.status, 200);
    const QJsonArray states = reply.array();
    // The unknown id is dropped silently instead of failing the request, so one entry comes back
    // for the two ids asked.
    QCOMPARE(states.size(), 1);
    const QJsonObject state = states.first().toObject();
    const QJsonObject record = m_alice->get(QStringLiteral("/articles/") + m_article).object();
    QCOMPARE(state.value("id").toString(), m_article);
    QCOMPARE(state.value("status"), record.value("status"));
    QCOMPARE(state.value("converted_at"), record.value("converted_at"));
    QCOMPARE(state.value("translation").toObject().value("status"),
             record.value("translation").toObject().value("status"));
    // Ids from another account are left out just as unknown ones are.
    QCOMPARE(m_bob->get(QStringLiteral("/articles/status?ids=") + m_article).array().size(), 0);
    QCOMPARE(m_alice->get(QStringLiteral("/articles/status?ids=")).array().size(), 0);
    // A value containing dots and a slash is refused as a whole with 422, not filtered out.
    reply = m_alice->get(QStringLiteral("/articles/status?ids=../x"));
    QCOMPARE(reply.status, 422);
    QCOMPARE(reply.detail(), QStringLiteral("invalid_ids"));
}

// "missing picture" is the baseline: every traversal form must get the same 404 and
// asset_not_found as a plain absent file.
void TestServerArticles::assetNamesCannotLeaveTheArticle_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("parent folders") << QByteArray("../../../sorvel.db");
    QTest::newRow("parent folder, encoded slash") << QByteArray("..%2F..%2F..%2Fsorvel.db");
    QTest::newRow("the PDF beside the assets") << QByteArray("../original.pdf");
    QTest::newRow("encoded dots") << QByteArray("%2E%2E/original.pdf");
    QTest::newRow("absolute path") << QByteArray("%2Fetc%2Fpasswd");
    QTest::newRow("sub-folder") << QByteArray("a/b.png");
    QTest::newRow("backslashes") << QByteArray("..%5C..%5Csettings.json");
    QTest::newRow("hidden file") << QByteArray(".hidden.png");
    QTest::newRow("dot dot") << QByteArray("..");
    QTest::newRow("missing picture") << QByteArray("nothing-here.png");
}

void TestServerArticles::assetNamesCannotLeaveTheArticle() {
    QFETCH(QByteArray, name);
    // raw() keeps escapes such as %2F, %2E and %5C intact, so each row reaches the server exactly
    // as written.
    const HttpReply reply =
        m_alice->raw("GET", "/articles/" + m_article.toUtf8() + "/assets/" + name);
    QCOMPARE(reply.status, 404);
    QVERIFY2(reply.body.contains("asset_not_found"), reply.body.constData());
}

// The position with the larger updated_at wins: 2000 is stored, 1000 is refused, and 3000 replaces
// it.
void TestServerArticles::progressKeepsTheNewer() {
    const QString path = QStringLiteral("/articles/%1/progress").arg(m_article);
    HttpReply reply = m_alice->put(
        path, {{"block_index", 7}, {"char_offset", 12}, {"percent", 0.25}, {"updated_at", 2000}});
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.object().value("block_index").toInt(), 7);
    // An older position is not taken; the stored one is answered.
    reply = m_alice->put(
        path, {{"block_index", 1}, {"char_offset", 0}, {"percent", 0.05}, {"updated_at", 1000}});
    // A stale write still answers 200, carrying the stored position in the reply.
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.object().value("block_index").toInt(), 7);
    QCOMPARE(reply.object().value("updated_at").toInt(), 2000);
    // A whole percentage given as an integer is stored as a fraction.
    reply = m_alice->put(
        path, {{"block_index", 40}, {"char_offset", 3}, {"percent", 1}, {"updated_at", 3000}});
    QCOMPARE(reply.object().value("percent").toDouble(), 1.0);
    QVERIFY(reply.body.contains("\"percent\":1.0"));
    const QJsonObject article = m_alice->get(QStringLiteral("/articles/") + m_article).object();
    // The article record shows the latest stored position, block 40.
    QCOMPARE(article.value("progress").toObject().value("block_index").toInt(), 40);
}

void TestServerArticles::progressShapeIsChecked_data() {
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<QString>("detail");
    // A missing updated_at and a textual one give the same detail; the other rows carry 9000, so
    // only their shape is at fault.
    QTest::newRow("no time") << QJsonObject{{"block_index", 1},
                                            {"char_offset", 0},
                                            {"percent", 0.1}}
                             << "updated_at_required";
    QTest::newRow("time as text") << QJsonObject{{"block_index", 1},
                                                 {"char_offset", 0},
                                                 {"percent", 0.1},
                                                 {"updated_at", "now"}}
                                  << "updated_at_required";
    // Percent is a fraction no greater than one, so 1.5 is out of range.
    QTest::newRow("percent above one") << QJsonObject{{"block_index", 1},
                                                      {"char_offset", 0},
                                                      {"percent", 1.5},
                                                      {"updated_at", 9000}}
                                       << "invalid_progress";
    QTest::newRow("negative block") << QJsonObject{{"block_index", -1},
                                                   {"char_offset", 0},
                                                   {"percent", 0.1},
                                                   {"updated_at", 9000}}
                                    << "invalid_progress";
    QTest::newRow("offset missing")
        << QJsonObject{{"block_index", 1}, {"percent", 0.1}, {"updated_at", 9000}}
        << "invalid_progress";
    // The block index must be an integer; 1.5 is refused although it is numeric.
    QTest::newRow("block as real") << QJsonObject{{"block_index", 1.5},
                                                  {"char_offset", 0},
                                                  {"percent", 0.1},
                                                  {"updated_at", 9000}}
                                   << "invalid_progress";
}

void TestServerArticles::progressShapeIsChecked() {
    QFETCH(QJsonObject, body);
    QFETCH(QString, detail);
    const HttpReply reply =
        m_alice->put(QStringLiteral("/articles/%1/progress").arg(m_article), body);
    // These run after progressKeepsTheNewer stored updated_at 3000; at 9000 every body is newer,
    // so a 422 can only come from the shape.
    QCOMPARE(reply.status, 422);
    QCOMPARE(reply.detail(), detail);
}

void TestServerArticles::readingState() {
    const QString path = QStringLiteral("/articles/%1/state").arg(m_article);
    // Reading states follow the same newest-wins rule as progress, keyed on updated_at.
    HttpReply reply =
        m_alice->put(path, {{"state", "reading"}, {"updated_at", 500}, {"auto", true}});
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.object().value("auto").toBool(), true);
    // 400 is older than the stored 500, so "want" is ignored and "reading" comes back.
    reply = m_alice->put(path, {{"state", "want"}, {"updated_at", 400}});
    QCOMPARE(reply.object().value("state").toString(), QStringLiteral("reading"));
    reply = m_alice->put(path, {{"state", "read"}, {"updated_at", 600}, {"auto", false}});
    QCOMPARE(reply.object().value("state").toString(), QStringLiteral("read"));
    // With auto false the key is left out of the answer altogether rather than written as false.
    QVERIFY(!reply.object().contains("auto"));
    // An unknown state name is refused even with a newer time, 700.
    reply = m_alice->put(path, {{"state", "finished"}, {"updated_at", 700}});
    QCOMPARE(reply.status, 422);
    QCOMPARE(reply.detail(), QStringLiteral("invalid_state"));
    reply = m_alice->put(path, {{"state", "read"}});
    QCOMPARE(reply.detail(), QStringLiteral("updated_at_required"));
    const QJsonObject article = m_alice->get(QStringLiteral("/articles/") + m_article).object();
    QCOMPARE(article.value("reading_state").toObject().value("state").toString(),
             QStringLiteral("read"));
}

// The automatic citation data from conversion is read first so the merge can be checked key by
// key.
void TestServerArticles::citationDataMergeAndReplace() {
    const QString path = QStringLiteral("/articles/%1/csl").arg(m_article);
    const QJsonObject before = m_alice->get(QStringLiteral("/articles/") + m_article).object();
    const QJsonObject automatic = before.value("csl").toObject();

    HttpReply reply =
        m_alice->put(path, {{"title", "Edited title"}, {"container-title", "Journal of Tests"}});
    QCOMPARE(reply.status, 200);
    QJsonObject csl = reply.object().value("csl").toObject();
    QCOMPARE(csl.value("title").toString(), QStringLiteral("Edited title"));
    QCOMPARE(csl.value("container-title").toString(), QStringLiteral("Journal of Tests"));
    for (auto it = automatic.begin(); it != automatic.end(); ++it) {
        if (it.key() != "title" && it.key() != "container-title") {
            QCOMPARE(csl.value(it.key()), it.value()); // the automatic data stays
        }
    }

    const QJsonArray authors{QJsonObject{{"family", "Zeileis"}, {"given", "Achim"}}};
    const QJsonObject issued{{"date-parts", QJsonArray{QJsonArray{2004}}}};
    // With author and issued added to the edited title, the record is no longer marked incomplete.
    reply = m_alice->put(path, {{"author", authors}, {"issued", issued}});
    QCOMPARE(reply.object().value("csl_incomplete").toBool(), false);
    QCOMPARE(reply.object().value("csl").toObject().value("title").toString(),
             QStringLiteral("Edited title"));

    // Replacing discards everything else, the automatic data included.
    reply = m_alice->put(path, {{"title", "Only this"}, {"_replace", true}});
    csl = reply.object().value("csl").toObject();
    // The "_replace" flag itself is not stored; only title remains, and the record is incomplete
    // again.
    QCOMPARE(csl.keys(), QStringList{QStringLiteral("title")});
    QCOMPARE(reply.object().value("csl_incomplete").toBool(), true);

    // A field of the wrong type refuses the whole body with invalid_csl.
    reply = m_alice->put(path, {{"author", "not a list"}});
    QCOMPARE(reply.status, 422);
    QCOMPARE(reply.detail(), QStringLiteral("invalid_csl"));

    // Merged fields add up across requests, but never beyond what one body may carry.
    for (const QString& prefix : {QStringLiteral("a"), QStringLiteral("b")}) {
        QJsonObject many;
        for (int i = 0; i < 600; ++i) {
            many.insert(prefix + QString::number(i), i);
        }
        reply = m_alice->put(path, many);
    }
    // Only the second request's reply is checked here; the 601 keys counted below show that the
    // first one was stored.
    QCOMPARE(reply.status, 422);
    QCOMPARE(reply.detail(), QStringLiteral("invalid_csl"));
    csl = m_alice->get(QStringLiteral("/articles/") + m_article).object().value("csl").toObject();
    QCOMPARE(csl.size(), 601);
    QVERIFY(!csl.contains(QStringLiteral("b0")));
}

void TestServerArticles::reconvertAndTranslation() {
    // Reconverting answers 200 with the article at some stage of conversion.
    HttpReply reply = m_alice->post(QStringLiteral("/articles/%1/reconvert").arg(m_article));
    QCOMPARE(reply.status, 200);
    QVERIFY(QStringList({"queued", "converting", "ready"})
                .contains(reply.object().value("status").toString()));
    reply = m_alice->get(QStringLiteral("/articles/%1/translation").arg(m_article));
    // No translation exists until one is requested.
    QCOMPARE(reply.status, 404);
    QCOMPARE(reply.detail(), QStringLiteral("translation_not_found"));
    // A development server translates with Apertium when it is installed; an article still
    // being converted cannot be translated yet (tst_server_translation covers the rest).
    reply = m_alice->post(QStringLiteral("/articles/%1/translation").arg(m_article));
    // Each accepted status is paired with its detail; a 200 carries no detail, hence the empty
    // string.
    const QHash<int, QString> answers = {{200, QString()},
                                         {409, QStringLiteral("article_not_converted")},
                                         {503, QStringLiteral("translation_not_configured")}};
    QVERIFY2(answers.contains(reply.status), reply.body.constData());
    QCOMPARE(reply.detail(), answers.value(reply.status));
}

void TestServerArticles::deleteRemovesFiles() {
    // Bob's only article at this point, so his storage returns to zero once it is deleted.
    const QString id = upload(*m_bob, sharedPdf("MVT_Rnews.pdf"));
    QVERIFY(!id.isEmpty());
    const QString accountId = m_bob->get(QStringLiteral("/me")).object().value("id").toString();
    // Files live under the data folder at files/<account id>/<article id>, with the PDF saved as
    // original.pdf.
    const QString dir = m_server->dataDir() + QStringLiteral("/files/%1/%2").arg(accountId, id);
    QVERIFY(QFile::exists(dir + QStringLiteral("/original.pdf")));
    QCOMPARE(m_bob->del(QStringLiteral("/articles/") + id).status, 204);
    QVERIFY(!QDir(dir).exists());
    QCOMPARE(m_bob->get(QStringLiteral("/articles/") + id).status, 404);
    // A second delete of the same id gets article_not_found.
    QCOMPARE(m_bob->del(QStringLiteral("/articles/") + id).detail(),
             QStringLiteral("article_not_found"));
    QCOMPARE(m_bob->get(QStringLiteral("/me")).object().value("storage_used_bytes").toInt(), 0);
}

void TestServerArticles::quotaAndSizeLimits() {
    // A separate server whose settings.json is written before it starts, so the limits apply from
    // its first request.
    ServerProcess small({QStringLiteral("--dev")});
    QFile settings(small.dataDir() + QStringLiteral("/settings.json"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(R"({"storage_quota_bytes": 250000, "max_upload_bytes": 200000})");
    settings.close();
    QVERIFY2(small.start(), qPrintable(small.log()));
    TestHttp http(small.baseUrl());
    http.setToken(signUp(http, QStringLiteral("small@example.org")));

    // 344 kB is over the 200000-byte upload limit, so the single-file check fails first.
    HttpReply reply = http.upload(sharedPdf("abntex2-modelo-artigo.pdf")); // 344 kB
    QCOMPARE(reply.status, 413);
    QCOMPARE(reply.detail(), QStringLiteral("file_too_large"));
    QCOMPARE(http.upload(sharedPdf("sandwich.pdf")).status, 201); // 181 kB
    // 92 kB is under the upload limit, but 181 + 92 = 273 kB is over the 250000-byte quota, so the
    // quota is what refuses it.
    reply = http.upload(sharedPdf("Rcpp-attributes.pdf"));        // 92 kB more
    QCOMPARE(reply.status, 413);
    QCOMPARE(reply.detail(), QStringLiteral("storage_quota_exceeded"));
    QCOMPARE(http.get(QStringLiteral("/articles")).array().size(), 1);
    // Nothing half-received stays behind.
    QCOMPARE(QDir(small.dataDir() + QStringLiteral("/tmp")).entryList(QDir::Files).size(), 0);
}

// Runs on the main server, whose --allow-private-fetch flag lets it fetch from TinyWebServer on
// 127.0.0.1.
void TestServerArticles::importByLink() {
    TinyWebServer web;
    web.route("/paper.pdf", {200, "application/pdf", sharedPdf("Rcpp-attributes.pdf"), {}});
    web.route("/page.html", {200, "text/html", sharedPdf("not-a-pdf.pdf"), {}});
    // A redirect to a percent-encoded path, served as application/octet-stream rather than as a
    // PDF type.
    web.route("/moved", {302, "text/plain", {}, "/files/Moved%20Paper.pdf"});
    web.route("/files/Moved%20Paper.pdf",
              {200, "application/octet-stream", sharedPdf("flexmix-intro.pdf"), {}});
    web.route("/broken", {500, "text/plain", "oops", {}});
    // Resolved against /shelf/relative, "../files/..." climbs from /shelf/ to / and gives
    // /files/Moved%20Paper.pdf; the fragment "#top" is not part of the request path.
    web.route("/shelf/relative", {302, "text/plain", {}, "../files/Moved%20Paper.pdf#top"});

    HttpReply reply =
        m_bob->post(QStringLiteral("/articles/from-url"), {{"pdf_url", web.url("/paper.pdf")}});
    QVERIFY2(reply.status == 201, reply.body.constData());
    // The filename is the last segment of the link's path.
    QCOMPARE(reply.object().value("filename").toString(), QStringLiteral("paper.pdf"));
    QCOMPARE(reply.object().value("duplicate").toBool(), false);
    const QString id = reply.object().value("id").toString();
    QCOMPARE(m_bob->get(QStringLiteral("/articles/%1/pdf").arg(id)).body,
             sharedPdf("Rcpp-attributes.pdf"));

    // The same link gives the same bytes, so it answers 200 as a duplicate and adds no article.
    reply = m_bob->post(QStringLiteral("/articles/from-url"), {{"pdf_url", web.url("/paper.pdf")}});
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.object().value("duplicate").toBool(), true);

    reply = m_bob->post(QStringLiteral("/articles/from-url"), {{"pdf_url", web.url("/moved")}});
    QVERIFY2(reply.status == 201, reply.body.constData());
    // The name comes from the address that answered after the redirect, with %20 decoded to a
    // space.
    QCOMPARE(reply.object().value("filename").toString(), QStringLiteral("Moved Paper.pdf"));
    // A relative redirect is resolved against the address that answered, dot segments and all.
    reply = m_bob->post(QStringLiteral("/articles/from-url"),
                        {{"pdf_url", web.url("/shelf/relative")}});
    QVERIFY2(reply.status == 200, reply.body.constData());
    // The relative redirect lands on the same file as "/moved", hence a duplicate.
    QCOMPARE(reply.object().value("duplicate").toBool(), true);

    reply = m_bob->post(QStringLiteral("/articles/from-url"), {{"pdf_url", web.url("/page.html")}});
    // The text/html page holding non-PDF bytes is refused, while the octet-stream PDF above was
    // accepted.
    QCOMPARE(reply.detail(), QStringLiteral("link_not_pdf"));
    reply = m_bob->post(QStringLiteral("/articles/from-url"), {{"pdf_url", web.url("/nothing")}});
    // An HTTP error from the remote side, 404 here and 500 below, becomes a 502 with
    // pdf_download_failed.
    QCOMPARE(reply.status, 502);
    QCOMPARE(reply.detail(), QStringLiteral("pdf_download_failed"));
    reply = m_bob->post(QStringLiteral("/articles/from-url"), {{"pdf_url", web.url("/broken")}});
    QCOMPARE(reply.detail(), QStringLiteral("pdf_download_failed"));
    for (const char* bad : {"ftp://example.org/a.pdf", "file:///etc/passwd", "not a link",
                            "http://user:pw@example.org/a.pdf", ""}) {
        reply = m_bob->post(QStringLiteral("/articles/from-url"), {{"pdf_url", bad}});
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.detail(), QStringLiteral("invalid_link"));
    }
    // Only paper.pdf and Moved Paper.pdf were added; duplicates and refusals add nothing.
    QCOMPARE(m_bob->get(QStringLiteral("/articles")).array().size(), 2);
}

void TestServerArticles::importRefusesPrivateAddresses_data() {
    QTest::addColumn<QString>("host");
    // Each row holds "%1" where the port of that row's web server is filled in.
    QTest::newRow("loopback") << "127.0.0.1:%1";
    QTest::newRow("loopback by name") << "localhost:%1";
    QTest::newRow("IPv6 loopback") << "[::1]:%1";
    QTest::newRow("IPv4-mapped loopback") << "[::ffff:127.0.0.1]:%1";
    QTest::newRow("unspecified") << "0.0.0.0:%1";
    QTest::newRow("private 10/8") << "10.1.2.3:%1";
    QTest::newRow("private 192.168/16") << "192.168.0.10:%1";
    QTest::newRow("cloud metadata, link-local") << "169.254.169.254:%1";
    QTest::newRow("IPv6 unique local") << "[fd00::1]:%1";
}

void TestServerArticles::importRefusesPrivateAddresses() {
    QFETCH(QString, host);
    // Function statics, so a single server without --allow-private-fetch and a single account
    // serve every data row, started on the first row.
    static std::unique_ptr<ServerProcess> strict;
    static std::unique_ptr<TestHttp> http;
    if (!strict) {
        strict = std::make_unique<ServerProcess>(QStringList{QStringLiteral("--dev")});
        QVERIFY2(strict->start(), qPrintable(strict->log()));
        http = std::make_unique<TestHttp>(strict->baseUrl());
        http->setToken(signUp(*http, QStringLiteral("careful@example.org")));
    }
    // A fresh web server per row, each on its own port; the link is built from that port so that a
    // fetch, if one happened, would reach it.
    TinyWebServer web;
    web.route("/paper.pdf", {200, "application/pdf", sharedPdf("zoo-design.pdf"), {}});
    const QString port = QString::number(QUrl(web.url(QStringLiteral("/"))).port());
    const QString url = QStringLiteral("http://") + host.arg(port) + QStringLiteral("/paper.pdf");
    const HttpReply reply = http->post(QStringLiteral("/articles/from-url"), {{"pdf_url", url}});
    QCOMPARE(reply.status, 400);
    QCOMPARE(reply.detail(), QStringLiteral("private_link"));
    // The refusal must happen before any connection: not one request reached the web server.
    QCOMPARE(web.requests(), 0);
}

// Creates a QCoreApplication without a GUI and runs the slots of TestServerArticles in order.
QTEST_GUILESS_MAIN(TestServerArticles)
#include "tst_server_articles.moc"
