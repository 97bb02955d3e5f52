#include "support/fake_library_server.h"

#include "data/api_client.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>

#include <future>

namespace {

std::string fakeServerText(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

QJsonObject fakeServerBody(const httplib::Request& request) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
}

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

FakeLibraryServer::FakeLibraryServer() {
    // One request per connection: stopping the server mid-test (to go offline) must not wait
    // for the client's idle keep-alive connections.
    m_server.http().set_keep_alive_max_count(1);
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response);
    };
    m_server.http().Get(".*", handler);
    m_server.http().Put(".*", handler);
    m_server.http().Post(".*", handler);
    m_server.http().Delete(".*", handler);
}

FakeLibraryServer::~FakeLibraryServer() {
    m_server.stop();
}

std::shared_ptr<ApiClient> FakeLibraryServer::client(const QString& token) {
    ApiClientLimits limits;
    limits.json = std::chrono::seconds(10);
    limits.transfer = std::chrono::seconds(10);
    limits.copy = std::chrono::seconds(10);
    return std::make_shared<ApiClient>(baseUrl(), token, limits);
}

void FakeLibraryServer::putArticle(const Article& article) {
    std::lock_guard lock(m_mutex);
    if (Article* existing = findArticle(article.id))
        *existing = article;
    else
        m_articles.append(article);
}

void FakeLibraryServer::removeArticle(const QString& id) {
    std::lock_guard lock(m_mutex);
    m_articles.removeIf([&id](const Article& article) { return article.id == id; });
}

std::optional<Article> FakeLibraryServer::article(const QString& id) {
    std::lock_guard lock(m_mutex);
    if (Article* found = findArticle(id))
        return *found;
    return std::nullopt;
}

void FakeLibraryServer::setContent(const QString& id, const QJsonObject& content) {
    std::lock_guard lock(m_mutex);
    m_content.insert(id, content);
}

void FakeLibraryServer::setFile(const std::string& path, const QByteArray& bytes) {
    std::lock_guard lock(m_mutex);
    m_files[path] = bytes;
}

void FakeLibraryServer::setAnnotationChanges(const QList<QJsonObject>& items, qint64 rev) {
    std::lock_guard lock(m_mutex);
    m_annotationItems = items;
    m_annotationRev = rev;
}

void FakeLibraryServer::setNextUploadId(const QString& id) {
    std::lock_guard lock(m_mutex);
    m_nextUploadId = id;
}

void FakeLibraryServer::fail(const std::string& method, const std::string& pathPrefix, int status,
                             const std::string& detail) {
    std::lock_guard lock(m_mutex);
    m_failures[{method, pathPrefix}] = Failure{status, detail};
}

void FakeLibraryServer::clearFailures() {
    std::lock_guard lock(m_mutex);
    m_failures.clear();
}

void FakeLibraryServer::answerRaw(const std::string& method, const std::string& path,
                                  const std::string& body) {
    std::lock_guard lock(m_mutex);
    m_raw[{method, path}] = body;
}

void FakeLibraryServer::setHook(Hook hook) {
    std::lock_guard lock(m_mutex);
    m_hook = std::move(hook);
}

void FakeLibraryServer::onClientThread(const std::function<void()>& edit) {
    std::promise<void> done;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&edit, &done] {
            edit();
            done.set_value();
        },
        Qt::QueuedConnection);
    done.get_future().wait();
}

QList<QJsonObject> FakeLibraryServer::putBodies(const std::string& pathPrefix) {
    QList<QJsonObject> bodies;
    for (const auto& seen : m_server.requests(0)) {
        if (seen.method == "PUT" && seen.path.rfind(pathPrefix, 0) == 0)
            bodies.append(QJsonDocument::fromJson(QByteArray::fromStdString(seen.body)).object());
    }
    return bodies;
}

Article* FakeLibraryServer::findArticle(const QString& id) {
    for (Article& article : m_articles) {
        if (article.id == id)
            return &article;
    }
    return nullptr;
}

void FakeLibraryServer::handle(const httplib::Request& request, httplib::Response& response) {
    Hook hook;
    {
        std::lock_guard lock(m_mutex);
        hook = m_hook;
    }
    if (hook)
        hook(request.method, request.path);
    std::lock_guard lock(m_mutex);
    if (failed(request.method, request.path, response))
        return;
    const auto raw = m_raw.find({request.method, request.path});
    if (raw != m_raw.end()) {
        fakeServerJson(response, 200, raw->second);
        return;
    }
    route(request, response);
}

bool FakeLibraryServer::failed(const std::string& method, const std::string& path,
                               httplib::Response& response) {
    for (const auto& [key, failure] : m_failures) {
        if (key.first != method || path.rfind(key.second, 0) != 0)
            continue;
        if (failure.detail.empty())
            response.status = failure.status;
        else
            fakeServerJson(response, failure.status, "{\"detail\":\"" + failure.detail + "\"}");
        return true;
    }
    return false;
}

void FakeLibraryServer::route(const httplib::Request& request, httplib::Response& response) {
    const std::string& method = request.method;
    const QStringList parts = fakeServerSegments(request.path);
    const auto newUpload = [this](const QString& filename) {
        Article created;
        created.id = m_nextUploadId.isEmpty() ? QStringLiteral("up%1").arg(++m_uploads)
                                              : std::exchange(m_nextUploadId, QString());
        created.filename = filename;
        created.status = ArticleStatus::queued;
        created.createdAt = QDateTime::currentMSecsSinceEpoch();
        if (Article* existing = findArticle(created.id))
            return *existing;
        m_articles.append(created);
        return created;
    };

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
        } else if (method == "POST") {
            const auto file = request.get_file_value("file");
            fakeServerJson(
                response, 200,
                fakeServerText(newUpload(QString::fromStdString(file.filename)).toJson()));
        } else {
            fakeServerNotFound(response);
        }
        return;
    }
    const QString id = parts.at(1);
    if (id == QLatin1String("from-url") && method == "POST") {
        const QString url = fakeServerBody(request).value(QStringLiteral("pdf_url")).toString();
        fakeServerJson(response, 200,
                       fakeServerText(newUpload(url.section(QLatin1Char('/'), -1)).toJson()));
        return;
    }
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
            response.status = 204;
        } else {
            fakeServerNotFound(response);
        }
        return;
    }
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
        if (!m_content.contains(id))
            return fakeServerNotFound(response);
        fakeServerJson(response, 200, fakeServerText(m_content.value(id)));
    } else if (method == "GET") {
        const auto file = m_files.find(request.path);
        if (file == m_files.end())
            return fakeServerNotFound(response);
        response.status = 200;
        response.set_content(file->second.toStdString(), "application/octet-stream");
    } else {
        fakeServerNotFound(response);
    }
}
