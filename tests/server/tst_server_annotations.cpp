// Annotation records over HTTP: the four kinds, revisions, the older-record rule, tombstones,
// the checks on a record's shape, and isolation between accounts.
#include "server/server_test_http.h"
#include "support/server_process.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// A range within a single block, shared by every highlight and excerpt these tests send.
QJsonObject anchor() {
    return {{"start_block", 1}, {"start_offset", 0}, {"end_block", 1}, {"end_offset", 12}};
}

// Builds a highlight on article a1 with a fixed creation time. Only updatedAt and the deleted flag
// vary, since the server uses them to decide whether a record replaces one it holds.
QJsonObject highlight(const QString& id, qint64 updatedAt, bool deleted = false) {
    return {{"id", id},           {"article_id", "a1"},
            {"anchor", anchor()}, {"text", "marked words"},
            {"created_at", 1},    {"updated_at", updatedAt},
            {"deleted", deleted}};
}

} // namespace

// The slots share one account on one development-mode server and run in declaration order. The
// revision numbers they expect build on the records written by earlier slots.
class TestServerAnnotations : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void fourKindsAndRevisions();
    void olderRecordDoesNotReplace();
    void recordAsPulledIsTakenBack();
    void tombstonesAreKept();
    void refusedRecords_data();
    void refusedRecords();
    void idsWithSlashesAndColons();
    void accountsAreIsolated();
    void concurrentWritesTakeDistinctRevisions();

private:
    // The reply holds the account's current revision as "rev" and the records changed after the
    // given revision as "items".
    QJsonObject pull(TestHttp& http, int since) {
        return http.get(QStringLiteral("/annotations?since=%1").arg(since)).object();
    }

    std::unique_ptr<ServerProcess> m_server;
    std::unique_ptr<TestHttp> m_http;
};

// Development mode is used, and signUp's token is installed on the shared client for every slot.
void TestServerAnnotations::initTestCase() {
    m_server = std::make_unique<ServerProcess>(QStringList{QStringLiteral("--dev")});
    QVERIFY2(m_server->start(), qPrintable(m_server->log()));
    m_http = std::make_unique<TestHttp>(m_server->baseUrl());
    m_http->setToken(signUp(*m_http, QStringLiteral("notes@example.org")));
    QVERIFY(!m_http->token().isEmpty());
}

// Writes one record of each kind to a new account, then checks the numbering. Each change takes
// the next revision, and a pull after revision n returns only later changes.
void TestServerAnnotations::fourKindsAndRevisions() {
    // A new account starts at revision 0 with nothing to pull.
    QCOMPARE(pull(*m_http, 0).value("rev").toInt(), 0);
    const QJsonObject work{
        {"id", "w1"}, {"name", "Thesis"}, {"style", "apa"}, {"updated_at", 10}, {"deleted", false}};
    const QJsonObject excerpt{{"id", "e1"},
                              {"work_id", "w1"},
                              {"article_id", "a1"},
                              {"anchor", anchor()},
                              {"text", "quoted"},
                              {"comment", QJsonValue()},
                              {"source", QJsonObject{{"title", "Paper"}}},
                              {"created_at", 5},
                              {"updated_at", 11},
                              {"deleted", false}};
    const QJsonObject collection{{"id", "c1"},
                                 {"name", "Reading group"},
                                 {"color", "pink"},
                                 {"description", QJsonValue()},
                                 {"article_ids", QJsonArray{"a1", "a2"}},
                                 {"created_at", 3},
                                 {"updated_at", 12},
                                 {"deleted", false}};
    HttpReply reply = m_http->put(QStringLiteral("/annotations/work/w1"), work);
    QCOMPARE(reply.status, 200);
    // The reply echoes the stored record exactly, including explicit nulls such as the excerpt's
    // comment.
    QCOMPARE(reply.object(), work);
    QCOMPARE(m_http->put(QStringLiteral("/annotations/excerpt/e1"), excerpt).object(), excerpt);
    QCOMPARE(m_http->put(QStringLiteral("/annotations/highlight/h1"), highlight("h1", 13)).status,
             200);
    QCOMPARE(m_http->put(QStringLiteral("/annotations/collection/c1"), collection).object(),
             collection);

    QJsonObject all = pull(*m_http, 0);
    // Four writes raise the revision from 0 to 4, and the items come back in the order they were
    // written.
    QCOMPARE(all.value("rev").toInt(), 4);
    const QJsonArray items = all.value("items").toArray();
    QCOMPARE(items.size(), 4);
    const QStringList kinds = {"work", "excerpt", "highlight", "collection"};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(items[i].toObject().value("kind").toString(), kinds[i]);
    }
    // Pulled items carry an added "kind". Without it, the stored excerpt equals what was sent.
    QJsonObject stored = items[1].toObject();
    stored.remove("kind");
    QCOMPARE(stored, excerpt);

    // Since 2 returns revisions 3 and 4, the highlight and the collection, in that order.
    const QJsonObject later = pull(*m_http, 2);
    QCOMPARE(later.value("rev").toInt(), 4);
    QCOMPARE(later.value("items").toArray().size(), 2);
    QCOMPARE(later.value("items").toArray()[0].toObject().value("id").toString(),
             QStringLiteral("h1"));
    QCOMPARE(pull(*m_http, 4).value("items").toArray().size(), 0);

    // Sending the same record again is no change.
    QCOMPARE(m_http->put(QStringLiteral("/annotations/work/w1"), work).status, 200);
    // An identical resend takes no revision, so the counter stays at 4.
    QCOMPARE(pull(*m_http, 0).value("rev").toInt(), 4);
}

// Which copy wins depends on updated_at. An older copy is answered with 200 and the stored record,
// and uses no revision. A newer copy replaces the record and takes one revision.
void TestServerAnnotations::olderRecordDoesNotReplace() {
    HttpReply reply =
        m_http->put(QStringLiteral("/annotations/highlight/h2"), highlight("h2", 100));
    QCOMPARE(reply.status, 200);
    const int rev = pull(*m_http, 0).value("rev").toInt();
    QJsonObject older = highlight("h2", 50);
    older.insert("text", "stale text");
    reply = m_http->put(QStringLiteral("/annotations/highlight/h2"), older);
    QCOMPARE(reply.status, 200);
    // Trace: the stored time is 100 and 50 arrives, so the reply still shows 100 with the original
    // text.
    QCOMPARE(reply.object().value("updated_at").toInt(), 100);
    QCOMPARE(reply.object().value("text").toString(), QStringLiteral("marked words"));
    QCOMPARE(pull(*m_http, 0).value("rev").toInt(), rev);

    QJsonObject newer = highlight("h2", 150);
    newer.insert("text", "fresh text");
    reply = m_http->put(QStringLiteral("/annotations/highlight/h2"), newer);
    QCOMPARE(reply.object().value("text").toString(), QStringLiteral("fresh text"));
    const QJsonObject changes = pull(*m_http, rev);
    // The newer write at 150 adds exactly one revision. The pull after the earlier revision shows
    // only that change.
    QCOMPARE(changes.value("rev").toInt(), rev + 1);
    QCOMPARE(changes.value("items").toArray().size(), 1);
    // Each record appears once, with its latest form.
    int count = 0;
    // Counts the records with id h2 in a full pull. Replacing a record must not leave its older
    // form in the list.
    for (const QJsonValue& item : pull(*m_http, 0).value("items").toArray()) {
        count += item.toObject().value("id").toString() == QStringLiteral("h2");
    }
    QCOMPARE(count, 1);
}

// A record sent back as a pull lists it, with its "kind" and "rev" (ahead of "updated_at" in
// the body), is taken with its own time; the server's revision replaces the one it carried.
void TestServerAnnotations::recordAsPulledIsTakenBack() {
    QJsonObject pulled = highlight("h9", 200);
    pulled.insert("kind", "highlight");
    pulled.insert("rev", 7);
    const HttpReply reply = m_http->put(QStringLiteral("/annotations/highlight/h9"), pulled);
    QCOMPARE(reply.status, 200);
    // The reply equals a plain highlight, so the sent "kind" and "rev" are not stored as fields of
    // the record.
    QCOMPARE(reply.object(), highlight("h9", 200));
    const QJsonArray items = pull(*m_http, 0).value("items").toArray();
    // The newest write comes last in a full pull, so h9 is the last item.
    QJsonObject stored = items.last().toObject();
    QCOMPARE(stored.value("id").toString(), QStringLiteral("h9"));
    QCOMPARE(stored.value("updated_at").toInteger(), 200);
    // Passes whether the pulled record omits rev or carries the server's own value. It only fails
    // when the client's 7 was kept.
    QVERIFY(!stored.contains("rev") || stored.value("rev").toInt() != 7);
    // An older copy does not replace it.
    pulled.insert("updated_at", 100);
    pulled.insert("text", "stale");
    QCOMPARE(m_http->put(QStringLiteral("/annotations/highlight/h9"), pulled)
                 .object()
                 .value("text")
                 .toString(),
             QStringLiteral("marked words"));
}

// A deletion is a newer write with deleted set. The record stays as a tombstone that later pulls
// still return.
void TestServerAnnotations::tombstonesAreKept() {
    QCOMPARE(m_http->put(QStringLiteral("/annotations/highlight/h3"), highlight("h3", 10)).status,
             200);
    const int rev = pull(*m_http, 0).value("rev").toInt();
    QCOMPARE(
        m_http->put(QStringLiteral("/annotations/highlight/h3"), highlight("h3", 20, true)).status,
        200);
    // A pull after the live copy's revision shows only the deletion, marked deleted.
    const QJsonArray items = pull(*m_http, rev).value("items").toArray();
    QCOMPARE(items.size(), 1);
    QCOMPARE(items[0].toObject().value("deleted").toBool(), true);
    // An older live copy does not bring it back.
    const HttpReply reply =
        m_http->put(QStringLiteral("/annotations/highlight/h3"), highlight("h3", 15));
    // 15 is older than the deletion at 20, so the reply is still the tombstone.
    QCOMPARE(reply.object().value("deleted").toBool(), true);
}

// Each row is a write that must be refused. Unknown kinds get 400, and records of a known kind
// with a bad shape get 422 with a specific detail.
void TestServerAnnotations::refusedRecords_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("detail");
    // The rows reuse the ids w9, c9 and h9. h9 already exists from an earlier slot, and a refused
    // write must leave it alone.
    QTest::newRow("unknown kind") << "/annotations/note/n1"
                                  << QJsonObject{{"id", "n1"}, {"updated_at", 1}} << 400
                                  << "unknown_annotation_type";
    QTest::newRow("id differs from the path")
        << "/annotations/work/w9" << QJsonObject{{"id", "w8"}, {"updated_at", 1}} << 422
        << "id_mismatch";
    QTest::newRow("no time") << "/annotations/work/w9" << QJsonObject{{"id", "w9"}} << 422
                             << "updated_at_required";
    QTest::newRow("time as text") << "/annotations/work/w9"
                                  << QJsonObject{{"id", "w9"}, {"updated_at", "yesterday"}} << 422
                                  << "updated_at_required";
    QTest::newRow("members not a list")
        << "/annotations/collection/c9"
        << QJsonObject{{"id", "c9"}, {"updated_at", 1}, {"article_ids", "a1,a2"}} << 422
        << "article_ids_must_be_list";
    QTest::newRow("members not strings")
        << "/annotations/collection/c9"
        << QJsonObject{{"id", "c9"}, {"updated_at", 1}, {"article_ids", QJsonArray{1, 2}}} << 422
        << "article_ids_must_be_list";
    QTest::newRow("unknown colour")
        << "/annotations/collection/c9"
        << QJsonObject{{"id", "c9"}, {"updated_at", 1}, {"color", "mauve"}} << 422
        << "invalid_color";
    QTest::newRow("highlight without anchor")
        << "/annotations/highlight/h9"
        << QJsonObject{{"id", "h9"}, {"article_id", "a1"}, {"updated_at", 1}} << 422
        << "invalid_annotation";
    QTest::newRow("excerpt without work")
        << "/annotations/excerpt/e9"
        << QJsonObject{{"id", "e9"}, {"article_id", "a1"}, {"anchor", anchor()}, {"updated_at", 1}}
        << 422 << "invalid_annotation";
    QTest::newRow("deleted as text")
        << "/annotations/work/w9"
        << QJsonObject{{"id", "w9"}, {"updated_at", 1}, {"deleted", "yes"}} << 422
        << "invalid_annotation";
}

// Besides the status and detail, the revision must stay the same, so a refused write is not
// counted.
void TestServerAnnotations::refusedRecords() {
    QFETCH(QString, path);
    QFETCH(QJsonObject, body);
    QFETCH(int, status);
    QFETCH(QString, detail);
    const int rev = pull(*m_http, 0).value("rev").toInt();
    const HttpReply reply = m_http->put(path, body);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.detail(), detail);
    QCOMPARE(pull(*m_http, 0).value("rev").toInt(), rev);
}

// The id contains a colon, a slash and a space. It is percent-encoded into a single path segment,
// and the server must decode it to match the id in the body.
void TestServerAnnotations::idsWithSlashesAndColons() {
    const QString id = QStringLiteral("work:2026/a b");
    // The request is built by hand so the encoded path reaches the server as given.
    const HttpReply reply = m_http->send(
        "PUT",
        QStringLiteral("/annotations/work/") + QString::fromLatin1(QUrl::toPercentEncoding(id)),
        QJsonDocument(QJsonObject{{"id", id}, {"updated_at", 1}}).toJson(), "application/json");
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.object().value("id").toString(), id);
    const QJsonArray items = pull(*m_http, 0).value("items").toArray();
    QCOMPARE(items.last().toObject().value("id").toString(), id);
    // A since value that is not a number is refused with 422.
    QCOMPARE(m_http->get(QStringLiteral("/annotations?since=x")).status, 422);
}

// A second account on the same server has its own revision counter and its own id space.
void TestServerAnnotations::accountsAreIsolated() {
    TestHttp other(m_server->baseUrl());
    other.setToken(signUp(other, QStringLiteral("other@example.org")));
    QJsonObject mine = pull(other, 0);
    // Even though the other account has many records, a new account starts at revision 0.
    QCOMPARE(mine.value("rev").toInt(), 0);
    QCOMPARE(mine.value("items").toArray().size(), 0);
    // The same id in another account is another record.
    QJsonObject work{{"id", "w1"}, {"name", "Other thesis"}, {"updated_at", 1}};
    QCOMPARE(
        other.put(QStringLiteral("/annotations/work/w1"), work).object().value("name").toString(),
        QStringLiteral("Other thesis"));
    // The counter is per account: the other account's first write gives revision 1.
    QCOMPARE(pull(other, 0).value("rev").toInt(), 1);
    for (const QJsonValue& item : pull(*m_http, 0).value("items").toArray()) {
        QVERIFY(item.toObject().value("name").toString() != QStringLiteral("Other thesis"));
    }
}

// Sends 60 writes at once and checks that every one succeeds and takes its own revision. None may
// be lost or share a number.
void TestServerAnnotations::concurrentWritesTakeDistinctRevisions() {
    const int before = pull(*m_http, 0).value("rev").toInt();
    QNetworkAccessManager manager;
    // The unique pointers own the replies, so they are deleted when the test returns.
    std::vector<std::unique_ptr<QNetworkReply>> replies;
    const int count = 60;
    for (int i = 0; i < count; ++i) {
        const QString id = QStringLiteral("bulk-%1").arg(i);
        QNetworkRequest request(
            QUrl(m_server->baseUrl().toString() + QStringLiteral("/annotations/highlight/") + id));
        request.setRawHeader("Authorization", "Bearer " + m_http->token().toUtf8());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        // Each write has a distinct id and time, so each one must create a new record.
        replies.emplace_back(manager.put(request, QJsonDocument(highlight(id, 1000 + i)).toJson()));
    }
    for (auto& reply : replies) {
        // Waiting on the spy runs the event loop, which lets the other pending replies advance
        // too. A reply that already finished needs no wait.
        if (!reply->isFinished()) {
            QSignalSpy finished(reply.get(), &QNetworkReply::finished);
            QVERIFY(finished.wait(20000));
        }
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    }
    const QJsonObject changes = pull(*m_http, before);
    // Exactly 60 new revisions and 60 changed items show the concurrent writes were numbered one
    // after another.
    QCOMPARE(changes.value("rev").toInt(), before + count);
    QCOMPARE(changes.value("items").toArray().size(), count);
}

QTEST_GUILESS_MAIN(TestServerAnnotations)
#include "tst_server_annotations.moc"
