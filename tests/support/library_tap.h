#pragma once

#include "support/scripted_server.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

class ApiClient;

// A small HTTP server on 127.0.0.1 that stands between a client under test and a library
// server. Every request is recorded; tests make requests fail with a status, answer a fixed
// body, or hook into a request while it is on its way (the hook runs on the tap's thread before
// the answer is made, so it can hold the answer or run an edit on the client's thread first with
// onClientThread()). Everything else is answered by answer(): here, the real server behind the
// tap (sorvel-server, see support/seeded_server.h), so the answers are the real ones while the
// test still sees and shapes the traffic.
class LibraryTap {
public:
    using Hook = std::function<void(const std::string& method, const std::string& path)>;

    // `upstream` is the real server's base URL; a tap without one answers 502 (subclasses
    // answer themselves).
    explicit LibraryTap(QUrl upstream = {});
    virtual ~LibraryTap();
    LibraryTap(const LibraryTap&) = delete;
    LibraryTap& operator=(const LibraryTap&) = delete;

    [[nodiscard]] QUrl baseUrl() const { return m_server.baseUrl(); }
    // A client of the tap with short limits, for the given session token.
    [[nodiscard]] std::shared_ptr<ApiClient> client(const QString& token = QStringLiteral("tok"));
    ScriptedServer& scripted() { return m_server; }
    // Stops answering at all (as when the connection is gone).
    void stop() { m_server.stop(); }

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
    // The tap notes a request just after answering it: this waits (briefly) for `atLeast`.
    [[nodiscard]] std::vector<ScriptedServer::Seen> requests(size_t atLeast = 0) {
        return m_server.requests(atLeast);
    }
    // The JSON bodies PUT to paths starting with the prefix, in order.
    [[nodiscard]] QList<QJsonObject> putBodies(const std::string& pathPrefix);

protected:
    // Makes the answer of a request that no failure or fixed body took. Runs on the tap's
    // thread; the default passes the request on to the upstream server.
    virtual void answer(const httplib::Request& request, httplib::Response& response);

    ScriptedServer m_server;

private:
    struct Failure {
        int status;
        std::string detail;
    };
    void handle(const httplib::Request& request, httplib::Response& response);

    QUrl m_upstream;
    std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, Failure> m_failures;
    std::map<std::pair<std::string, std::string>, std::string> m_raw;
    Hook m_hook;
};
