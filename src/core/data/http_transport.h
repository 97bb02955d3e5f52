#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;

// The HTTP plumbing both server clients share: time limits on the response beginning, a cap on
// what is buffered, redirects kept to the same origin, and every transport failure turned into
// the offline ApiException.
namespace http {

// Answers held in memory (JSON, error pages, exports) are capped; files stream to disk instead.
inline constexpr qint64 kMaxBufferedBody = 64LL * 1024 * 1024;

// A GET answer read over kept-alive connections (PlainConnections, CurlConnections).
struct GetAnswer {
    int status = 0;
    QByteArray contentType;
    // The body, unless a sink took it.
    QByteArray body;
};

struct Response {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
};

// Owns a reply and deletes it later, on every path. Guarded: the reply's manager may be gone
// first (a client destroyed while a finished coroutine unwinds), and then there is nothing to do.
class ReplyPtr {
public:
    ReplyPtr() = default;
    explicit ReplyPtr(QNetworkReply* reply) : m_reply(reply) {}
    ReplyPtr(ReplyPtr&& other) noexcept : m_reply(other.m_reply) { other.m_reply = nullptr; }
    ReplyPtr& operator=(ReplyPtr&& other) noexcept;
    ReplyPtr(const ReplyPtr&) = delete;
    ReplyPtr& operator=(const ReplyPtr&) = delete;
    ~ReplyPtr() { reset(); }

    void reset();
    [[nodiscard]] QNetworkReply* get() const { return m_reply.data(); }
    QNetworkReply* operator->() const { return m_reply.data(); }
    explicit operator bool() const { return !m_reply.isNull(); }

private:
    QPointer<QNetworkReply> m_reply;
};

// A request with the settings every call of ours carries.
QNetworkRequest makeRequest(const QUrl& url);

// What to send: a method, a request, and optionally a body (bytes or, for uploads, a device made
// fresh for each attempt so a repeat after a renewal sends the whole body again).
struct Outgoing {
    QByteArray method;
    QNetworkRequest request;
    std::optional<QByteArray> body;
    std::function<QNetworkReply*(QNetworkAccessManager*, const QNetworkRequest&)> sendCustom;
};

// Starts the request and waits at most `timeout` for the response to begin. Returns the reply
// with its headers in; throws the offline ApiException when nothing came in time or the
// connection failed before any status arrived.
QCoro::Task<ReplyPtr> begin(QNetworkAccessManager* manager, Outgoing outgoing,
                            std::chrono::milliseconds timeout);

// Reads the rest of the body into memory (at most kMaxBufferedBody, else a JsonReadError-like
// failure); a connection lost midway is offline.
QCoro::Task<Response> readAll(ReplyPtr reply);

// Several signals of one object, and its going away, as one signal to wait for:
//     Activity watcher(socket, &QTcpSocket::readyRead, &QTcpSocket::disconnected);
//     co_await qCoro(&watcher, &Activity::happened, timeout);
class Activity : public QObject {
    Q_OBJECT
public:
    template <typename Sender, typename... Signal>
    explicit Activity(Sender* sender, Signal... signal) {
        (connect(sender, signal, this, &Activity::happened), ...);
        connect(sender, &QObject::destroyed, this, &Activity::happened);
    }
Q_SIGNALS:
    void happened();
};

// Waits until the reply does something (headers, data, finished, failed); false when `timeout`
// ran out first. A negative timeout waits without limit.
QCoro::Task<bool> waitForActivity(QNetworkReply* reply, std::chrono::milliseconds timeout);

// A reply that failed in transport (refused, lost midway, handshake, protocol) rather than with
// an HTTP error status.
bool isTransportError(const QNetworkReply* reply);

// Whether a finished reply ended in a transport failure or with fewer bytes than it declared
// (a connection closed early may end a reply without an error). `received` counts the body
// bytes taken; a compressed body is not compared with its declared length.
bool endedShort(const QNetworkReply* reply, qint64 received);

// The status of a reply whose headers are in (0 when none).
int statusOf(const QNetworkReply* reply);

// The body decoded with the charset the response declares (UTF-8 when none or unknown),
// malformed sequences replaced.
QString decodeBody(const QByteArray& body, const QByteArray& contentType);

// Replaces the query by `items`, each key and value percent-encoded by the URI rules.
void setQuery(QUrl& url, const QList<std::pair<QString, QString>>& items);

// The path of `base` without one trailing "/" followed by `path`.
QUrl endpoint(const QUrl& base, const QString& path);

} // namespace http
