#pragma once

#include "data/http_transport.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTcpSocket;

namespace http {

// GETs over unencrypted HTTP/1.1 connections to the server, kept alive between requests and read
// through a buffered socket.
//
// Qt's own HTTP reader takes the head of an unencrypted answer one byte per read(2) call. For
// the many small files of a library (covers, content, pictures) those calls cost more than the
// bodies: a first sync spent most of its time there. Encrypted connections go through
// CurlConnections; everything neither class takes stays with QNetworkAccessManager: other
// methods, a configured proxy, redirects, compressed or informational answers.
class PlainConnections {
public:
    // At most `idleLimit` connections are kept open between requests.
    explicit PlainConnections(int idleLimit = 6);
    ~PlainConnections();
    PlainConnections(const PlainConnections&) = delete;
    PlainConnections& operator=(const PlainConnections&) = delete;

    // Whether a GET of `url` can go this way: plain http, reached without a proxy.
    [[nodiscard]] static bool serves(const QUrl& url);

    // Sends GET `url` with the given authorization header value. Waits at most `headLimit` for
    // the answer's head, then at most `bodyLimit` (negative: no limit) for the body. A 2xx body
    // goes to `sink` piece by piece when one is given; any other body is kept in the answer (at
    // most kMaxBufferedBody, else JsonReadError). Answers nothing when the answer is one to leave
    // to QNetworkAccessManager (a redirect, an informational or compressed answer): nothing of
    // it reached the sink then. Throws the offline ApiException when the connection fails, the
    // body is cut off or a limit runs out, and when the connections are closed meanwhile.
    QCoro::Task<std::optional<GetAnswer>> get(QUrl url, QByteArray authorization,
                                              std::chrono::milliseconds headLimit,
                                              std::chrono::milliseconds bodyLimit,
                                              std::function<void(QByteArrayView)> sink = {});

private:
    struct Idle;
    struct Lease;
    [[nodiscard]] QTcpSocket* _take(const QString& host, quint16 port);
    void _giveBack(QTcpSocket* socket, const QString& host, quint16 port);

    int m_idleLimit;
    std::vector<std::unique_ptr<Idle>> m_idle;
    // Every socket made here, so that closing the connections ends the requests under way.
    std::vector<QTcpSocket*> m_sockets;
    std::shared_ptr<bool> m_alive;
};

} // namespace http
