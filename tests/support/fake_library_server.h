#pragma once

#include "data/models.h"
#include "support/scripted_server.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

class ApiClient;

// A small library server on 127.0.0.1 for client tests: it keeps articles, their content and
// files, and annotations in memory and answers the library interface the way the real server
// does (lists, uploads, progress and state, annotation push and pull, downloads). Tests change
// its state at any time, make a request fail with a status, and hook into a request while it
// is on its way (the hook runs on the server's thread before the answer is made, so it can
// block the answer or run an edit on the client's thread first with onClientThread()).
class FakeLibraryServer {
public:
    using Hook = std::function<void(const std::string& method, const std::string& path)>;

    FakeLibraryServer();
    ~FakeLibraryServer();

    [[nodiscard]] QUrl baseUrl() const { return m_server.baseUrl(); }
    [[nodiscard]] std::shared_ptr<ApiClient> client(const QString& token = QStringLiteral("tok"));
    ScriptedServer& scripted() { return m_server; }
    void stop() { m_server.stop(); }

    // Articles, in list order. putArticle replaces one with the same id in place.
    void putArticle(const Article& article);
    void removeArticle(const QString& id);
    [[nodiscard]] std::optional<Article> article(const QString& id);
    // "/articles/<id>/content" answers this object.
    void setContent(const QString& id, const QJsonObject& content);
    // Bytes answered for a download path ("/articles/a1/pdf", "/articles/a1/assets/f.png").
    void setFile(const std::string& path, const QByteArray& bytes);
    // What "/annotations" answers next: every record with its "kind", and the revision.
    void setAnnotationChanges(const QList<QJsonObject>& items, qint64 rev);
    // The id the next upload or import by link gets (otherwise "up1", "up2", …).
    void setNextUploadId(const QString& id);

    // Answers `status` with {"detail": detail} for requests with this method whose path starts
    // with the prefix, until cleared. An empty detail answers a bare status.
    void fail(const std::string& method, const std::string& pathPrefix, int status,
              const std::string& detail = {});
    void clearFailures();
    // Answers this exact body with status 200 (for answers of the wrong shape).
    void answerRaw(const std::string& method, const std::string& path, const std::string& body);

    void setHook(Hook hook);

    // Runs `edit` on the client's (main) thread and waits for it; for use inside a hook.
    static void onClientThread(const std::function<void()>& edit);

    // Requests seen, as "METHOD path" (without the query).
    [[nodiscard]] int count(const std::string& method, const std::string& pathPrefix) {
        return m_server.count(method, pathPrefix);
    }
    // The server notes a request just after answering it: this waits (briefly) for `atLeast`.
    [[nodiscard]] std::vector<ScriptedServer::Seen> requests(size_t atLeast = 0) {
        return m_server.requests(atLeast);
    }
    // The JSON bodies PUT to paths starting with the prefix, in order.
    [[nodiscard]] QList<QJsonObject> putBodies(const std::string& pathPrefix);

private:
    struct Failure {
        int status;
        std::string detail;
    };
    void handle(const httplib::Request& request, httplib::Response& response);
    bool failed(const std::string& method, const std::string& path, httplib::Response& response);
    void route(const httplib::Request& request, httplib::Response& response);
    Article* findArticle(const QString& id);

    ScriptedServer m_server;
    std::mutex m_mutex;
    QList<Article> m_articles;
    QHash<QString, QJsonObject> m_content;
    std::map<std::string, QByteArray> m_files;
    QList<QJsonObject> m_annotationItems;
    qint64 m_annotationRev = 0;
    std::map<std::pair<std::string, std::string>, Failure> m_failures;
    std::map<std::pair<std::string, std::string>, std::string> m_raw;
    QString m_nextUploadId;
    int m_uploads = 0;
    Hook m_hook;
};
