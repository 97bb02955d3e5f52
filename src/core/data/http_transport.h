#pragma once

#include <QByteArray>
#include <QNetworkRequest>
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

struct Response {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
};

// Owns a reply and deletes it later, on every path.
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const;
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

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

// A reply that failed in transport (refused, lost midway, handshake, protocol) rather than with
// an HTTP error status.
bool isTransportError(const QNetworkReply* reply);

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
