#include "data/plain_http.h"

#include "data/api_exception.h"
#include "data/http_transport.h"
#include "data/json_read_error.h"

#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QTcpSocket>

#include <qcoro/qcorosignal.h>

#include <algorithm>

namespace http {

struct PlainConnections::Idle {
    QString host;
    quint16 port = 0;
    QPointer<QTcpSocket> socket;
};

namespace {

using Clock = std::chrono::steady_clock;

// The most a response head may take (status line and header lines).
constexpr qint64 kMaxHead = 64 * 1024;

// Waits until the socket does something or `deadline` passes (none: no limit); false when the
// time ran out or the socket went away.
QCoro::Task<bool> plainWait(QPointer<QTcpSocket> socket,
                            std::optional<Clock::time_point> deadline) {
    if (!socket)
        co_return false;
    Activity watcher(socket.data(), &QTcpSocket::connected, &QTcpSocket::readyRead,
                     &QTcpSocket::disconnected, &QTcpSocket::errorOccurred);
    auto left = std::chrono::milliseconds(-1);
    if (deadline) {
        left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
        if (left.count() <= 0)
            co_return false;
    }
    const auto woke = co_await qCoro(&watcher, &Activity::happened, left);
    co_return woke.has_value() && socket;
}

// The head of an answer, read line by line from the socket's buffer.
struct PlainHead {
    int status = 0;
    bool http11 = false;
    bool close = false;
    bool chunked = false;
    std::optional<qint64> length;
    QByteArray contentType;
    QByteArray contentEncoding;
};

// Parses the status line and header lines; false when they are not HTTP/1.x.
bool plainParseHead(const QList<QByteArray>& lines, PlainHead& head) {
    if (lines.isEmpty())
        return false;
    const QByteArray& status = lines.first();
    if (!status.startsWith("HTTP/1.") || status.size() < 12 || status.at(8) != ' ')
        return false;
    head.http11 = status.at(7) == '1';
    bool ok = false;
    head.status = status.mid(9, 3).toInt(&ok);
    if (!ok || head.status < 100 || head.status > 999)
        return false;
    bool keepAlive = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return false;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            const qint64 length = value.toLongLong(&ok);
            if (!ok || length < 0 || (head.length && *head.length != length))
                return false;
            head.length = length;
        } else if (name == "transfer-encoding") {
            head.chunked = value.toLower().split(',').last().trimmed() == "chunked";
            if (!head.chunked)
                return false; // an encoding this reader does not undo
        } else if (name == "connection") {
            for (const QByteArray& token : value.toLower().split(',')) {
                head.close = head.close || token.trimmed() == "close";
                keepAlive = keepAlive || token.trimmed() == "keep-alive";
            }
        } else if (name == "content-type") {
            head.contentType = value;
        } else if (name == "content-encoding") {
            head.contentEncoding = value.toLower();
        }
    }
    if (!head.http11 && !keepAlive)
        head.close = true;
    if (head.chunked)
        head.length.reset(); // the chunks frame the body
    return true;
}

// Why a request could not be answered over a connection.
enum class PlainFailure {
    none,
    beforeAnswer, // nothing of the answer came: a kept-alive connection may have been closed
    broken,       // the answer started and was cut off or ran out of time
};

} // namespace

// A socket taken for one request: dropped at the end unless given back to the idle ones.
struct PlainConnections::Lease {
    PlainConnections* pool;
    std::weak_ptr<bool> alive;
    QPointer<QTcpSocket> socket;
    Lease(PlainConnections* pool, std::weak_ptr<bool> alive, QTcpSocket* socket)
        : pool(pool), alive(std::move(alive)), socket(socket) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { drop(); }
    void drop() {
        if (alive.expired() || !socket)
            return;
        std::erase(pool->m_sockets, socket.data());
        socket->deleteLater();
        socket = nullptr;
    }
    void giveBack(const QString& host, quint16 port) {
        if (alive.expired() || !socket)
            return;
        pool->_giveBack(socket.data(), host, port);
        socket = nullptr;
    }
};

PlainConnections::PlainConnections(int idleLimit)
    : m_idleLimit(idleLimit), m_alive(std::make_shared<bool>(true)) {}

PlainConnections::~PlainConnections() {
    *m_alive = false;
    // Requests under way see their socket go and end as offline.
    for (QTcpSocket* socket : std::exchange(m_sockets, {}))
        delete socket;
}

bool PlainConnections::serves(const QUrl& url) {
    if (url.scheme() != QLatin1String("http") || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    // The proxies the network access manager would use for this address (the application's,
    // else the system's): only a direct connection goes this way.
    const QList<QNetworkProxy> proxies =
        QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    return proxies.isEmpty() || proxies.first().type() == QNetworkProxy::NoProxy;
}

QTcpSocket* PlainConnections::_take(const QString& host, quint16 port) {
    for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
        if ((*it)->host != host || (*it)->port != port)
            continue;
        QPointer<QTcpSocket> socket = (*it)->socket;
        m_idle.erase(it);
        if (socket && socket->state() == QAbstractSocket::ConnectedState &&
            socket->bytesAvailable() == 0)
            return socket;
        if (socket) {
            std::erase(m_sockets, socket.data());
            socket->deleteLater();
        }
        return _take(host, port);
    }
    auto* socket = new QTcpSocket;
    socket->setProxy(QNetworkProxy::NoProxy); // serves() found no proxy for the address
    m_sockets.push_back(socket);
    return socket;
}

void PlainConnections::_giveBack(QTcpSocket* socket, const QString& host, quint16 port) {
    if (int(m_idle.size()) >= m_idleLimit) {
        std::erase(m_sockets, socket);
        socket->deleteLater();
        return;
    }
    auto idle = std::make_unique<Idle>();
    idle->host = host;
    idle->port = port;
    idle->socket = socket;
    m_idle.push_back(std::move(idle));
}

QCoro::Task<std::optional<GetAnswer>>
PlainConnections::get(QUrl url, QByteArray authorization, std::chrono::milliseconds headLimit,
                      std::chrono::milliseconds bodyLimit,
                      std::function<void(QByteArrayView)> sink) {
    // A header value cannot carry a line break.
    if (authorization.contains('\r') || authorization.contains('\n'))
        co_return std::nullopt;
    const std::weak_ptr<bool> alive = m_alive;
    const QString host = url.host();
    const quint16 port = quint16(url.port(80));
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: " +
                         url.authority(QUrl::RemoveUserInfo | QUrl::FullyEncoded).toLatin1() +
                         "\r\nAccept-Encoding: identity\r\nConnection: keep-alive\r\n";
    if (!authorization.isEmpty())
        request += "Authorization: " + authorization + "\r\n";
    request += "\r\n";

    // A kept-alive connection the server closed meanwhile fails before any answer: the request
    // is made once more on a new connection (a GET may be repeated).
    for (int attempt = 0;; ++attempt) {
        const auto headDeadline = Clock::now() + headLimit;
        Lease lease(this, alive, _take(host, port));
        const QPointer<QTcpSocket>& socket = lease.socket;
        const bool reused = socket->state() == QAbstractSocket::ConnectedState;
        if (!reused)
            socket->connectToHost(host, port);
        socket->write(request);

        PlainFailure failure = PlainFailure::none;
        PlainHead head;
        QList<QByteArray> lines;
        qint64 headBytes = 0;
        // The head, line by line from the socket's buffer.
        while (failure == PlainFailure::none) {
            while (socket && socket->canReadLine()) {
                QByteArray line = socket->readLine(kMaxHead);
                headBytes += line.size();
                while (line.endsWith('\n') || line.endsWith('\r'))
                    line.chop(1);
                if (line.isEmpty() && !lines.isEmpty()) {
                    if (!plainParseHead(lines, head))
                        failure = PlainFailure::broken;
                    break;
                }
                if (!line.isEmpty())
                    lines.append(std::move(line));
            }
            if (head.status != 0 || failure != PlainFailure::none)
                break;
            if (headBytes > kMaxHead) {
                failure = PlainFailure::broken;
                break;
            }
            const bool nothingYet = headBytes == 0 && (!socket || socket->bytesAvailable() == 0);
            if (!socket || socket->state() == QAbstractSocket::UnconnectedState) {
                failure = nothingYet ? PlainFailure::beforeAnswer : PlainFailure::broken;
                break;
            }
            if (!co_await plainWait(socket, headDeadline)) {
                // Out of time, or the connections were closed.
                failure = PlainFailure::broken;
                break;
            }
        }
        if (failure != PlainFailure::none) {
            if (alive.expired())
                throw ApiException::offline();
            lease.drop();
            if (failure == PlainFailure::beforeAnswer && reused && attempt == 0)
                continue;
            throw ApiException::offline();
        }

        // Answers left to the general path: nothing of them reaches the sink.
        const bool compressed =
            !head.contentEncoding.isEmpty() && head.contentEncoding != "identity";
        if (head.status < 200 || (head.status >= 300 && head.status < 400) || compressed)
            co_return std::nullopt; // the lease drops the connection

        GetAnswer answer;
        answer.status = head.status;
        answer.contentType = head.contentType;
        const bool toSink = sink && head.status < 300;
        qint64 kept = 0;
        const auto take = [&](QByteArray bytes) {
            if (bytes.isEmpty())
                return;
            if (toSink) {
                sink(bytes);
                return;
            }
            kept += bytes.size();
            if (kept > kMaxBufferedBody)
                throw JsonReadError(QString(), QStringLiteral("the answer is larger than 64 MiB"));
            answer.body += bytes;
        };

        const std::optional<Clock::time_point> bodyDeadline =
            bodyLimit.count() < 0 ? std::nullopt
                                  : std::optional<Clock::time_point>(Clock::now() + bodyLimit);
        const bool noBody = head.status == 204 || head.status == 304;
        qint64 left = noBody ? 0 : head.length.value_or(-1); // -1: chunked or up to the close
        qint64 chunkLeft = 0;   // bytes of the current chunk still to read
        bool chunkCrlf = false; // the line break after a chunk's data is due
        bool trailers = false;  // the last chunk came; trailer lines until an empty one
        bool complete = noBody || left == 0;
        while (!complete) {
            if (!socket)
                throw ApiException::offline(); // the connections were closed meanwhile
            if (head.chunked) {
                bool progressed = true;
                while (progressed && !complete) {
                    progressed = false;
                    if (chunkLeft > 0 && socket->bytesAvailable() > 0) {
                        const QByteArray bytes = socket->read(chunkLeft);
                        chunkLeft -= bytes.size();
                        take(bytes);
                        chunkCrlf = chunkLeft == 0;
                        progressed = true;
                    } else if (chunkLeft == 0 && socket->canReadLine()) {
                        QByteArray line = socket->readLine(kMaxHead).trimmed();
                        progressed = true;
                        if (chunkCrlf) {
                            chunkCrlf = false;
                            if (!line.isEmpty())
                                throw ApiException::offline(); // not a chunked body
                        } else if (trailers) {
                            complete = line.isEmpty();
                        } else {
                            const qsizetype extension = line.indexOf(';');
                            bool ok = false;
                            chunkLeft = line.left(extension < 0 ? line.size() : extension)
                                            .trimmed()
                                            .toLongLong(&ok, 16);
                            if (!ok || chunkLeft < 0)
                                throw ApiException::offline();
                            trailers = chunkLeft == 0;
                        }
                    }
                }
            } else if (socket->bytesAvailable() > 0) {
                const QByteArray bytes = socket->read(left < 0 ? socket->bytesAvailable() : left);
                if (left > 0)
                    left -= bytes.size();
                take(bytes);
                complete = left == 0;
            }
            if (complete)
                break;
            if (socket->state() == QAbstractSocket::UnconnectedState &&
                socket->bytesAvailable() == 0) {
                // Closed: the end of a body framed by the close, else a cut one.
                if (left < 0 && !head.chunked) {
                    head.close = true;
                    break;
                }
                throw ApiException::offline();
            }
            if (!co_await plainWait(socket, bodyDeadline))
                throw ApiException::offline(); // out of time or closed
        }
        if (alive.expired() || !socket)
            throw ApiException::offline();
        if (!head.close && socket->bytesAvailable() == 0 &&
            socket->state() == QAbstractSocket::ConnectedState)
            lease.giveBack(host, port);
        co_return answer;
    }
}

} // namespace http
