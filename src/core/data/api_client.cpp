/*
 * Talks to the server's REST API with a bearer token. Its public calls cover articles,
 * annotations, search, exports, uploads and downloads. JSON calls pass through _json or _object
 * into _send, which sets authorization, asks onUnauthorized once on a 401 and repeats the request.
 * _send calls _exchange, which sends bodiless GETs over the kept-alive plain or libcurl
 * connections when they serve the URL, and otherwise uses the network access manager. Downloads
 * stream into a file named after the target with ".part" appended, trying the direct connections
 * before the manager, and then rename it over the target. The free decode functions turn answers
 * into records and throw JsonReadError on a wrong shape.
 */
#include "data/api_client.h"

#include "data/curl_http.h"
#include "data/file_system_error.h"
#include "data/http_transport.h"
#include "data/json_read.h"
#include "data/plain_http.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

QByteArray _jsonText(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The part header of the uploaded file. The name comes from the user's file system, so quotes,
// backslashes and line breaks are escaped or dropped before it goes into a header.
QByteArray _contentDisposition(const QString& filename) {
    // Example: the name a"b\c becomes a\"b\\c. Carriage returns and line feeds are dropped, so the
    // name cannot end the header line. Working on UTF-8 bytes is enough here, since no byte of a
    // multi-byte character equals one of these ASCII bytes.
    QByteArray name;
    for (const char c : filename.toUtf8()) {
        if (c == '\r' || c == '\n')
            continue;
        if (c == '"' || c == '\\')
            name += '\\';
        name += c;
    }
    return "form-data; name=\"file\"; filename=\"" + name + '"';
}

// Builds the multipart body anew for each attempt, so a repeat after a renewal streams the whole
// file again. The file is opened here; a vanished file is the caller's error, not offline.
QNetworkReply* _postFile(QNetworkAccessManager* manager, const QNetworkRequest& request,
                         const QString& path, const QString& filename) {
    auto* file = new QFile(path);
    if (!file->open(QIODevice::ReadOnly)) {
        // errno is saved before the delete, which could change it, so FileSystemError reports the
        // failure of open.
        const int why = errno;
        delete file;
        throw FileSystemError(QStringLiteral("read staged file"), path, why);
    }
    auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setRawHeader("Content-Disposition", _contentDisposition(filename));
    part.setRawHeader("Content-Type", "application/octet-stream");
    part.setBodyDevice(file);
    // Ownership chains file to multipart and multipart to reply, so when the reply is deleted the
    // body and the open file go with it.
    file->setParent(multi);
    multi->append(part);
    QNetworkReply* reply = manager->post(request, multi);
    multi->setParent(reply);
    return reply;
}

} // namespace

// The three transports are made once per client and kept for its lifetime, so connections opened
// by one call can serve the next.
ApiClient::ApiClient(QUrl baseUrl, QString token, ApiClientLimits limits)
    : m_baseUrl(std::move(baseUrl)), m_token(std::move(token)), m_limits(limits),
      m_http(std::make_unique<QNetworkAccessManager>()),
      m_plain(std::make_unique<http::PlainConnections>()),
      m_tls(std::make_unique<http::CurlConnections>()) {}

ApiClient::~ApiClient() = default;

QUrl ApiClient::_url(const QString& path, const QList<std::pair<QString, QString>>& query) const {
    QUrl url = http::endpoint(m_baseUrl, path);
    if (!query.isEmpty())
        http::setQuery(url, query);
    return url;
}

// The token is read at each call, which lets _send pick up a token renewed by onUnauthorized
// before it repeats the request.
QByteArray ApiClient::_auth() const {
    return "Bearer " + m_token.toUtf8();
}

// If the body is a JSON object with a string "detail", that text becomes the message. Otherwise
// the message is built from the status, for example 502 gives "server_error_502". A body that is
// not an object yields an empty object() and fails the isObject check.
ApiException ApiClient::_error(int status, const QString& body) {
    const auto document = QJsonDocument::fromJson(body.toUtf8());
    const auto detail = document.object().value(QStringLiteral("detail"));
    if (document.isObject() && detail.isString())
        return ApiException(status, detail.toString());
    return ApiException(status, QStringLiteral("server_error_") + QString::number(status));
}

QCoro::Task<http::Response> ApiClient::_exchange(http::Outgoing outgoing,
                                                 std::chrono::milliseconds timeout) {
    // A GET goes over the kept-alive direct connections unless its answer is one they leave
    // to the network access manager.
    const QUrl url = outgoing.request.url();
    // The authorization header set by _send is passed on to the direct connection. An answer of
    // nullopt from that route falls through, and the same request is sent through the network
    // access manager.
    if (outgoing.method == "GET" && !outgoing.body && !outgoing.sendCustom && _direct(url)) {
        auto answer = co_await _directGet(url, outgoing.request.rawHeader("authorization"), timeout,
                                          std::chrono::milliseconds(-1));
        if (answer)
            co_return http::Response{answer->status, std::move(answer->body),
                                     std::move(answer->contentType)};
    }
    auto reply = co_await http::begin(m_http.get(), std::move(outgoing), timeout);
    co_return co_await http::readAll(std::move(reply));
}

QCoro::Task<http::Response> ApiClient::_send(http::Outgoing outgoing,
                                             std::chrono::milliseconds timeout) {
    outgoing.request.setRawHeader("authorization", _auth());
    // Passing an lvalue copies outgoing into _exchange, which keeps it intact for the repeat
    // below.
    auto response = co_await _exchange(outgoing, timeout);
    if (response.status != 401 || !onUnauthorized)
        co_return response;
    // If renewal fails, the original 401 response goes back to the caller. _json then turns it
    // into an ApiException with status 401.
    if (!co_await onUnauthorized())
        co_return response;
    // Once more, with the renewed token and the same body.
    outgoing.request.setRawHeader("authorization", _auth());
    // A repeated body gets a JSON content type only when none was set, so a type set by the caller
    // is kept.
    if (outgoing.body && !outgoing.request.header(QNetworkRequest::ContentTypeHeader).isValid())
        outgoing.request.setHeader(QNetworkRequest::ContentTypeHeader,
                                   QStringLiteral("application/json"));
    co_return co_await _exchange(outgoing, timeout);
}

QCoro::Task<std::optional<QJsonValue>>
ApiClient::_json(QByteArray method, QString path, std::optional<QJsonObject> body,
                 QList<std::pair<QString, QString>> query,
                 std::optional<std::chrono::milliseconds> timeout) {
    // The fields are the method, the request, no body, and no custom sender, which leaves this
    // request open to the direct GET route.
    http::Outgoing outgoing{method, http::makeRequest(_url(path, query)), std::nullopt, {}};
    if (body) {
        outgoing.body = _jsonText(*body);
        outgoing.request.setHeader(QNetworkRequest::ContentTypeHeader,
                                   QStringLiteral("application/json"));
    }
    const auto response = co_await _send(std::move(outgoing), timeout.value_or(m_limits.json));
    // A status of 400 or above throws, with the body decoded by its content type. An empty success
    // body, for example from a DELETE, gives nullopt instead of a parse.
    if (response.status >= 400)
        throw _error(response.status, http::decodeBody(response.body, response.contentType));
    if (response.body.isEmpty())
        co_return std::nullopt;
    co_return jsonread::parse(response.body, path);
}

QCoro::Task<QJsonObject> ApiClient::_object(QByteArray method, QString path,
                                            std::optional<QJsonObject> body,
                                            std::optional<std::chrono::milliseconds> timeout) {
    // An empty answer becomes a null QJsonValue, so it still reaches jsonread::object rather than
    // skipping the object check.
    const auto value = co_await _json(method, path, std::move(body), {}, timeout);
    co_return jsonread::object(value.value_or(QJsonValue()), path);
}

// Each element's error path carries its index, for example "articles[3]". A missing or non-array
// answer throws before any element is read.
QList<Article> decodeArticleList(const std::optional<QJsonValue>& answer) {
    const QString path = QStringLiteral("/articles");
    if (!answer || !answer->isArray())
        throw JsonReadError(path, QStringLiteral("expected a list of articles"));
    QList<Article> articles;
    const auto array = answer->toArray();
    articles.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i)
        articles.append(Article::fromJson(
            jsonread::object(array.at(i), QStringLiteral("articles[%1]").arg(i))));
    return articles;
}

AnnotationChanges decodeAnnotationChanges(const std::optional<QJsonValue>& answer) {
    const QString path = QStringLiteral("/annotations");
    // The items are kept as raw JSON objects and are not decoded into records here. rev is
    // required as an integer.
    const auto json = jsonread::object(answer.value_or(QJsonValue()), path);
    const auto items = json.value(QStringLiteral("items"));
    if (!items.isArray())
        throw JsonReadError(QStringLiteral("annotations.items"), QStringLiteral("expected a list"));
    AnnotationChanges changes;
    const auto array = items.toArray();
    for (qsizetype i = 0; i < array.size(); ++i)
        changes.items.append(
            jsonread::object(array.at(i), QStringLiteral("annotations.items[%1]").arg(i)));
    changes.rev =
        jsonread::requiredInteger(json, QStringLiteral("rev"), QStringLiteral("annotations"));
    return changes;
}

QCoro::Task<QList<Article>> ApiClient::listArticles() {
    co_return decodeArticleList(
        co_await _json(QByteArrayLiteral("GET"), QStringLiteral("/articles")));
}

ArticleState ArticleState::of(const Article& article) {
    // The status is turned into its wire text so the result matches the string form that
    // decodeArticleStates reads from the server.
    return {article.id, QString(toWire(article.status)), article.convertedAt,
            article.translation.status, article.translation.translatedAt};
}

QList<ArticleState> decodeArticleStates(const std::optional<QJsonValue>& answer) {
    const QString path = QStringLiteral("/articles/status");
    if (!answer || !answer->isArray())
        throw JsonReadError(path, QStringLiteral("expected a list of states"));
    QList<ArticleState> states;
    const QJsonArray array = answer->toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QString at = QStringLiteral("states[%1]").arg(i);
        const QJsonObject object = jsonread::object(array.at(i), at);
        // A missing translation yields an empty object, because toObject on an undefined value
        // gives one. That leaves the status as "none" and the translatedAt as nullopt.
        const QJsonObject translation = object.value(QStringLiteral("translation")).toObject();
        ArticleState state;
        state.id = jsonread::requiredString(object, QStringLiteral("id"), at);
        state.status = jsonread::requiredString(object, QStringLiteral("status"), at);
        state.convertedAt = jsonread::optionalInteger(object, QStringLiteral("converted_at"), at);
        state.translationStatus =
            jsonread::optionalString(translation, QStringLiteral("status"), at)
                .value_or(QStringLiteral("none"));
        state.translatedAt =
            jsonread::optionalInteger(translation, QStringLiteral("translated_at"), at);
        states.append(state);
    }
    return states;
}

QCoro::Task<QList<ArticleState>> ApiClient::articleStates(QStringList ids) {
    // Example: the ids ["a", "b"] are sent as ids=a,b.
    const QList<std::pair<QString, QString>> params = {
        {QStringLiteral("ids"), ids.join(QLatin1Char(','))}};
    co_return decodeArticleStates(co_await _json(
        QByteArrayLiteral("GET"), QStringLiteral("/articles/status"), std::nullopt, params));
}

QCoro::Task<Article> ApiClient::getArticle(QString id) {
    co_return Article::fromJson(
        co_await _object(QByteArrayLiteral("GET"), QStringLiteral("/articles/") + id));
}

QCoro::Task<> ApiClient::deleteArticle(QString id) {
    // The answer body is discarded, but a status of 400 or above still throws through _json.
    co_await _json(QByteArrayLiteral("DELETE"), QStringLiteral("/articles/") + id);
}

QCoro::Task<ContentDocument> ApiClient::contentDocument(QString id) {
    // The request goes through _send directly so the raw body can be kept next to the parsed
    // object. This avoids a second serialisation, which _object would need.
    const QString path = QStringLiteral("/articles/") + id + QStringLiteral("/content");
    http::Outgoing outgoing{
        QByteArrayLiteral("GET"), http::makeRequest(_url(path)), std::nullopt, {}};
    auto response = co_await _send(std::move(outgoing), m_limits.json);
    if (response.status >= 400)
        throw _error(response.status, http::decodeBody(response.body, response.contentType));
    // Unlike _json, an empty body here is an error, not a nullopt.
    if (response.body.isEmpty())
        throw JsonReadError(path, QStringLiteral("expected an object"));
    ContentDocument content;
    content.json = jsonread::parseObject(response.body, path);
    content.text = std::move(response.body);
    co_return content;
}

QCoro::Task<ReadingMark> ApiClient::putReadingState(QString id, ReadingMark mark) {
    const QJsonObject body = mark.toJson();
    // The server's answer, parsed back into a ReadingMark, is returned rather than the mark that
    // was sent.
    co_return ReadingMark::fromJson(
        co_await _object(QByteArrayLiteral("PUT"),
                         QStringLiteral("/articles/") + id + QStringLiteral("/state"), body));
}

QCoro::Task<Progress> ApiClient::putProgress(QString id, Progress progress) {
    const QJsonObject body = progress.toJson();
    co_return Progress::fromJson(
        co_await _object(QByteArrayLiteral("PUT"),
                         QStringLiteral("/articles/") + id + QStringLiteral("/progress"), body));
}

QCoro::Task<Article> ApiClient::putCsl(QString id, QJsonObject csl) {
    co_return Article::fromJson(co_await _object(
        QByteArrayLiteral("PUT"), QStringLiteral("/articles/") + id + QStringLiteral("/csl"), csl));
}

QCoro::Task<Article> ApiClient::reconvert(QString id) {
    co_return Article::fromJson(
        co_await _object(QByteArrayLiteral("POST"),
                         QStringLiteral("/articles/") + id + QStringLiteral("/reconvert")));
}

QCoro::Task<Article> ApiClient::requestTranslation(QString id) {
    co_return Article::fromJson(
        co_await _object(QByteArrayLiteral("POST"),
                         QStringLiteral("/articles/") + id + QStringLiteral("/translation")));
}

QCoro::Task<Article> ApiClient::importFromUrl(QString pdfUrl) {
    const QJsonObject body{{QStringLiteral("pdf_url"), pdfUrl}};
    // Uses the transfer limit, not the json limit used by most other calls.
    co_return Article::fromJson(co_await _object(
        QByteArrayLiteral("POST"), QStringLiteral("/articles/from-url"), body, m_limits.transfer));
}

QCoro::Task<Article> ApiClient::upload(QString stagedPath, QString filename) {
    http::Outgoing outgoing{
        QByteArrayLiteral("POST"), http::makeRequest(_url("/articles")), std::nullopt, {}};
    // The lambda captures the path and name by value and builds a fresh multipart each time it is
    // called. Setting sendCustom also keeps this request off the direct GET route in _exchange.
    outgoing.sendCustom = [stagedPath, filename](QNetworkAccessManager* manager,
                                                 const QNetworkRequest& request) {
        return _postFile(manager, request, stagedPath, filename);
    };
    const auto response = co_await _send(std::move(outgoing), m_limits.transfer);
    if (response.status >= 400)
        throw _error(response.status, http::decodeBody(response.body, response.contentType));
    // The answer must be a JSON object; an empty or non-object body is handed to parseObject under
    // the context "upload".
    co_return Article::fromJson(jsonread::parseObject(response.body, QStringLiteral("upload")));
}

QCoro::Task<AnnotationChanges> ApiClient::listAnnotations(qint64 since) {
    const QString path = QStringLiteral("/annotations");
    const QList<std::pair<QString, QString>> query = {
        {QStringLiteral("since"), QString::number(since)}};
    co_return decodeAnnotationChanges(
        co_await _json(QByteArrayLiteral("GET"), path, std::nullopt, query));
}

QCoro::Task<QJsonObject> ApiClient::putAnnotation(QString kind, QString id, QJsonObject record) {
    // The id is percent-encoded so that it stays one path segment; for example "a/b" becomes
    // "a%2Fb".
    const QString path = QStringLiteral("/annotations/") + kind + QLatin1Char('/') +
                         QString::fromLatin1(QUrl::toPercentEncoding(id));
    co_return co_await _object(QByteArrayLiteral("PUT"), path, record);
}

QCoro::Task<SearchPage> ApiClient::search(QString query, QStringList sources, int page) {
    const QList<std::pair<QString, QString>> params = {
        {QStringLiteral("q"), query},
        {QStringLiteral("sources"), sources.join(QLatin1Char(','))},
        {QStringLiteral("page"), QString::number(page)}};
    const QString path = QStringLiteral("/search");
    const auto value = co_await _json(QByteArrayLiteral("GET"), path, std::nullopt, params);
    co_return SearchPage::fromJson(jsonread::object(value.value_or(QJsonValue()), path));
}

QCoro::Task<QByteArray> ApiClient::exportWork(QString workId, bool comments, QString format) {
    // Not a coroutine itself: it hands back _exported's task, whose by-value parameters own the
    // path and the query.
    return _exported(
        QStringLiteral("/works/") + QString::fromLatin1(QUrl::toPercentEncoding(workId)) +
            QStringLiteral("/export"),
        {{QStringLiteral("format"), format},
         {QStringLiteral("comments"), comments ? QStringLiteral("1") : QStringLiteral("0")}});
}

QCoro::Task<QByteArray> ApiClient::exportCollection(QString collectionId, QString format) {
    return _exported(QStringLiteral("/collections/") +
                         QString::fromLatin1(QUrl::toPercentEncoding(collectionId)) +
                         QStringLiteral("/export"),
                     {{QStringLiteral("format"), format}});
}

QCoro::Task<QByteArray> ApiClient::exportLibrary(QString format) {
    return _exported(QStringLiteral("/library/export"), {{QStringLiteral("format"), format}});
}

QCoro::Task<QByteArray> ApiClient::_exported(QString path,
                                             QList<std::pair<QString, QString>> params) {
    http::Outgoing outgoing{
        QByteArrayLiteral("GET"), http::makeRequest(_url(path, params)), std::nullopt, {}};
    const auto response = co_await _send(std::move(outgoing), m_limits.transfer);
    if (response.status >= 400)
        throw _error(response.status, QString::fromUtf8(response.body));
    co_return response.body;
}

namespace {

[[noreturn]] void _cannotWrite(const QFile& out) {
    throw std::runtime_error(
        QStringLiteral("cannot write %1: %2").arg(out.fileName(), out.errorString()).toStdString());
}

void _openPartial(QFile& out) {
    // Truncating on open means each attempt starts from an empty partial file, even if an earlier
    // attempt left bytes in it.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        _cannotWrite(out);
}

void _writePartial(QFile& out, QByteArrayView bytes) {
    // Empty chunks are skipped. A short write throws a runtime_error carrying the file name and
    // Qt's error text.
    if (!bytes.isEmpty() && out.write(bytes.data(), bytes.size()) != bytes.size())
        _cannotWrite(out);
}

} // namespace

bool ApiClient::_direct(const QUrl& url) {
    // True when either direct transport serves the URL. _exchange and downloadTo use this to
    // choose the route, and _directGet relies on that check having passed.
    return http::PlainConnections::serves(url) || http::CurlConnections::serves(url);
}

QCoro::Task<std::optional<http::GetAnswer>>
ApiClient::_directGet(QUrl url, QByteArray authorization, std::chrono::milliseconds headLimit,
                      std::chrono::milliseconds bodyLimit,
                      std::function<void(QByteArrayView)> sink) {
    // Measured on loopback: our reader takes plain HTTP's small files faster than libcurl;
    // over TLS, libcurl (HTTP/2 streams on one connection) beats the network access manager.
    if (http::PlainConnections::serves(url))
        co_return co_await m_plain->get(std::move(url), std::move(authorization), headLimit,
                                        bodyLimit, std::move(sink));
    // Any URL the plain transport does not serve goes to libcurl.
    co_return co_await m_tls->get(std::move(url), std::move(authorization), headLimit, bodyLimit,
                                  std::move(sink));
}

QCoro::Task<bool> ApiClient::_directDownload(QUrl url, QString partial) {
    // The loop runs at most twice: renewed is false on the first pass only. A second 401, or any
    // status of 400 or above, throws. A nullopt answer returns false so downloadTo falls back to
    // the managed route, which reopens and truncates the partial file.
    for (bool renewed = false;; renewed = true) {
        QFile out(partial);
        _openPartial(out);
        auto answer =
            co_await _directGet(url, _auth(), m_limits.transfer, m_limits.copy,
                                [&out](QByteArrayView bytes) { _writePartial(out, bytes); });
        if (!answer)
            co_return false;
        // Reopening the partial file on the next pass truncates whatever this attempt wrote to it.
        if (answer->status == 401 && onUnauthorized && !renewed) {
            if (!co_await onUnauthorized())
                throw _error(answer->status, QString::fromUtf8(answer->body));
            continue; // once more, with the renewed token
        }
        if (answer->status >= 400)
            throw _error(answer->status, QString::fromUtf8(answer->body));
        if (!out.flush())
            _cannotWrite(out);
        co_return true;
    }
}

QCoro::Task<> ApiClient::_managedDownload(QUrl url, QString partial) {
    http::Outgoing outgoing{QByteArrayLiteral("GET"), http::makeRequest(url), std::nullopt, {}};
    outgoing.request.setRawHeader("authorization", _auth());
    auto reply = co_await http::begin(m_http.get(), outgoing, m_limits.transfer);
    // Only the status is checked before reading the body. A 401 body is read to finish, then the
    // request is repeated once with the renewed token. A second 401 throws below.
    if (http::statusOf(reply.get()) == 401 && onUnauthorized) {
        const auto refused = co_await http::readAll(std::move(reply));
        if (!co_await onUnauthorized())
            throw _error(refused.status, QString::fromUtf8(refused.body));
        outgoing.request.setRawHeader("authorization", _auth());
        reply = co_await http::begin(m_http.get(), outgoing, m_limits.transfer);
    }
    const int status = http::statusOf(reply.get());
    if (status >= 400) {
        const auto response = co_await http::readAll(std::move(reply));
        throw _error(status, QString::fromUtf8(response.body));
    }

    QFile out(partial);
    _openPartial(out);
    // A single-shot timer bounds the whole copy. Each wait for more data is limited to the time
    // the timer has left, and an inactive timer or no time left counts as offline.
    QTimer copyLimit;
    copyLimit.setSingleShot(true);
    copyLimit.start(m_limits.copy);
    for (;;) {
        // The reply handle can become empty while the coroutine waits.
        if (!reply)
            throw ApiException::offline(); // the client went away meanwhile
        _writePartial(out, reply->readAll());
        if (reply->isFinished())
            break;
        const auto remaining = std::chrono::milliseconds(copyLimit.remainingTime());
        if (!copyLimit.isActive() || remaining.count() <= 0 ||
            !co_await http::waitForActivity(reply.get(), remaining))
            throw ApiException::offline(); // the copy ran out of time
    }
    // A connection closed early may end the reply without an error: the declared length
    // tells a cut-off body apart.
    if (http::endedShort(reply.get(), out.size()))
        throw ApiException::offline();
    if (!out.flush())
        _cannotWrite(out);
}

QCoro::Task<> ApiClient::downloadTo(QString path, QString file) {
    // Example: the file "a.pdf" is written first as "a.pdf.part".
    const QString partial = file + QStringLiteral(".part");
    bool done = false;
    try {
        const QUrl url = _url(path);
        bool written = false;
        if (_direct(url))
            written = co_await _directDownload(url, partial);
        if (!written)
            co_await _managedDownload(url, partial);
        // rename(2) replaces the target in one step: a reader sees the old file or the new one.
        if (std::rename(QFile::encodeName(partial).constData(),
                        QFile::encodeName(file).constData()) != 0)
            throw std::runtime_error(QStringLiteral("cannot replace %1: %2")
                                         .arg(file, QString::fromLocal8Bit(std::strerror(errno)))
                                         .toStdString());
        done = true;
    } catch (...) {
        // Any exception from the download or the rename removes the partial file and is rethrown
        // unchanged.
        QFile::remove(partial);
        throw;
    }
    if (!done)
        QFile::remove(partial);
}
