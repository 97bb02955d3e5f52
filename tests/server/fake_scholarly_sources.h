/*
 * A loopback HTTP server that reads request heads off each accepted socket, parses path, query and
 * headers, records each request with its time and connection number, and answers from a handler
 * registered for that exact path. Tests register answers with serve, point the server under test
 * at base, then inspect requests, connections and nowMs. Only heads are read: a blank line ends
 * one request and no body is consumed. An answer is written at once, after a single-shot timer, or
 * never, and a delayed write checks first that its socket still exists.
 */
#pragma once

// Stand-in for the scholarly sources the server searches: a keep-alive HTTP server on
// 127.0.0.1 that answers by path with fixed or computed answers, optionally late or never, and
// records what it was asked. It runs on the test's thread, so it serves while a test waits for
// the server's answer.

#include "support/test_paths.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <functional>

class FakeScholarlySources : public QObject {
public:
    // Defaults give an immediate 200 with a JSON content type and an empty body.
    struct Answer {
        int status = 200;
        QByteArray contentType = "application/json";
        QByteArray body;
        // Only values above zero delay; zero or a negative number answers at once.
        int delayMs = 0;
        // Never answers (the connection stays open).
        bool hang = false;
        // Sends the body without Content-Length and closes the connection after it.
        bool withoutLength = false;
    };
    using Responder = std::function<Answer(const QUrlQuery&)>;

    struct Request {
        QByteArray path;
        QUrlQuery query;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        // Milliseconds on the same clock as nowMs, so tests can compare when requests arrived.
        qint64 atMs = 0;
        // The number of the accepted socket, counted from 1, so tests can tell whether two
        // requests shared one keep-alive connection.
        int connection = 0;

        [[nodiscard]] QString param(const QString& key) const {
            // An absent key gives an empty string; escapes are undone, so "a%20b" reads "a b".
            return query.queryItemValue(key, QUrl::FullyDecoded);
        }
    };

    FakeScholarlySources() {
        m_clock.start();
        // No port is given, so the system picks a free one, which base reports.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                const int id = ++m_connections;
                connect(socket, &QTcpSocket::readyRead, this,
                        [this, socket, id] { read(socket, id); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                // The buffer is keyed by the socket pointer, so it must go once the socket is
                // deleted.
                connect(socket, &QObject::destroyed, this,
                        [this, socket] { m_buffers.remove(socket); });
            }
        });
    }

    ~FakeScholarlySources() override {
        // The open connections are children of the listening socket, which outlives the
        // members their handlers use.
        for (QTcpSocket* socket : m_server.findChildren<QTcpSocket*>()) {
            // Disconnects every signal of the socket that reaches this object; the deleteLater
            // link has the socket as receiver and stays.
            socket->disconnect(this);
        }
    }
    FakeScholarlySources(const FakeScholarlySources&) = delete;
    FakeScholarlySources& operator=(const FakeScholarlySources&) = delete;

    // A file that cannot be opened gives an empty body rather than an error.
    static QByteArray file(const QString& relative) {
        QFile f((testpaths::sharedTestData() + QStringLiteral("/search/")) + relative);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    void serve(const QByteArray& path, Answer answer) {
        // The answer is copied into the handler and the query is ignored; serving a path again
        // replaces its handler.
        m_routes.insert(path, [answer](const QUrlQuery&) { return answer; });
    }
    void serve(const QByteArray& path, Responder responder) {
        m_routes.insert(path, std::move(responder));
    }

    [[nodiscard]] QString base(const QString& prefix) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(prefix);
    }
    // Matches the path exactly, without the query; the result keeps arrival order.
    [[nodiscard]] QList<Request> requests(const QByteArray& path = {}) const {
        if (path.isEmpty()) {
            return m_requests;
        }
        QList<Request> matching;
        for (const Request& request : m_requests) {
            if (request.path == path) {
                matching.append(request);
            }
        }
        return matching;
    }
    [[nodiscard]] int connections() const { return m_connections; }
    [[nodiscard]] qint64 nowMs() const { return m_clock.elapsed(); }

private:
    // Data accumulates across readyRead calls, so a head split over packets waits for its end, and
    // several pipelined heads are handled in order in one call.
    void read(QTcpSocket* socket, int id) {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        qsizetype end;
        while ((end = buffer.indexOf("\r\n\r\n")) >= 0) {
            const QByteArray head = buffer.left(end);
            buffer.remove(0, end + 4);
            handle(socket, id, head);
        }
    }

    void handle(QTcpSocket* socket, int id, const QByteArray& head) {
        const QList<QByteArray> lines = head.split('\n');
        // From "GET /works?q=a HTTP/1.1" the target is "/works?q=a"; a malformed line yields an
        // empty path and so a 404.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        const QByteArray target = requestLine.value(1);
        const qsizetype mark = target.indexOf('?');
        Request request;
        request.path = mark < 0 ? target : target.left(mark);
        request.query =
            QUrlQuery(QString::fromUtf8(mark < 0 ? QByteArray() : target.mid(mark + 1)));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // Lines without a colon, or starting with one, are skipped; a repeated header keeps
            // its last value.
            if (colon > 0) {
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
            }
        }
        request.atMs = m_clock.elapsed();
        request.connection = id;
        // Recorded before the route is looked up, so unknown paths and hanging answers are
        // recorded too.
        m_requests.append(request);

        auto route = m_routes.find(request.path);
        const Answer answer = route == m_routes.end()
                                  ? Answer{404, "text/plain", "no such page", 0, false, false}
                                  : (*route)(request.query);
        if (answer.hang) {
            return;
        }
        // The socket may be deleted while a delayed answer waits; the guard then reads null and
        // nothing is written.
        QPointer<QTcpSocket> guard(socket);
        auto send = [guard, answer] {
            if (!guard) {
                return;
            }
            // The reason phrase is always "Answer"; clients go by the number.
            QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + " Answer\r\n";
            out += "Content-Type: " + answer.contentType + "\r\n";
            if (answer.withoutLength) {
                out += "Connection: close\r\n\r\n";
            } else {
                out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n\r\n";
            }
            guard->write(out + answer.body);
            if (answer.withoutLength) {
                guard->disconnectFromHost();
            }
        };
        if (answer.delayMs > 0) {
            // The timer is tied to this object, so it does not fire after the fake is destroyed.
            QTimer::singleShot(answer.delayMs, this, send);
        } else {
            send();
        }
    }

    QTcpServer m_server;
    QElapsedTimer m_clock;
    // Keyed by exact path; a lookup miss answers 404.
    QHash<QByteArray, Responder> m_routes;
    // Bytes read but not yet ending in a blank line, per open socket.
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<Request> m_requests;
    int m_connections = 0;
};
