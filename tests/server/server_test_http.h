/*
 * A blocking HTTP client for tests: each call builds a request from the base URL and the current
 * bearer token, sends it through one QNetworkAccessManager, and waits in a local event loop for
 * the reply, which it copies into an HttpReply. The token set with setToken is sent with every
 * later call until changed, and signUp saves and restores it around its own calls. raw writes the
 * request line byte for byte on a blocking socket instead, outside Qt's URL handling. The free
 * helpers build a PKCE challenge, read test PDFs and poll an article until its conversion settles.
 */
#pragma once

// A small synchronous HTTP client for the server tests: one call, one answer.

#include "support/test_paths.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

struct HttpReply {
    // Stays 0 when no HTTP answer came: a failed connection, a timeout, or a raw reply without a
    // status word.
    int status = 0;
    QByteArray body;
    // Qt reports HTTP error statuses here as well as transport failures; raw leaves it NoError.
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QList<QNetworkReply::RawHeaderPair> headers;

    // A body that is not a JSON object gives an empty object.
    [[nodiscard]] QJsonObject object() const { return QJsonDocument::fromJson(body).object(); }
    [[nodiscard]] QJsonArray array() const { return QJsonDocument::fromJson(body).array(); }
    [[nodiscard]] QString detail() const {
        return object().value(QStringLiteral("detail")).toString();
    }
    // Compares names ignoring case and returns the first match, or empty; raw leaves the headers
    // empty.
    [[nodiscard]] QByteArray header(const QByteArray& name) const {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0) {
                return value;
            }
        }
        return {};
    }
};

class TestHttp {
public:
    explicit TestHttp(QUrl base) : m_base(std::move(base)) {}

    void setBase(QUrl base) { m_base = std::move(base); }
    // An empty token sends no Authorization header.
    void setToken(QString token) { m_token = std::move(token); }
    [[nodiscard]] const QString& token() const { return m_token; }

    HttpReply get(const QString& path) { return send("GET", path); }
    // An empty body sends a DELETE with no body and no content type.
    HttpReply del(const QString& path, const QJsonObject& body = {}) {
        return body.isEmpty() ? send("DELETE", path)
                              : send("DELETE", path, json(body), "application/json");
    }
    // The default empty object still sends "{}" as JSON.
    HttpReply post(const QString& path, const QJsonObject& body = {}) {
        return send("POST", path, json(body), "application/json");
    }
    HttpReply put(const QString& path, const QJsonObject& body) {
        return send("PUT", path, json(body), "application/json");
    }
    HttpReply patch(const QString& path, const QJsonObject& body) {
        return send("PATCH", path, json(body), "application/json");
    }
    HttpReply postForm(const QString& path, const QUrlQuery& form) {
        return send("POST", path, form.toString(QUrl::FullyEncoded).toUtf8(),
                    "application/x-www-form-urlencoded");
    }

    // The upload the app makes: one multipart part "file".
    HttpReply upload(const QByteArray& bytes, const QString& filename = QStringLiteral("paper.pdf"),
                     const QString& field = QStringLiteral("file")) {
        // Made on the heap and given to the reply as parent, so it lives until the upload is sent
        // and is freed when wait deletes the reply.
        auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentTypeHeader,
                       QStringLiteral("application/octet-stream"));
        part.setHeader(
            QNetworkRequest::ContentDispositionHeader,
            QStringLiteral("form-data; name=\"%1\"; filename=\"%2\"").arg(field, filename));
        part.setBody(bytes);
        multi->append(part);
        // Goes through makeRequest so the token applies; Qt sets the multipart content type with
        // its boundary.
        QNetworkRequest request = makeRequest(QStringLiteral("/articles"));
        QNetworkReply* reply = m_manager.post(request, multi);
        multi->setParent(reply);
        return wait(reply);
    }

    HttpReply send(const QByteArray& method, const QString& path, const QByteArray& body = {},
                   const QByteArray& contentType = {}) {
        QNetworkRequest request = makeRequest(path);
        if (!contentType.isEmpty()) {
            request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        }
        // A default body is null; POST and PUT always take the overload with a body, even an empty
        // one, while other methods do only when a body was given.
        QNetworkReply* reply = body.isNull() && method != "POST" && method != "PUT"
                                   ? m_manager.sendCustomRequest(request, method)
                                   : m_manager.sendCustomRequest(request, method, body);
        return wait(reply);
    }

    // Sends the request line exactly as given (no normalisation of "..", no re-encoding), as a
    // hostile client would.
    HttpReply raw(const QByteArray& method, const QByteArray& target) {
        QTcpSocket socket;
        socket.connectToHost(m_base.host(), quint16(m_base.port()));
        HttpReply out;
        // A failed connection returns status 0 and no body.
        if (!socket.waitForConnected(5000)) {
            return out;
        }
        // Connection: close makes the server end the connection, which ends the read loop below.
        QByteArray request = method + ' ' + target +
                             " HTTP/1.1\r\nHost: " + m_base.host().toUtf8() +
                             "\r\nConnection: close\r\n";
        if (!m_token.isEmpty()) {
            request += "Authorization: Bearer " + m_token.toUtf8() + "\r\n";
        }
        // The extra line break ends the head; no body is sent.
        socket.write(request + "\r\n");
        QByteArray answer;
        // Reads until the server closes or five seconds pass without data.
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000)) {
            answer += socket.readAll();
        }
        answer += socket.readAll();
        const qsizetype split = answer.indexOf("\r\n\r\n");
        // The second word of the answer: "HTTP/1.1 404 Not Found" gives 404.
        out.status = answer.split(' ').value(1).toInt();
        // The body is taken raw, with no decoding of any transfer encoding.
        out.body = split < 0 ? QByteArray() : answer.mid(split + 4);
        return out;
    }

    // Lets go of idle connections (a stopped server must not wait for them).
    void dropConnections() { m_manager.clearConnectionCache(); }

private:
    static QByteArray json(const QJsonObject& object) {
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }

    QNetworkRequest makeRequest(const QString& path) const {
        QUrl url = m_base;
        // Splits at the first "?": "/articles?x=1" becomes path "/articles" and query "x=1".
        const qsizetype query = path.indexOf(QLatin1Char('?'));
        url.setPath(query < 0 ? path : path.left(query), QUrl::TolerantMode);
        if (query >= 0) {
            url.setQuery(path.mid(query + 1), QUrl::TolerantMode);
        }
        QNetworkRequest request(url);
        // Redirects come back as they are, with their 3xx status and headers, instead of being
        // followed.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        if (!m_token.isEmpty()) {
            request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
        }
        return request;
    }

    // Takes ownership of the reply and deletes it on return.
    static HttpReply wait(QNetworkReply* raw) {
        std::unique_ptr<QNetworkReply> reply(raw);
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // After 120 seconds the loop quits with the reply unfinished, and the copy below then
        // carries no status.
        timer.start(120000);
        // A reply already finished would never emit finished again, so the loop is skipped.
        if (!reply->isFinished()) {
            loop.exec();
        }
        HttpReply out;
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        out.error = reply->error();
        out.headers = reply->rawHeaderPairs();
        out.body = reply->readAll();
        return out;
    }

    QNetworkAccessManager m_manager;
    QUrl m_base;
    QString m_token;
};

// The PKCE challenge of a verifier: unpadded base64url SHA-256.
inline QString pkceChallenge(const QString& verifier) {
    // A 32-byte digest gives 43 base64url characters once the padding is dropped.
    return QString::fromLatin1(
        QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Registers an account and signs in (the server must run with --dev, so that new accounts are
// confirmed at once). Returns the access token, or an empty string on failure.
inline QString signUp(TestHttp& http, const QString& email,
                      const QString& password = QStringLiteral("correct horse battery"),
                      bool acceptTerms = true) {
    // Registration and login go without a token; the caller's token is put back afterwards.
    const QString saved = http.token();
    http.setToken({});
    // The reply is ignored, so an account that already exists with this password still signs in.
    http.post(QStringLiteral("/auth/register"), {{"email", email},
                                                 {"password", password},
                                                 {"name", QStringLiteral("Tester")},
                                                 {"locale", "pt"},
                                                 {"accepted_terms", acceptTerms}});
    const HttpReply login =
        http.post(QStringLiteral("/auth/login"), {{"email", email}, {"password", password}});
    http.setToken(saved);
    // A failed login has no access_token and yields an empty string.
    return login.object().value(QStringLiteral("access_token")).toString();
}

// A PDF of the shared test data, or nothing when it cannot be read.
inline QByteArray sharedPdf(const QString& name) {
    QFile file((testpaths::sharedTestData() + QStringLiteral("/pdfs/")) + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Waits until the article is no longer queued or converting (or the time is up); its record.
inline QJsonObject settled(TestHttp& http, const QString& id, int timeoutMs = 60000) {
    QElapsedTimer timer;
    timer.start();
    QJsonObject article;
    // A failed request gives an empty object whose status is neither value, so it returns at once;
    // on timeout the last record is returned, possibly still queued.
    while (timer.elapsed() < timeoutMs) {
        article = http.get(QStringLiteral("/articles/") + id).object();
        const QString status = article.value("status").toString();
        if (status != QStringLiteral("queued") && status != QStringLiteral("converting"))
            return article;
        QEventLoop wait;
        // Waits in an event loop, so servers on this thread keep answering while the test polls.
        QTimer::singleShot(100, &wait, &QEventLoop::quit);
        wait.exec();
    }
    return article;
}
