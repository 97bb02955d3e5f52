#pragma once

#include <httplib.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QUrl>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

// A real HTTP server on 127.0.0.1 (random port) whose answers each test scripts through
// cpp-httplib handlers. It runs on its own thread, so handlers must only touch thread-safe state;
// `requests()` gives what arrived, in order.
class ScriptedServer {
public:
    struct Seen {
        std::string method;
        std::string path; // with the query, as sent
        std::string authorization;
        std::string contentType;
        std::string body;
    };

    ScriptedServer() {
        // Noted after the handler made the answer but before it is sent, so a client that has
        // its answer always finds its request noted.
        m_server.set_post_routing_handler(
            [this](const httplib::Request& request, httplib::Response&) {
                std::lock_guard lock(m_mutex);
                std::string target = request.path;
                if (!request.params.empty()) {
                    target += '?';
                    bool first = true;
                    for (const auto& [key, value] : request.params) {
                        target += (first ? "" : "&") + key + "=" + value;
                        first = false;
                    }
                }
                m_seen.push_back({request.method, target, request.get_header_value("authorization"),
                                  request.get_header_value("content-type"), request.body});
            });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // A stop() that came before the thread began listening would be lost.
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ~ScriptedServer() { stop(); }

    void stop() {
        if (!m_thread.joinable())
            return;
        // Qt keeps idle connections open; the server would wait for them before it stops.
        for (auto* manager : QCoreApplication::instance()->findChildren<QNetworkAccessManager*>())
            manager->clearConnectionCache();
        m_server.stop();
        m_thread.join();
    }

    httplib::Server& http() { return m_server; }
    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] QUrl baseUrl(const QString& path = {}) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
    }

    // What arrived so far; waits (briefly) until at least `atLeast` requests are noted, for
    // requests whose answers the client has not seen yet.
    std::vector<Seen> requests(size_t atLeast = 1) {
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard lock(m_mutex);
                if (m_seen.size() >= atLeast)
                    return m_seen;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    int count(const std::string& method, const std::string& pathPrefix) {
        std::lock_guard lock(m_mutex);
        int n = 0;
        for (const auto& seen : m_seen)
            n += seen.method == method && seen.path.rfind(pathPrefix, 0) == 0;
        return n;
    }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<Seen> m_seen;
};
