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

// Turns the several things a reply can do (headers in, data in, finished, failed) into one
// signal to wait for.
class ReplyWatcher : public QObject {
    Q_OBJECT
public:
    explicit ReplyWatcher(QNetworkReply* reply) {
        connect(reply, &QNetworkReply::metaDataChanged, this, &ReplyWatcher::activity);
        connect(reply, &QNetworkReply::readyRead, this, &ReplyWatcher::activity);
        connect(reply, &QNetworkReply::finished, this, &ReplyWatcher::activity);
        connect(reply, &QNetworkReply::errorOccurred, this, &ReplyWatcher::activity);
    }
Q_SIGNALS:
    void activity();
};

bool headersIn(const QNetworkReply* reply) {
    return statusOf(reply) != 0;
}

} // namespace

void ReplyDeleter::operator()(QNetworkReply* reply) const {
    if (!reply)
        return;
    if (!reply->isFinished())
        reply->abort();
    reply->deleteLater();
}

QNetworkRequest makeRequest(const QUrl& url) {
    QNetworkRequest request(url);
    // Only same-origin redirects, so the bearer token never travels to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    return request;
}

bool isTransportError(const QNetworkReply* reply) {
    // HTTP error statuses come as content or server errors (200-299, 400-499) and are answers;
    // connection, proxy and protocol failures are not.
    const int error = reply->error();
    return (error > 0 && error < 200) || error == QNetworkReply::ProtocolFailure ||
           error == QNetworkReply::ProtocolUnknownError;
}

int statusOf(const QNetworkReply* reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QCoro::Task<ReplyPtr> begin(QNetworkAccessManager* manager, Outgoing outgoing,
                            std::chrono::milliseconds timeout) {
    QNetworkReply* raw = nullptr;
    if (outgoing.sendCustom)
        raw = outgoing.sendCustom(manager, outgoing.request);
    else if (outgoing.body)
        raw = manager->sendCustomRequest(outgoing.request, outgoing.method, *outgoing.body);
    else
        raw = manager->sendCustomRequest(outgoing.request, outgoing.method);
    ReplyPtr reply(raw);
    ReplyWatcher watcher(reply.get());
    QTimer limit;
    limit.setSingleShot(true);
    limit.start(timeout);
    while (!headersIn(reply.get()) && !reply->isFinished()) {
        const auto remaining = std::chrono::milliseconds(limit.remainingTime());
        if (!limit.isActive() || remaining.count() <= 0)
            throw ApiException::offline(); // nothing within the time limit
        const auto woke = co_await qCoro(&watcher, &ReplyWatcher::activity, remaining);
        if (!woke)
            throw ApiException::offline();
    }
    if (!headersIn(reply.get()))
        throw ApiException::offline(); // refused, lost, failed handshake, lookup failed
    co_return reply;
}

QCoro::Task<Response> readAll(ReplyPtr reply) {
    Response response;
    response.status = statusOf(reply.get());
    response.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    ReplyWatcher watcher(reply.get());
    for (;;) {
        response.body += reply->readAll();
        if (response.body.size() > kMaxBufferedBody)
            throw JsonReadError(QString(), QStringLiteral("the answer is larger than 64 MiB"));
        if (reply->isFinished())
            break;
        co_await qCoro(&watcher, &ReplyWatcher::activity);
    }
    response.body += reply->readAll();
    if (isTransportError(reply.get()))
        throw ApiException::offline();
    co_return response;
}

QString decodeBody(const QByteArray& body, const QByteArray& contentType) {
    QByteArray charset;
    for (const auto& part : contentType.split(';')) {
        const auto trimmed = part.trimmed();
        if (trimmed.toLower().startsWith("charset="))
            charset = trimmed.mid(8).trimmed();
    }
    if (charset.startsWith('"') && charset.endsWith('"') && charset.size() >= 2)
        charset = charset.mid(1, charset.size() - 2);
    auto encoding = QStringConverter::encodingForName(charset.constData());
    QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8));
    return decoder.decode(body);
}

void setQuery(QUrl& url, const QList<std::pair<QString, QString>>& items) {
    QByteArray query;
    for (const auto& [key, value] : items) {
        if (!query.isEmpty())
            query += '&';
        query += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
}

QUrl endpoint(const QUrl& base, const QString& path) {
    QUrl url = base;
    QString basePath = base.path();
    if (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + path);
    return url;
}

} // namespace http

#include "http_transport.moc"
