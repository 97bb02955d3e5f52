/*
 * Tests the HTTP client http::CurlConnections against a RawServer, a bare TCP server that writes
 * hand-built response bytes. Each test sets RawServer::answer to a callback that gets the accepted
 * socket and a running request number. It then drives a request through the fetch helper, or
 * through get() resolved with await. The server records request heads, the request count and the
 * connection count for the checks. The cases cover body framing, answers fetch returns without,
 * broken answers thrown as ApiException, connection reuse, time limits, destruction during a
 * request, which URLs the client serves, sink failures and header injection.
 */
#include "data/api_exception.h"
#include "data/curl_http.h"
#include "support/await.h"
#include "support/raw_http_server.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace std::chrono_literals;

using rawhttp::fetch;
using rawhttp::Fetched;
using rawhttp::RawServer;

class TestCurlHttp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the raw response, the expected status, the bytes handed to the sink and the
    // bytes kept in answer.body. Success bodies go to the sink and stay out of the answer, while
    // an error body is kept and never sunk. The redirect and compressed rows expect fetch to
    // return no answer at all.
    void answers_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<int>("status");      // 0: left to the network access manager
        QTest::addColumn<QByteArray>("sunk"); // the body the sink took
        QTest::addColumn<QByteArray>("kept"); // the body kept in the answer

        QTest::newRow("length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n"
                                              "Content-Type: text/plain\r\n\r\nhello")
                                << 200 << QByteArray("hello") << QByteArray();
        // The chunk extension ";x=y" must be skipped and the trailer after the zero-size chunk
        // ignored, so chunks of 3 and 4 bytes give the 7 bytes "abcdefg".
        QTest::newRow("chunked, with an extension and a trailer")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "3;x=y\r\nabc\r\n4\r\ndefg\r\n0\r\nTrailer: 1\r\n\r\n")
            << 200 << QByteArray("abcdefg") << QByteArray();
        // There is neither a Content-Length nor chunking, so the body only ends at the close. The
        // answer callback below closes the socket whenever the raw text contains "Connection:
        // close".
        QTest::newRow("framed by the close")
            << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end") << 200
            << QByteArray("until the end") << QByteArray();
        QTest::newRow("no content")
            << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << 204 << QByteArray() << QByteArray();
        QTest::newRow("error: the body is kept, not sunk")
            << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 13\r\n\r\n{\"error\":\"x\"}")
            << 404 << QByteArray() << QByteArray("{\"error\":\"x\"}");
        QTest::newRow("redirect") << QByteArray("HTTP/1.1 302 Found\r\nLocation: /other\r\n"
                                                "Content-Length: 0\r\n\r\n")
                                  << 0 << QByteArray() << QByteArray();
        QTest::newRow("compressed") << QByteArray("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n"
                                                  "Content-Length: 3\r\n\r\nabc")
                                    << 0 << QByteArray() << QByteArray();
    }
    void answers() {
        QFETCH(QByteArray, raw);
        QFETCH(int, status);
        QFETCH(QByteArray, sunk);
        QFETCH(QByteArray, kept);
        RawServer server;
        // Capturing raw by reference holds because server and raw both live only for this test
        // function. The request number is not needed here.
        server.answer = [&raw](QTcpSocket* socket, int) {
            socket->write(raw);
            if (raw.contains("Connection: close"))
                socket->disconnectFromHost();
        };
        http::CurlConnections connections;
        // The path holds an escaped space and a query. The next checks show they reach the server
        // exactly as given, along with the Bearer credentials the fetch helper sends.
        const Fetched fetched = fetch(connections, server.url(QStringLiteral("/a%20b?q=1")));
        QCOMPARE(fetched.answer.has_value(), status != 0);
        QVERIFY(server.heads.first().startsWith("GET /a%20b?q=1 HTTP/1.1\r\n"));
        QVERIFY(server.heads.first().contains("\r\nAuthorization: Bearer t"));
        // With no answer, nothing may have reached the sink either.
        if (!fetched.answer) {
            QVERIFY(fetched.sunk.isEmpty());
            return;
        }
        QCOMPARE(fetched.answer->status, status);
        QCOMPARE(fetched.sunk, sunk);
        QCOMPARE(fetched.answer->body, kept);
    }

    // What cannot be read whole is offline, never a short file reported as complete.
    void brokenAnswersAreOffline_data() {
        QTest::addColumn<QByteArray>("raw");
        // Content-Length promises 10 bytes, but only 4 arrive before the server closes.
        QTest::newRow("cut off before its length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd");
        QTest::newRow("cut off between chunks")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n");
        // "zz" is not a hexadecimal chunk size.
        QTest::newRow("bad chunk size")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n");
        QTest::newRow("not http") << QByteArray("SSH-2.0-OpenSSH\r\n\r\n");
        QTest::newRow("closed in the head") << QByteArray("HTTP/1.1 200 OK\r\nContent-Le");
        QTest::newRow("closed without a word") << QByteArray();
    }
    void brokenAnswersAreOffline() {
        QFETCH(QByteArray, raw);
        RawServer server;
        server.answer = [&raw](QTcpSocket* socket, int) {
            socket->write(raw);
            socket->disconnectFromHost();
        };
        http::CurlConnections connections;
        // Every row ends with the server closing the socket, so the client must notice the short
        // or malformed answer and throw instead of returning a partial body.
        QVERIFY_THROWS_EXCEPTION(ApiException, fetch(connections, server.url()));
    }

    void connectionsAreKeptAlive() {
        RawServer server;
        // The body is the server's request number, so each answer shows which request it served:
        // the first gets "0" and the second "1". With Content-Length 1 this holds only for numbers
        // below 10.
        server.answer = [](QTcpSocket* socket, int n) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n" + QByteArray::number(n));
        };
        http::CurlConnections connections;
        QCOMPARE(fetch(connections, server.url()).sunk, QByteArray("0"));
        QCOMPARE(fetch(connections, server.url()).sunk, QByteArray("1"));
        // Two answers over a single connection show that it was reused.
        QCOMPARE(server.connections, 1);

        // A kept-alive connection the server closed meanwhile: the request goes once more, on
        // a new connection.
        server.closeAll();
        // Runs the event loop so the server-side close actually goes out before the next request.
        QTest::qWait(50);
        QCOMPARE(fetch(connections, server.url()).sunk, QByteArray("2"));
        QCOMPARE(server.connections, 2);

        // An answer that closes the connection leaves nothing to reuse.
        server.answer = [](QTcpSocket* socket, int) {
            socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\nc");
            socket->disconnectFromHost();
        };
        // The previous answer left its connection open, so this request goes on it. Its
        // "Connection: close" reply forces the next request onto a new connection, which makes the
        // count 3.
        QCOMPARE(fetch(connections, server.url()).sunk, QByteArray("c")); // on the kept one
        QCOMPARE(fetch(connections, server.url()).sunk, QByteArray("c")); // on a new one
        QCOMPARE(server.connections, 3);
    }

    void timeLimits_data() {
        QTest::addColumn<QByteArray>("raw");
        // With empty raw the server accepts the connection but never writes, so the limit on the
        // head must fire. The second row stalls after 2 of 9 body bytes.
        QTest::newRow("no head in time") << QByteArray();
        QTest::newRow("body stalls")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nab");
    }
    void timeLimits() {
        QFETCH(QByteArray, raw);
        RawServer server;
        server.answer = [&raw](QTcpSocket* socket, int) { socket->write(raw); };
        http::CurlConnections connections;
        QElapsedTimer clock;
        clock.start();
        QVERIFY_THROWS_EXCEPTION(ApiException, fetch(connections, server.url(), 200ms, 200ms));
        // 3000 ms is far above the two 200 ms limits, so passing shows the limits ended the
        // request rather than a hang.
        QVERIFY(clock.elapsed() < 3000);
    }

    // Closing the connections ends a request under way as offline, without touching them after.
    void closedDuringARequest() {
        RawServer server;
        server.answer = [](QTcpSocket* socket, int) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nab");
        };
        auto connections = std::make_unique<http::CurlConnections>();
        // Destroys the client 100 ms into a request that would otherwise wait up to 5 s for a body
        // that never completes.
        QTimer::singleShot(100, [&connections] { connections.reset(); });
        QVERIFY_THROWS_EXCEPTION(ApiException,
                                 await(connections->get(server.url(), {}, 5s, 5s, {})));
        // The timer did reset the pointer, so the throw came after the destruction.
        QVERIFY(!connections);
    }

    void servesOnlyDirectHttp() {
        QVERIFY(http::CurlConnections::serves(QUrl(QStringLiteral("http://127.0.0.1:8787/a"))));
        QVERIFY(http::CurlConnections::serves(QUrl(QStringLiteral("https://example.org/a"))));
        QVERIFY(!http::CurlConnections::serves(QUrl(QStringLiteral("ftp://example.org/a"))));
        QVERIFY(!http::CurlConnections::serves(QUrl(QStringLiteral("file:///etc/passwd"))));
        // A URL carrying user credentials is not served.
        QVERIFY(!http::CurlConnections::serves(QUrl(QStringLiteral("http://u:p@host/a"))));
        // The application proxy is restored before the QVERIFY, because a failing QVERIFY returns
        // at once and would leave the proxy set for later tests.
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 3128));
        // (Loopback addresses never go through a proxy.)
        const bool throughProxy =
            http::CurlConnections::serves(QUrl(QStringLiteral("https://example.org/a")));
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        QVERIFY(!throughProxy);
    }

    // An error thrown by the sink (a full disk) ends the request and reaches the caller.
    void sinkFailureEndsTheRequest() {
        RawServer server;
        server.answer = [](QTcpSocket* socket, int) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
        };
        http::CurlConnections connections;
        QVERIFY_THROWS_EXCEPTION(
            std::runtime_error, await(connections.get(server.url(), {}, 5s, 5s, [](QByteArrayView) {
                throw std::runtime_error("disk full");
            })));
    }

    // A line break in the credentials could add a header: such a request is not sent this way.
    void headerValuesCannotBreakLines() {
        RawServer server;
        http::CurlConnections connections;
        // get resolves to a false result, and the server counts no request at all.
        QVERIFY(!await(connections.get(server.url(), "Bearer a\r\nX-Evil: 1", 1s, 1s, {})));
        QCOMPARE(server.requests, 0);
    }
};

// Runs without a GUI, since only the event loop and networking are used.
QTEST_GUILESS_MAIN(TestCurlHttp)
#include "tst_curl_http.moc"
