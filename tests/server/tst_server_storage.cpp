// Where the server keeps its records, on either engine (SQLite, or PostgreSQL when the run
// provides a cluster): the schema's version, and two server processes over one database that
// answer for each other (sessions, sign-in throttling, the search limit, sign-ins through an
// identity provider), and a server that rides out PostgreSQL restarting.
#include "server/server_test_http.h"
#include "support/server_process.h"
#include "support/test_paths.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

namespace {

// Runs SQL on the database of `server` with the engine's own command-line client; its output.
QByteArray runSql(const ServerProcess& server, const QString& sql) {
    QProcess client;
    if (server.databaseUrl().isEmpty()) {
        client.start(QStringLiteral("sqlite3"),
                     {server.dataDir() + QStringLiteral("/sorvel.db"), sql});
    } else {
        client.start(QStringLiteral("psql"),
                     {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-tA"),
                      server.databaseUrl(), QStringLiteral("-c"), sql});
    }
    if (!client.waitForFinished(30000) || client.exitCode() != 0) {
        qWarning() << "SQL failed:" << sql << client.readAllStandardError();
        return {};
    }
    return client.readAllStandardOutput().trimmed();
}

// Runs scripts/pg-cluster.sh with `arguments`; its exit code.
int clusterScript(const QStringList& arguments) {
    QProcess script;
    script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    script.start(QStringLiteral("bash"), QStringList{testpaths::fromTests(
                                             SORVEL_SOURCE_FROM_TESTS "/scripts/pg-cluster.sh")} +
                                             arguments);
    if (!script.waitForFinished(120000)) {
        script.kill();
        script.waitForFinished(2000);
        return -1;
    }
    return script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1;
}

} // namespace

class TestServerStorage : public QObject {
    Q_OBJECT

private slots:
    void newerSchemaIsRefused();
    void databaseFromBeforeVersionsIsKept();
    void twoProcessesAnswerForEachOther();
    void postgresqlRestartIsRiddenOut();
};

void TestServerStorage::newerSchemaIsRefused() {
    ServerProcess server({QStringLiteral("--dev")});
    QVERIFY2(server.start(), qPrintable(server.log()));
    server.stop();
    const QByteArray version = runSql(server, QStringLiteral("SELECT version FROM schema_version"));
    QVERIFY2(version.toInt() >= 1, version.constData());

    runSql(server, QStringLiteral("UPDATE schema_version SET version = version + 1"));
    QVERIFY(!server.start(5000));
    QVERIFY2(server.log().contains(QStringLiteral("newer than this server knows")),
             qPrintable(server.log()));

    // Nothing was changed by the refused start: the version it found is still there.
    QCOMPARE(runSql(server, QStringLiteral("SELECT version FROM schema_version")).toInt(),
             version.toInt() + 1);
}

void TestServerStorage::databaseFromBeforeVersionsIsKept() {
    ServerProcess server({QStringLiteral("--dev")});
    QVERIFY2(server.start(), qPrintable(server.log()));
    {
        TestHttp http(server.baseUrl());
        QVERIFY(!signUp(http, QStringLiteral("early@example.org")).isEmpty());
    }
    server.stop();
    runSql(server, QStringLiteral("DROP TABLE schema_version"));

    QVERIFY2(server.start(), qPrintable(server.log()));
    TestHttp http(server.baseUrl());
    const HttpReply login =
        http.post(QStringLiteral("/auth/login"),
                  {{"email", "early@example.org"}, {"password", "correct horse battery"}});
    QCOMPARE(login.status, 200);
    server.stop();
    QVERIFY(runSql(server, QStringLiteral("SELECT version FROM schema_version")).toInt() >= 1);
}

void TestServerStorage::twoProcessesAnswerForEachOther() {
    ServerProcess first({QStringLiteral("--dev")});
    // Searches go to a closed port: they are answered at once, the source listed as failed.
    QFile settings(first.dataDir() + QStringLiteral("/settings.json"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(R"({"openalex_base_url": "http://127.0.0.1:9"})");
    settings.close();
    QVERIFY2(first.start(), qPrintable(first.log()));
    ServerProcess second({QStringLiteral("--dev")}, first.dataDir());
    QVERIFY2(second.start(), qPrintable(second.log()));
    TestHttp one(first.baseUrl());
    TestHttp two(second.baseUrl());

    // A session made on one process is good on the other.
    const QString token = signUp(one, QStringLiteral("dora@example.org"));
    QVERIFY(!token.isEmpty());
    two.setToken(token);
    const HttpReply me = two.get(QStringLiteral("/me"));
    QCOMPARE(me.status, 200);
    QCOMPARE(me.object().value("email").toString(), QStringLiteral("dora@example.org"));

    // An account's searches count across processes too: of sixty, alternating, about thirty
    // pass (thirty at once, then one every two seconds), where a limit of each process's own
    // would let all through.
    one.setToken(token);
    const QString search = QStringLiteral("/search?q=storage&sources=openalex");
    QElapsedTimer timer;
    timer.start();
    int admitted = 0;
    for (int i = 0; i < 60; ++i) {
        const int status = (i % 2 ? two : one).get(search).status;
        QVERIFY2(status == 200 || status == 429, qPrintable(QString::number(status)));
        admitted += status == 200 ? 1 : 0;
    }
    const int refills = int(timer.elapsed() / 2000) + 1;
    QVERIFY2(admitted >= 30 && admitted <= 30 + refills, qPrintable(QString::number(admitted)));
    one.setToken({});
    two.setToken({});

    // Failed sign-ins count across processes: spreading guesses over them gains nothing.
    for (int i = 0; i < 5; ++i) {
        TestHttp& http = i % 2 ? two : one;
        const HttpReply reply =
            http.post(QStringLiteral("/auth/login"),
                      {{"email", "dora@example.org"}, {"password", "a wrong guess"}});
        QCOMPARE(reply.status, 401);
    }
    for (TestHttp* http : {&one, &two}) {
        const HttpReply reply =
            http->post(QStringLiteral("/auth/login"),
                       {{"email", "dora@example.org"}, {"password", "correct horse battery"}});
        QCOMPARE(reply.status, 429);
    }

    // A sign-in through an identity provider started on one process is known to the other.
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("redirect_uri"), QStringLiteral("sorvel://oauth/callback"));
    query.addQueryItem(QStringLiteral("state"), QStringLiteral("state-shared-by-two"));
    query.addQueryItem(QStringLiteral("code_challenge"),
                       QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    const HttpReply started = one.get(QStringLiteral("/auth/oauth/google/authorize?") +
                                      query.toString(QUrl::FullyEncoded));
    QCOMPARE(started.status, 200);
    const HttpReply poll = two.get(QStringLiteral("/auth/oauth/result?state=state-shared-by-two"));
    QCOMPARE(poll.status, 202);
}

void TestServerStorage::postgresqlRestartIsRiddenOut() {
    const QByteArray shared = qgetenv("SORVEL_TEST_POSTGRESQL");
    if (shared.isEmpty()) {
        QSKIP("the server keeps its records in SQLite in this run");
    }
    // A cluster of this test's own: restarting the run's one would cut other tests short.
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("cluster"));
    QCOMPARE(clusterScript({QStringLiteral("start"), state}), 0);
    qputenv("SORVEL_TEST_POSTGRESQL", state.toUtf8());
    auto restore = qScopeGuard([&] {
        qputenv("SORVEL_TEST_POSTGRESQL", shared);
        clusterScript({QStringLiteral("stop"), state});
    });
    ServerProcess server({QStringLiteral("--dev")});
    QVERIFY2(server.start(), qPrintable(server.log()));
    TestHttp http(server.baseUrl());
    http.setToken(signUp(http, QStringLiteral("eva@example.org")));
    QVERIFY(!http.token().isEmpty());
    // Every worker of the server holds a connection of its own: enough requests reach them all.
    for (int i = 0; i < 60; ++i) {
        QCOMPARE(http.get(QStringLiteral("/me")).status, 200);
    }

    QCOMPARE(clusterScript({QStringLiteral("restart"), state}), 0);
    // The server opens its connections again by itself, and what was written before is there.
    for (int i = 0; i < 60; ++i) {
        const HttpReply me = http.get(QStringLiteral("/me"));
        QCOMPARE(me.status, 200);
        QCOMPARE(me.object().value("email").toString(), QStringLiteral("eva@example.org"));
    }
    server.stop();
}

QTEST_GUILESS_MAIN(TestServerStorage)
#include "tst_server_storage.moc"
