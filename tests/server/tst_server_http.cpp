// The server's HTTP as a careful client and a hostile one see it: byte ranges of files, wrong
// JSON types, a burst of connections right at start-up, and requests whose framing is
// ambiguous, oversized or slow, sent over raw sockets.
#include "server/server_test_http.h"
#include "support/server_process.h"
#include "support/test_paths.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

// One HTTP answer as read off a raw socket, kept apart from whatever bytes followed it, so that a
// test can tell whether the server sent a second answer on the same connection.
struct RawReply {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray rest; // what came after the first answer

    // Returns the value of the first header whose name matches regardless of case, or an empty
    // array when none does.
    [[nodiscard]] QByteArray header(const QByteArray& name) const {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0) {
                return value;
            }
        }
        return {};
    }
    // Reads the "detail" member of a JSON body; a body that is empty or not a JSON object yields
    // an empty string.
    [[nodiscard]] QString detail() const {
        return QJsonDocument::fromJson(body).object().value(QStringLiteral("detail")).toString();
    }
};

// Splits the first answer off `data`; its body by Content-Length.
RawReply parseReply(const QByteArray& data) {
    // A reply whose head never ends in a blank line keeps status 0, which no test expects, so a
    // missing or cut-off answer fails the comparison.
    RawReply reply;
    const qsizetype end = data.indexOf("\r\n\r\n");
    if (end < 0) {
        return reply;
    }
    // Lines are split on the line feed only; trimmed() drops the carriage return left on each
    // header, and the status is the second space-separated word of the first line, e.g. "HTTP/1.1
    // 206 Partial Content" gives 206.
    const QList<QByteArray> lines = data.left(end).split('\n');
    reply.status = lines.value(0).split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // A colon at position 0 or none at all means no field name, so such a line is skipped.
        if (colon > 0) {
            reply.headers.append(
                {lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
        }
    }
    // A missing or unreadable Content-Length counts as 0, so the body is empty and everything
    // after the head lands in rest. Example: a blank line found at offset 120 with Content-Length
    // 35 gives body bytes 124 to 158 and rest from 159.
    const qsizetype length = reply.header("Content-Length").toLongLong();
    reply.body = data.mid(end + 4, length);
    reply.rest = data.mid(end + 4 + length);
    return reply;
}

// Everything the server sends on one connection until it closes it or is silent for
// `quietMs`.
QByteArray exchange(quint16 port, const QByteArray& request, int quietMs = 3000) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    // A failed connection returns nothing, which parseReply turns into status 0.
    if (!socket.waitForConnected(5000)) {
        return {};
    }
    socket.write(request);
    socket.waitForBytesWritten(5000);
    QByteArray answer;
    // Reading stops when the server closes the connection or sends nothing for quietMs, so a
    // server that keeps the connection open costs each call the full quiet time.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(quietMs)) {
        answer += socket.readAll();
    }
    // The last readAll picks up bytes that arrived together with the close, after the loop saw the
    // state change.
    return answer + socket.readAll();
}

// Each request built here asks the server to close after answering, so exchange returns at the
// close instead of waiting out its quiet time; extra must carry its own CRLF, e.g. "Range:
// bytes=0-9\r\n".
QByteArray get(const QByteArray& target, const QByteArray& token, const QByteArray& extra = {}) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
           "\r\n" + extra + "Connection: close\r\n\r\n";
}

} // namespace

// One development server, one account and one uploaded article serve most cases; the start-up
// burst and the per-address cap each start a server of their own.
class TestServerHttp : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void byteRangesOfThePdf_data();
    void byteRangesOfThePdf();
    void wrongJsonTypesAre422_data();
    void wrongJsonTypesAre422();
    void burstAtStartIsServed();
    void badFramingIsRefusedAndClosed_data();
    void badFramingIsRefusedAndClosed();
    void postWithoutLengthIsAnsweredAtOnce();
    void refusedBodiesAreNeverReadAsRequests_data();
    void refusedBodiesAreNeverReadAsRequests();
    void slowClientsDoNotHoldTheServer();
    void connectionsPerAddressAreCapped();

private:
    std::unique_ptr<ServerProcess> m_server;
    std::unique_ptr<TestHttp> m_http;
    // The bearer token of the account signed up in initTestCase, as bytes for requests written by
    // hand on raw sockets.
    QByteArray m_token;
    QString m_articleId;
    // The uploaded PDF's bytes; range answers are checked against slices of them.
    QByteArray m_pdf;
};

void TestServerHttp::initTestCase() {
    // settings.json is written into the data directory before start(), so it is in place when the
    // process comes up.
    m_server = std::make_unique<ServerProcess>(QStringList{QStringLiteral("--dev")});
    QFile settings(m_server->dataDir() + QStringLiteral("/settings.json"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(R"({"conversion_workers": 0})");
    settings.close();
    QVERIFY2(m_server->start(), qPrintable(m_server->log()));
    m_http = std::make_unique<TestHttp>(m_server->baseUrl());
    // The token from signing up serves both the JSON client and the raw requests.
    m_http->setToken(signUp(*m_http, QStringLiteral("http@example.org")));
    m_token = m_http->token().toUtf8();
    QVERIFY(!m_token.isEmpty());
    m_pdf = sharedPdf(QStringLiteral("zoo-design.pdf"));
    const HttpReply upload = m_http->upload(m_pdf);
    QCOMPARE(upload.status, 201);
    // The id from the 201 answer forms the /articles/<id>/pdf target of the range tests.
    m_articleId = upload.object()["id"].toString();
}

void TestServerHttp::byteRangesOfThePdf_data() {
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("first"); // of the part answered, or -1 for none
    QTest::addColumn<qint64>("length");
    // The PDF's byte count; a range running past the end is expected to be clipped, e.g.
    // "bytes=10-99999999" on a 1000-byte file answers bytes 10 to 999, 990 of them.
    const qint64 size = sharedPdf(QStringLiteral("zoo-design.pdf")).size();
    QTest::newRow("first ten bytes") << QByteArray("bytes=0-9") << 206 << qint64(0) << qint64(10);
    QTest::newRow("from an offset") << QByteArray("bytes=100-") << 206 << qint64(100) << size - 100;
    // A suffix range counts from the end: "bytes=-16" on 1000 bytes means first 984, length 16.
    QTest::newRow("last bytes") << QByteArray("bytes=-16") << 206 << size - 16 << qint64(16);
    QTest::newRow("end past the file")
        << QByteArray("bytes=10-99999999") << 206 << qint64(10) << size - 10;
    QTest::newRow("start past the file")
        << QByteArray("bytes=99999999-") << 416 << qint64(-1) << qint64(0);
    // "bytes=-0" asks for no bytes at all, which cannot be satisfied.
    QTest::newRow("empty suffix") << QByteArray("bytes=-0") << 416 << qint64(-1) << qint64(0);
    // More than one range is answered with the whole file and status 200, not a multipart reply.
    QTest::newRow("several ranges: whole file")
        << QByteArray("bytes=0-1,5-6") << 200 << qint64(0) << size;
    // A range that cannot be read: the whole file, or 416 with the error body.
    QTest::newRow("other unit") << QByteArray("lines=0-9") << -1 << qint64(0) << size;
    QTest::newRow("backwards") << QByteArray("bytes=9-0") << -1 << qint64(0) << size;
}

void TestServerHttp::byteRangesOfThePdf() {
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(qint64, first);
    QFETCH(qint64, length);
    const QByteArray target = "/articles/" + m_articleId.toUtf8() + "/pdf";
    const RawReply reply = parseReply(
        exchange(quint16(m_server->port()), get(target, m_token, "Range: " + range + "\r\n")));
    // Status -1 lets the server choose: a 416 must carry the error detail, while a 200 is then
    // checked like any whole-file answer.
    if (status == -1) {
        QVERIFY2(reply.status == 200 || reply.status == 416,
                 qPrintable(QString::number(reply.status)));
        if (reply.status == 416) {
            QCOMPARE(reply.detail(), QStringLiteral("range_not_satisfiable"));
            return;
        }
        status = 200;
    }
    QCOMPARE(reply.status, status);
    const QByteArray size = QByteArray::number(m_pdf.size());
    if (status == 416) {
        QCOMPARE(reply.header("Content-Range"), "bytes */" + size);
        QCOMPARE(reply.detail(), QStringLiteral("range_not_satisfiable"));
        return;
    }
    QCOMPARE(reply.header("Content-Length").toLongLong(), length);
    QCOMPARE(reply.body, m_pdf.mid(first, length));
    if (status == 206) {
        // For first 0 and length 10 the expected header is "bytes 0-9/<size>": the end is
        // inclusive, hence first + length - 1.
        QCOMPARE(reply.header("Content-Range"), "bytes " + QByteArray::number(first) + "-" +
                                                    QByteArray::number(first + length - 1) + "/" +
                                                    size);
    }
}

void TestServerHttp::wrongJsonTypesAre422_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<QString>("detail");
    int row = 0;
    // A sign-up of an e-mail of its own for every row, with one key changed.
    auto account = [&row](const QString& key, const QJsonValue& value) {
        QJsonObject object{{"email", QStringLiteral("types%1@example.org").arg(++row)},
                           {"password", "correct horse battery"},
                           {"name", "Types"},
                           {"locale", "pt"},
                           {"accepted_terms", true}};
        // insert replaces the default for that key, so each row differs from a valid sign-up in
        // that one member only.
        object.insert(key, value);
        return object;
    };
    const QString terms = QStringLiteral("invalid_accepted_terms");
    const QString registration = QStringLiteral("/auth/register");
    QTest::newRow("terms as text") << registration << account("accepted_terms", "yes") << terms;
    QTest::newRow("terms as number") << registration << account("accepted_terms", 1) << terms;
    QTest::newRow("terms as list")
        << registration << account("accepted_terms", QJsonArray()) << terms;
    QTest::newRow("terms as object")
        << registration << account("accepted_terms", QJsonObject()) << terms;
    QTest::newRow("password as list")
        << registration << account("password", QJsonArray{"a"}) << "invalid_password";
    QTest::newRow("name as object")
        << registration << account("name", QJsonObject()) << "name_required";
    // With the e-mail replaced by a number there is no string to sign in with, so the check after
    // the request is skipped for this row.
    QTest::newRow("e-mail as number") << registration << account("email", 5) << "invalid_email";
    QTest::newRow("sign-in e-mail as object")
        << "/auth/login" << QJsonObject{{"email", QJsonObject()}, {"password", "x"}}
        << "invalid_email";
    QTest::newRow("sign-in password as number")
        << "/auth/login" << QJsonObject{{"email", "http@example.org"}, {"password", 12345678}}
        << "invalid_password";
}

void TestServerHttp::wrongJsonTypesAre422() {
    QFETCH(QString, path);
    QFETCH(QJsonObject, body);
    QFETCH(QString, detail);
    // A fresh client with no token, so the requests go out unauthenticated.
    TestHttp http(m_server->baseUrl());
    const HttpReply reply = http.post(path, body);
    QCOMPARE(reply.status, 422);
    QCOMPARE(reply.detail(), detail);
    // No account was made.
    if (body.value("email").isString() && path == QStringLiteral("/auth/register")) {
        const HttpReply login =
            http.post(QStringLiteral("/auth/login"),
                      {{"email", body.value("email")}, {"password", "correct horse battery"}});
        QCOMPARE(login.status, 401);
    }
}

void TestServerHttp::burstAtStartIsServed() {
    // A fresh development server creates its demo account at start-up and has written its
    // password line before the first answer (a script that waits for the server finds it);
    // clients that connect meanwhile are served, none is turned away.
    quint16 port = 0;
    {
        // Listening on port 0 lets the system pick a free port; the probe closes at the end of the
        // block, leaving that port for the server.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    QTemporaryDir data;
    QProcess server;
    server.setProgram(testpaths::serverBinary());
    server.setArguments({QStringLiteral("--dev"), QStringLiteral("--listen"),
                         QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--data"),
                         data.path()});
    // Merged channels send standard error into the same file as standard output, so the log check
    // sees both.
    server.setProcessChannelMode(QProcess::MergedChannels);
    // A file, as scripts/run.sh keeps it: what the server wrote is there the moment it wrote it.
    const QString logPath = data.filePath(QStringLiteral("server.log"));
    server.setStandardOutputFile(logPath);
    server.start();
    QVERIFY(server.waitForStarted());
    QElapsedTimer timer;
    timer.start();
    bool up = false;
    // Polls with 50 ms connection attempts and 2 ms pauses for up to 10 seconds until the server
    // accepts.
    while (!up && timer.elapsed() < 10000) {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), port);
        up = probe.waitForConnected(50);
        if (!up) {
            QThread::msleep(2);
        }
    }
    QVERIFY(up);
    {
        QTcpSocket first;
        first.connectToHost(QStringLiteral("127.0.0.1"), port);
        QVERIFY(first.waitForConnected(5000));
        first.write("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        QByteArray reply;
        // Reads only up to the end of the head; the log is read right after, so the demo account
        // line must have been written before this first answer went out.
        while (!reply.contains("\r\n\r\n") && first.waitForReadyRead(10000)) {
            reply += first.readAll();
        }
        QVERIFY(reply.startsWith("HTTP/1.1 200"));
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray output = log.readAll();
        QVERIFY2(output.contains("demo account") && output.contains("demo@sorvel.local"),
                 output.constData());
    }
    // All sixteen connect before any of them writes, so the requests reach the server together.
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < 16; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->connectToHost(QStringLiteral("127.0.0.1"), port);
    }
    for (auto& socket : sockets) {
        QVERIFY(socket->waitForConnected(5000));
        socket->write("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    }
    int answered = 0;
    for (auto& socket : sockets) {
        QByteArray reply;
        // Each socket is read until the server closes it or is silent for 10 seconds; only a reply
        // that opens with a 200 status line counts.
        while (socket->state() == QAbstractSocket::ConnectedState &&
               socket->waitForReadyRead(10000)) {
            reply += socket->readAll();
        }
        reply += socket->readAll();
        answered += reply.startsWith("HTTP/1.1 200") ? 1 : 0;
    }
    QCOMPARE(answered, 16);
    // On Unix terminate() sends SIGTERM, and the server is expected to exit with code 0 on it.
    server.terminate();
    QVERIFY(server.waitForFinished(10000));
    QCOMPARE(server.exitCode(), 0);
}

void TestServerHttp::badFramingIsRefusedAndClosed_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("detail");
    const QByteArray login = "POST /auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // Two lengths, a list of lengths, or a length together with chunked coding leave the body's
    // end ambiguous, and each must be refused as invalid_framing.
    QTest::newRow("two different lengths")
        << login + "Content-Length: 2\r\nContent-Length: 40\r\n\r\n{}" << 400 << "invalid_framing";
    QTest::newRow("a list of different lengths")
        << login + "Content-Length: 2, 40\r\n\r\n{}" << 400 << "invalid_framing";
    QTest::newRow("length and chunked")
        << login + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"
        << 400 << "invalid_framing";
    QTest::newRow("unknown transfer coding") << login + "Transfer-Encoding: gzip\r\n\r\n"
                                             << 501 << "unsupported_transfer_encoding";
    QTest::newRow("space before the colon")
        << login + "Content-Length : 2\r\n\r\n{}" << 400 << "bad_request";
    // A field continued on the next line after leading whitespace is obsolete line folding,
    // refused as a bad request.
    QTest::newRow("folded field") << QByteArray("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                "X-Note: a\r\n b\r\n\r\n")
                                  << 400 << "bad_request";
    // About 350 KB of head spread over many short fields, as against the single megabyte-long
    // field of the next row; both must hit the header limit.
    QByteArray many = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < 20000; ++i) {
        many += "X-Field-" + QByteArray::number(i) + ": a\r\n";
    }
    QTest::newRow("20,000 fields") << many + "\r\n" << 431 << "headers_too_large";
    QTest::newRow("a megabyte of fields")
        << "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + QByteArray(1024 * 1024, 'a') +
               "\r\n\r\n"
        << 431 << "headers_too_large";
    QTest::newRow("100 KB target")
        << "GET /" + QByteArray(100 * 1024, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        << 414 << "uri_too_long";
    QTest::newRow("other protocol version")
        << QByteArray("GET /health HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n") << 505
        << "http_version_not_supported";
}

void TestServerHttp::badFramingIsRefusedAndClosed() {
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QString, detail);
    // A request hidden behind the refused one must not be answered.
    const RawReply reply = parseReply(exchange(
        quint16(m_server->port()), request + "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    // The error body is measured by its own Content-Length, so any bytes after it, such as an
    // answer to the hidden /health request, would show up in rest.
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.detail(), detail);
    QCOMPARE(reply.header("Connection"), QByteArray("close"));
    QCOMPARE(reply.rest, QByteArray());
}

void TestServerHttp::postWithoutLengthIsAnsweredAtOnce() {
    QElapsedTimer timer;
    timer.start();
    // Without Content-Length or Transfer-Encoding the body is empty and the login is rejected as
    // invalid JSON; the 2 s limit is below exchange's 3 s quiet time, so a server waiting for a
    // body would fail it.
    const RawReply reply = parseReply(
        exchange(quint16(m_server->port()),
                 "POST /auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    QCOMPARE(reply.status, 400);
    QCOMPARE(reply.detail(), QStringLiteral("invalid_json"));
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
}

void TestServerHttp::refusedBodiesAreNeverReadAsRequests_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("nextIsAnswered");
    // A hundred pipelined requests hidden in the body of the oversized request; none of them may
    // be answered.
    QByteArray smuggled;
    for (int i = 0; i < 100; ++i) {
        smuggled += "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    }
    const QByteArray health =
        "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    // The 413 comes before the five-megabyte body is read, so the connection must be closed rather
    // than the body's bytes parsed as requests; m_token is the one set in initTestCase.
    QTest::newRow("too large, refused unread")
        << "PATCH /me HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + m_token +
               "\r\nContent-Length: 5000000\r\n\r\n" + smuggled
        << 413 << false;
    // The multipart part's bytes are counted into Content-Length exactly, so the health request
    // starts right at the declared end of the body.
    const QByteArray part = "--xx\r\nContent-Disposition: form-data; name=\"file\"; "
                            "filename=\"a.pdf\"\r\n\r\n%PDF-1.4 " +
                            QByteArray(300, 'a') + "\r\n--xx--\r\n";
    QTest::newRow("upload with a bad token")
        << "POST /articles HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer nope\r\n"
           "Content-Type: multipart/form-data; boundary=xx\r\nContent-Length: " +
               QByteArray::number(part.size()) + "\r\n\r\n" + part + health
        << 401 << true;
    // Content-Length equals one copy of the health request, so the first copy is the body and only
    // the second is a request; a second answer after that one would mean the body was parsed.
    QTest::newRow("body sent with a GET")
        << "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
               QByteArray::number(health.size()) + "\r\n\r\n" + health + health
        << 200 << true;
}

void TestServerHttp::refusedBodiesAreNeverReadAsRequests() {
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(bool, nextIsAnswered);
    const RawReply reply = parseReply(exchange(quint16(m_server->port()), request));
    QCOMPARE(reply.status, status);
    if (nextIsAnswered) {
        // Exactly the one request after the body, answered normally.
        const RawReply next = parseReply(reply.rest);
        QCOMPARE(next.status, 200);
        QCOMPARE(next.rest, QByteArray());
    } else {
        QCOMPARE(reply.header("Connection"), QByteArray("close"));
        QCOMPARE(reply.rest, QByteArray());
    }
}

void TestServerHttp::slowClientsDoNotHoldTheServer() {
    // Thirty connections that send half a request and then nothing.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 30; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QStringLiteral("127.0.0.1"), quint16(m_server->port()));
        QVERIFY(idle.back()->waitForConnected(5000));
        // Odd i send a head without its closing blank line; even i send a complete head that
        // promises 100 bytes of body and then send only seven.
        idle.back()->write(i % 2 ? "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 : "PUT /me HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
                                   "100\r\n\r\n{\"name\"");
        QVERIFY(idle.back()->waitForBytesWritten(5000));
    }
    // A health check on a new connection must be answered within one second while all thirty are
    // pending.
    QElapsedTimer timer;
    timer.start();
    const RawReply health = parseReply(
        exchange(quint16(m_server->port()),
                 "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    QCOMPARE(health.status, 200);
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));

    // A head sent a byte at a time is cut off, with an answer, well within ten seconds.
    QTcpSocket slow;
    slow.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_server->port()));
    QVERIFY(slow.waitForConnected(5000));
    timer.restart();
    // The head is 151 bytes; at up to 300 ms of waiting per byte it would take about 45 s to send,
    // so an answer within 10 s shows the server ended it before the head was complete.
    const QByteArray head =
        "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + QByteArray(100, 'a') + "\r\n\r\n";
    QByteArray answer;
    // The loop stops as soon as the server closes the connection, so the remaining bytes are never
    // sent.
    for (qsizetype i = 0; i < head.size() && slow.state() == QAbstractSocket::ConnectedState; ++i) {
        slow.write(head.mid(i, 1));
        slow.waitForBytesWritten(1000);
        if (slow.waitForReadyRead(300)) {
            answer += slow.readAll();
        }
    }
    // Drains whatever the server still sends until it closes or stays silent for 500 ms.
    while (slow.state() == QAbstractSocket::ConnectedState && slow.waitForReadyRead(500)) {
        answer += slow.readAll();
    }
    answer += slow.readAll();
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(parseReply(answer).status, 408);
    // The half heads were cut off as well.
    for (size_t i = 1; i < idle.size(); i += 2) {
        if (idle[i]->state() != QAbstractSocket::UnconnectedState) {
            idle[i]->waitForDisconnected(2000);
        }
        QCOMPARE(idle[i]->state(), QAbstractSocket::UnconnectedState);
    }
}

void TestServerHttp::connectionsPerAddressAreCapped() {
    // A server of its own, so the cap of four set here does not touch the shared server.
    ServerProcess server;
    QFile settings(server.dataDir() + QStringLiteral("/settings.json"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(R"({"conversion_workers": 0, "max_connections_per_address": 4})");
    settings.close();
    QVERIFY2(server.start(), qPrintable(server.log()));
    // Four kept-alive connections, each answered once so that the server surely holds them.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<QTcpSocket>());
        held.back()->connectToHost(QStringLiteral("127.0.0.1"), quint16(server.port()));
        QVERIFY(held.back()->waitForConnected(5000));
        // No Connection: close, so each connection stays open after its answer and keeps counting
        // against the cap.
        held.back()->write("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // The status line may come in more than one read on a busy machine.
        QByteArray answer;
        while (!answer.contains("\r\n") && held.back()->waitForReadyRead(5000))
            answer += held.back()->readAll();
        QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.constData());
    }
    const QByteArray health =
        "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    // A fifth connection from the same address is refused with 503 while the four are held.
    const RawReply refused = parseReply(exchange(quint16(server.port()), health));
    QCOMPARE(refused.status, 503);
    QCOMPARE(refused.detail(), QStringLiteral("too_many_connections"));
    // Destroying the last socket closes it; the 300 ms wait gives the server time to see the
    // close, after which a new connection must be served.
    held.pop_back();
    QTest::qWait(300);
    QCOMPARE(parseReply(exchange(quint16(server.port()), health)).status, 200);
}

QTEST_GUILESS_MAIN(TestServerHttp)
#include "tst_server_http.moc"
