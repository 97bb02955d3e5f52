#pragma once

// A scripted raw HTTP server and a fetch helper for the tests of the kept-alive GET connections
// (PlainConnections, CurlConnections). Header-only, QtNetwork only.

#include "data/http_transport.h"
#include "support/await.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace rawhttp {

using namespace std::chrono_literals;

// A TCP server on 127.0.0.1 that answers each request with scripted bytes, on the test's own
// event loop. It counts connections and requests, so tests see whether one was kept alive.
class RawServer : public QObject {
public:
    // Writes the answer to the n-th request (0-based) on the socket; may close it.
    std::function<void(QTcpSocket*, int)> answer;
    int connections = 0;
    int requests = 0;
    QList<QByteArray> heads;

    RawServer() {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++connections;
                m_sockets.append(socket);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _read(socket); });
            }
        });
    }

    [[nodiscard]] QUrl url(const QString& path = QStringLiteral("/file")) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }
    // Closes every connection the server holds (as a server does with idle ones).
    void closeAll() {
        for (QTcpSocket* socket : std::as_const(m_sockets))
            if (socket)
                socket->close();
    }

private:
    void _read(QTcpSocket* socket) {
        QByteArray& pending = m_pending[socket];
        pending += socket->readAll();
        qsizetype end = 0;
        while ((end = pending.indexOf("\r\n\r\n")) >= 0) {
            heads.append(pending.left(end));
            pending.remove(0, end + 4);
            if (answer)
                answer(socket, requests);
            ++requests;
        }
    }

    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_sockets;
    QHash<QTcpSocket*, QByteArray> m_pending;
};

struct Fetched {
    std::optional<http::GetAnswer> answer;
    QByteArray sunk;
};

// A GET with a sink that keeps what it is given, by PlainConnections or CurlConnections.
template <typename Connections>
Fetched fetch(Connections& connections, const QUrl& url, std::chrono::milliseconds headLimit = 5s,
              std::chrono::milliseconds bodyLimit = 5s) {
    Fetched fetched;
    fetched.answer =
        await(connections.get(url, "Bearer t", headLimit, bodyLimit,
                              [&fetched](QByteArrayView bytes) { fetched.sunk += bytes; }));
    return fetched;
}

} // namespace rawhttp
