#pragma once

#include "data/api_exception.h"
#include "data/api_limits.h"
#include "data/models.h"
#include "data/search.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace http {
class CurlConnections;
class PlainConnections;
struct GetAnswer;
struct Outgoing;
struct Response;
} // namespace http

// Annotations changed on the server after a revision, with the revision they bring us to.
struct AnnotationChanges {
    QList<QJsonObject> items; // each a record's JSON plus "kind"
    qint64 rev = 0;
};

// Readers of the two list answers (GET "/articles", GET "/annotations"), given the decoded JSON
// of the answer (none for an empty body). Throw JsonReadError when it has the wrong shape.
[[nodiscard]] QList<Article> decodeArticleList(const std::optional<QJsonValue>& answer);
[[nodiscard]] AnnotationChanges decodeAnnotationChanges(const std::optional<QJsonValue>& answer);

// Where the server is with an article it converts or translates (GET "/articles/status").
struct ArticleState {
    QString id;
    QString status; // as on the wire: "queued", "converting", "ready", "error"
    std::optional<qint64> convertedAt;
    QString translationStatus = QStringLiteral("none");
    std::optional<qint64> translatedAt;
    bool operator==(const ArticleState&) const = default;
    // The same fields of an article's full record.
    [[nodiscard]] static ArticleState of(const Article& article);
};
[[nodiscard]] QList<ArticleState> decodeArticleStates(const std::optional<QJsonValue>& answer);

// An article's converted content as the server sent it: the text that is stored as its
// "content.json", and the object that text holds.
struct ContentDocument {
    QByteArray text;
    QJsonObject json;
};

// The library server's interface for one signed-in user. Adds the bearer token to every
// request, renews the session once on a 401 (through onUnauthorized) and repeats the request,
// turns transport failures into the offline ApiException and downloads through ".part" files.
// An answer of the wrong shape is a JsonReadError, never an ApiException.
class ApiClient {
public:
    ApiClient(QUrl baseUrl, QString token, ApiClientLimits limits = {});
    ~ApiClient();
    ApiClient(const ApiClient&) = delete;
    ApiClient& operator=(const ApiClient&) = delete;

    [[nodiscard]] const QUrl& baseUrl() const { return m_baseUrl; }
    [[nodiscard]] const QString& token() const { return m_token; }
    void setToken(QString token) { m_token = std::move(token); }

    // Asked when an answer is 401; true means the token was renewed and the request is to be
    // repeated once.
    std::function<QCoro::Task<bool>()> onUnauthorized;

    QCoro::Task<QList<Article>> listArticles();
    QCoro::Task<Article> getArticle(QString id);
    // The state of up to 100 of the user's articles, in one light request; ids the server does
    // not hold for the user are left out.
    QCoro::Task<QList<ArticleState>> articleStates(QStringList ids);
    QCoro::Task<> deleteArticle(QString id);
    // An article's content with the text it came in (written to disk as it is, never encoded
    // again).
    QCoro::Task<ContentDocument> contentDocument(QString id);
    QCoro::Task<ReadingMark> putReadingState(QString id, ReadingMark mark);
    QCoro::Task<Progress> putProgress(QString id, Progress progress);
    QCoro::Task<Article> putCsl(QString id, QJsonObject csl);
    QCoro::Task<Article> reconvert(QString id);
    QCoro::Task<Article> requestTranslation(QString id);
    QCoro::Task<Article> importFromUrl(QString pdfUrl);
    // Uploads a staged file as the multipart part "file", streamed from disk. A file that
    // cannot be opened is a FileSystemError (not offline).
    QCoro::Task<Article> upload(QString stagedPath, QString filename);
    QCoro::Task<AnnotationChanges> listAnnotations(qint64 since);
    QCoro::Task<QJsonObject> putAnnotation(QString kind, QString id, QJsonObject record);
    QCoro::Task<SearchPage> search(QString query, QStringList sources, int page = 1);
    // A work as a document ("docx", "pdf") or its references as a bibliography file ("bib",
    // "ris", "csljson"); a collection's references and the whole library's as such a file.
    QCoro::Task<QByteArray> exportWork(QString workId, bool comments, QString format);
    QCoro::Task<QByteArray> exportCollection(QString collectionId, QString format);
    QCoro::Task<QByteArray> exportLibrary(QString format);
    // Streams GET `path` into `file` through `file` + ".part"; the target is replaced only by a
    // complete download.
    QCoro::Task<> downloadTo(QString path, QString file);

private:
    [[nodiscard]] QUrl _url(const QString& path,
                            const QList<std::pair<QString, QString>>& query = {}) const;
    [[nodiscard]] QByteArray _auth() const;
    // GET of a file made by the server, with the time limit of exports.
    QCoro::Task<QByteArray> _exported(QString path, QList<std::pair<QString, QString>> params);
    QCoro::Task<http::Response> _send(http::Outgoing outgoing, std::chrono::milliseconds timeout);
    QCoro::Task<http::Response> _exchange(http::Outgoing outgoing,
                                          std::chrono::milliseconds timeout);
    // Whether a GET of `url` goes over the kept-alive direct connections.
    [[nodiscard]] static bool _direct(const QUrl& url);
    // A GET over them: our own reader for plain HTTP, libcurl for HTTPS (see the classes).
    // Nothing when the answer is left to the network access manager.
    QCoro::Task<std::optional<http::GetAnswer>>
    _directGet(QUrl url, QByteArray authorization, std::chrono::milliseconds headLimit,
               std::chrono::milliseconds bodyLimit, std::function<void(QByteArrayView)> sink = {});
    // Fetches a file into `partial`: over the direct connections (false when the answer is
    // left to the network access manager), or through the manager.
    QCoro::Task<bool> _directDownload(QUrl url, QString partial);
    QCoro::Task<> _managedDownload(QUrl url, QString partial);
    [[nodiscard]] static ApiException _error(int status, const QString& body);
    QCoro::Task<std::optional<QJsonValue>>
    _json(QByteArray method, QString path, std::optional<QJsonObject> body = std::nullopt,
          QList<std::pair<QString, QString>> query = {},
          std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    QCoro::Task<QJsonObject>
    _object(QByteArray method, QString path, std::optional<QJsonObject> body = std::nullopt,
            std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    QUrl m_baseUrl;
    QString m_token;
    ApiClientLimits m_limits;
    std::unique_ptr<QNetworkAccessManager> m_http;
    // GETs (lists, content, the library's files): plain HTTP, HTTPS.
    std::unique_ptr<http::PlainConnections> m_plain;
    std::unique_ptr<http::CurlConnections> m_tls;
};
