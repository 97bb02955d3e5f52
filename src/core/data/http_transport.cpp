/*
 * Wraps QNetworkAccessManager requests in coroutines. begin sends the request and loops on
 * waitForActivity until a status arrives within one time budget, then hands the reply on. readAll
 * accumulates the body until the reply finishes and then checks that it was not cut short.
 * ReplyPtr owns the reply across both steps through a QPointer, aborting and deleting it when it
 * goes out of scope. The remaining helpers build requests, URLs and queries, and decode bodies by
 * their declared charset.
 */
#include "data/http_transport.h"

#include "data/api_exception.h"
#include "data/json_read_error.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QTimer>

#include <qcoro/qcorosignal.h>

namespace http {

namespace {

// An unset status attribute reads as 0, so any nonzero status means the headers have arrived.
bool headersIn(const QNetworkReply* reply) {
    return statusOf(reply) != 0;
}

} // namespace

ReplyPtr& ReplyPtr::operator=(ReplyPtr&& other) noexcept {
    // Without this guard, reset() would delete the very reply being kept.
    if (this != &other) {
        reset();
        m_reply = other.m_reply;
        other.m_reply = nullptr;
    }
    return *this;
}

void ReplyPtr::reset() {
    if (QNetworkReply* reply = m_reply.data()) {
        // An unfinished reply is aborted first, so it stops transferring before deleteLater
        // removes it.
        if (!reply->isFinished())
            reply->abort();
        reply->deleteLater();
    }
    m_reply = nullptr;
}

QNetworkRequest makeRequest(const QUrl& url) {
    QNetworkRequest request(url);
    // Only same-origin redirects, so the bearer token never travels to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    return request;
}

QCoro::Task<bool> waitForActivity(QNetworkReply* reply, std::chrono::milliseconds timeout) {
    Activity watcher(reply, &QNetworkReply::metaDataChanged, &QNetworkReply::readyRead,
                     &QNetworkReply::finished, &QNetworkReply::errorOccurred);
    // Any watched signal, or the reply's destruction, ends the wait; qCoro gives an empty optional
    // only when the timeout elapses first.
    const auto woke = co_await qCoro(&watcher, &Activity::happened, timeout);
    co_return woke.has_value();
}

bool isTransportError(const QNetworkReply* reply) {
    // HTTP error statuses come as content or server errors (200-299, 400-499) and are answers;
    // connection, proxy and protocol failures are not.
    const int error = reply->error();
    // NetworkError codes below 200 are connection, TLS and proxy failures; the two protocol codes
    // lie above that range, so they are listed by name.
    return (error > 0 && error < 200) || error == QNetworkReply::ProtocolFailure ||
           error == QNetworkReply::ProtocolUnknownError;
}

bool endedShort(const QNetworkReply* reply, qint64 received) {
    if (isTransportError(reply))
        return true;
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    // The manager decodes a compressed body, so the byte count taken cannot be compared with
    // Content-Length.
    if (!encoding.isEmpty() && encoding != "identity")
        return false;
    const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
    // Without a declared length there is nothing to compare; for example, Content-Length 1000 with
    // 600 bytes read counts as short.
    return declared.isValid() && declared.toLongLong() != received;
}

int statusOf(const QNetworkReply* reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QCoro::Task<ReplyPtr> begin(QNetworkAccessManager* manager, Outgoing outgoing,
                            std::chrono::milliseconds timeout) {
    QNetworkReply* raw = nullptr;
    // A sendCustom callback takes precedence, and method and body play no part then.
    if (outgoing.sendCustom)
        raw = outgoing.sendCustom(manager, outgoing.request);
    else if (outgoing.body)
        raw = manager->sendCustomRequest(outgoing.request, outgoing.method, *outgoing.body);
    else if (outgoing.method == "POST" || outgoing.method == "PUT" || outgoing.method == "PATCH")
        // An empty body, so the request says "Content-Length: 0": servers refuse a POST that
        // declares no length at all (400 from cpp-httplib).
        raw = manager->sendCustomRequest(outgoing.request, outgoing.method, QByteArray());
    else
        raw = manager->sendCustomRequest(outgoing.request, outgoing.method);
    ReplyPtr reply(raw);
    // The timer is never connected; it only measures the time left. For example, with a 5000 ms
    // budget and activity without headers at 2000 ms, the next wait gets about 3000 ms.
    QTimer limit;
    limit.setSingleShot(true);
    limit.start(timeout);
    // A reply the manager deleted makes reply false; one that finished without headers leaves the
    // loop and fails below.
    while (reply && !headersIn(reply.get()) && !reply->isFinished()) {
        const auto remaining = std::chrono::milliseconds(limit.remainingTime());
        if (!limit.isActive() || remaining.count() <= 0)
            throw ApiException::offline(); // nothing within the time limit
        if (!co_await waitForActivity(reply.get(), remaining))
            throw ApiException::offline();
    }
    if (!reply || !headersIn(reply.get()))
        throw ApiException::offline(); // refused, lost, failed handshake, lookup failed
    co_return reply;
}

QCoro::Task<Response> readAll(ReplyPtr reply) {
    Response response;
    response.status = statusOf(reply.get());
    response.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    for (;;) {
        if (!reply)
            throw ApiException::offline(); // the client went away meanwhile
        // What arrived is taken before isFinished is checked, so data delivered together with
        // finished is kept.
        response.body += reply->readAll();
        // The cap is checked after each append, so one read crossing 64 MiB raises the error.
        if (response.body.size() > kMaxBufferedBody)
            throw JsonReadError(QString(), QStringLiteral("the answer is larger than 64 MiB"));
        if (reply->isFinished())
            break;
        // The body wait has no time limit; the result is ignored because the loop checks the reply
        // again.
        co_await waitForActivity(reply.get(), std::chrono::milliseconds(-1));
    }
    if (endedShort(reply.get(), response.body.size()))
        throw ApiException::offline(); // cut off midway
    co_return response;
}

QString decodeBody(const QByteArray& body, const QByteArray& contentType) {
    QByteArray charset;
    // The last charset parameter wins, and its name matches in any case. For example, `text/html;
    // Charset="ISO-8859-1"` gives ISO-8859-1 once the quotes are stripped.
    for (const auto& part : contentType.split(';')) {
        const auto trimmed = part.trimmed();
        if (trimmed.toLower().startsWith("charset="))
            charset = trimmed.mid(8).trimmed();
    }
    if (charset.startsWith('"') && charset.endsWith('"') && charset.size() >= 2)
        charset = charset.mid(1, charset.size() - 2);
    // An empty or unknown name gives no encoding, so decoding falls back to UTF-8.
    auto encoding = QStringConverter::encodingForName(charset.constData());
    QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8));
    return decoder.decode(body);
}

void setQuery(QUrl& url, const QList<std::pair<QString, QString>>& items) {
    QByteArray query;
    for (const auto& [key, value] : items) {
        if (!query.isEmpty())
            query += '&';
        // Each key and value is encoded separately, so '&' or '=' inside one cannot split a pair.
        // The result holds only escapes and unreserved characters, which StrictMode accepts as
        // given.
        query += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
}

QUrl endpoint(const QUrl& base, const QString& path) {
    QUrl url = base;
    QString basePath = base.path();
    // Only one slash is dropped: base path "/api/" with path "/items" gives "/api/items", and a
    // path without a leading slash is appended directly.
    if (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    // Tolerant: percent-encoded parts of the path (an id's "%2F") stay as they were sent.
    url.setPath(basePath + path, QUrl::TolerantMode);
    return url;
}

} // namespace http
