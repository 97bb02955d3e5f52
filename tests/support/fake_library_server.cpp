/*
 * Stands in for the library service over HTTP and holds articles, per-article content, raw files
 * and an annotation change list under one mutex. Tests seed this state with putArticle,
 * setContent, setFile and setAnnotationChanges and read articles back with article. answer routes
 * each request by its path segments and method, then changes the stored articles or echoes the
 * request body. Any path or method it does not know gets a 404 with a not_found JSON detail. The
 * setters, article and answer all lock the same mutex, so a request never sees a half-made change.
 */
#include "support/fake_library_server.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

std::string fakeServerText(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// A body that is not valid JSON or not an object gives an empty object, which the fromJson calls
// below then receive.
QJsonObject fakeServerBody(const httplib::Request& request) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
}

// Empty segments are dropped, so "/articles/7/" and "/articles//7" both give ["articles", "7"] and
// the same route.
QStringList fakeServerSegments(const std::string& path) {
    return QString::fromStdString(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

void fakeServerJson(httplib::Response& response, int status, const std::string& body) {
    response.status = status;
    response.set_content(body, "application/json");
}

void fakeServerNotFound(httplib::Response& response) {
    fakeServerJson(response, 404, "{\"detail\":\"not_found\"}");
}

} // namespace

FakeLibraryServer::~FakeLibraryServer() {
    // Requests still on their way must not find this part gone.
    stop();
}

void FakeLibraryServer::putArticle(const Article& article) {
    // An article with a known id is overwritten where it sits in the list, so the GET list order
    // keeps its first insertion place.
    std::lock_guard lock(m_stateMutex);
    if (Article* existing = findArticle(article.id))
        *existing = article;
    else
        m_articles.append(article);
}

std::optional<Article> FakeLibraryServer::article(const QString& id) {
    std::lock_guard lock(m_stateMutex);
    if (Article* found = findArticle(id))
        return *found;
    return std::nullopt;
}

void FakeLibraryServer::setContent(const QString& id, const QJsonObject& content) {
    std::lock_guard lock(m_stateMutex);
    m_content.insert(id, content);
}

void FakeLibraryServer::setFile(const std::string& path, const QByteArray& bytes) {
    std::lock_guard lock(m_stateMutex);
    m_files[path] = bytes;
}

void FakeLibraryServer::setAnnotationChanges(const QList<QJsonObject>& items, qint64 rev) {
    std::lock_guard lock(m_stateMutex);
    m_annotationItems = items;
    m_annotationRev = rev;
}

// Callers already hold m_stateMutex; the pointer refers into m_articles and lasts only until that
// list changes.
Article* FakeLibraryServer::findArticle(const QString& id) {
    for (Article& article : m_articles) {
        if (article.id == id)
            return &article;
    }
    return nullptr;
}

void FakeLibraryServer::answer(const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(m_stateMutex);
    const std::string& method = request.method;
    const QStringList parts = fakeServerSegments(request.path);

    // value(0) is empty for "/", so the bare root falls through to the 404 below.
    if (parts.value(0) == QLatin1String("annotations")) {
        if (method == "GET" && parts.size() == 1) {
            QJsonArray items;
            for (const QJsonObject& item : std::as_const(m_annotationItems))
                items.append(item);
            QJsonObject answer;
            answer.insert(QStringLiteral("items"), items);
            answer.insert(QStringLiteral("rev"), m_annotationRev);
            fakeServerJson(response, 200, fakeServerText(answer));
            return;
        }
        if (method == "PUT" && parts.size() == 3) {
            // Nothing is stored: the annotation list stays as setAnnotationChanges left it,
            // whatever is PUT.
            fakeServerJson(response, 200, request.body); // stored as sent
            return;
        }
        fakeServerNotFound(response);
        return;
    }
    if (parts.value(0) != QLatin1String("articles")) {
        fakeServerNotFound(response);
        return;
    }
    if (parts.size() == 1) {
        if (method == "GET") {
            QJsonArray list;
            for (const Article& article : std::as_const(m_articles))
                list.append(article.toJson());
            fakeServerJson(response, 200,
                           QJsonDocument(list).toJson(QJsonDocument::Compact).toStdString());
        } else {
            fakeServerNotFound(response);
        }
        return;
    }
    // For GET /articles/7/progress, parts is ["articles", "7", "progress"], so id is "7" and what
    // is "progress"; value(2) stays empty for two-segment paths.
    const QString id = parts.at(1);
    Article* article = findArticle(id);
    const QString what = parts.value(2);
    if (!article) {
        fakeServerNotFound(response);
        return;
    }
    if (parts.size() == 2) {
        if (method == "GET") {
            fakeServerJson(response, 200, fakeServerText(article->toJson()));
        } else if (method == "DELETE") {
            m_articles.removeIf([&id](const Article& gone) { return gone.id == id; });
            // The 204 carries no body and no content type.
            response.status = 204;
        } else {
            fakeServerNotFound(response);
        }
        return;
    }
    // Each sub-route compares only the third segment, so any further segments are ignored here.
    if (method == "PUT" && what == QLatin1String("progress")) {
        article->progress = Progress::fromJson(fakeServerBody(request));
        fakeServerJson(response, 200, request.body);
    } else if (method == "PUT" && what == QLatin1String("state")) {
        article->readingState = ReadingMark::fromJson(fakeServerBody(request));
        fakeServerJson(response, 200, request.body);
    } else if (method == "PUT" && what == QLatin1String("csl")) {
        article->csl = CompactJsonObject(fakeServerBody(request));
        fakeServerJson(response, 200, fakeServerText(article->toJson()));
    } else if (method == "POST" && what == QLatin1String("reconvert")) {
        article->status = ArticleStatus::queued;
        fakeServerJson(response, 200, fakeServerText(article->toJson()));
    } else if (method == "POST" && what == QLatin1String("translation")) {
        article->translation.status = QStringLiteral("queued");
        fakeServerJson(response, 200, fakeServerText(article->toJson()));
    } else if (method == "GET" && what == QLatin1String("content")) {
        // Content is served only after setContent for this id; an existing article alone still
        // gets 404.
        if (!m_content.contains(id))
            return fakeServerNotFound(response);
        fakeServerJson(response, 200, fakeServerText(m_content.value(id)));
    } else if (method == "GET") {
        // The whole request path is the key: setFile("/articles/7/pdf", bytes) answers GET
        // /articles/7/pdf, and only while article 7 exists.
        const auto file = m_files.find(request.path);
        if (file == m_files.end())
            return fakeServerNotFound(response);
        response.status = 200;
        response.set_content(file->second.toStdString(), "application/octet-stream");
    } else {
        fakeServerNotFound(response);
    }
}
