#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sorvel::server {

// What a connection may cost the server before it is answered with an error or closed.
struct HttpLimits {
    size_t maxRequestLine = 8 * 1024;
    size_t maxHeaderBytes = 64 * 1024;
    size_t maxHeaderCount = 100;
    // Bodies up to this size are read in full before a worker takes the request.
    size_t preReadBodyBytes = 64 * 1024;
    // A body the handler left unread is read and dropped up to this size; past it the
    // connection closes after the answer.
    size_t drainBodyBytes = 1024 * 1024;
    // From the first byte of a request (or the connection's opening) to the end of its head.
    std::chrono::milliseconds headerTimeout{6000};
    // Between two requests on a kept-alive connection.
    std::chrono::milliseconds idleTimeout{5000};
    // The longest silence while a body arrives; and a body must average this rate after it.
    std::chrono::milliseconds bodyTimeout{15000};
    size_t minBodyBytesPerSecond = 8 * 1024;
    std::chrono::milliseconds writeTimeout{60000};
    // Connections open at once from one address (0: no cap), and in all.
    int maxConnectionsPerAddress = 64;
    int maxConnections = 768;
    int maxRequestsPerConnection = 1000;
    int workers = 24;
};

// The HTTP server: the library parses requests and runs the routes, but connections are the
// server's own. One thread accepts and reads every request head (and small bodies) with
// deadlines, refuses what is malformed, ambiguous or too large before any worker sees it, and
// caps connections per address; a request goes to a worker only once it can be handled, so
// idle and slow clients cannot hold the workers. Bodies a handler leaves unread are drained
// or the connection closes, so they are never read as further requests.
class HttpServer : public httplib::Server {
public:
    explicit HttpServer(HttpLimits limits = {});
    ~HttpServer() override;
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on host:port (port 0 picks one); the bound port, or -1.
    int bindAndListen(const std::string& host, int port);
    // Serves until stop(); returns once the requests under way are answered.
    void run();
    // Safe from any thread; run() returns soon after.
    void stop();
    [[nodiscard]] bool running() const { return m_running; }

    struct Connection;

private:
    void reactorLoop();
    void accept();
    void readable(Connection& connection);
    // Looks at what a connection has received: answers errors, dispatches a ready request.
    void examine(Connection& connection);
    void refuse(Connection& connection, int status, const char* detail);
    void lingeringClose(Connection& connection);
    void closeConnection(int fd);
    void dispatch(Connection& connection);
    void workerLoop();
    void serve(std::unique_ptr<Connection> connection);
    void giveBack(std::unique_ptr<Connection> connection);
    void sweep();

    HttpLimits m_limits;
    int m_listenFd = -1;
    int m_epollFd = -1;
    int m_wakeFd = -1;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_running{false};
    std::map<int, std::unique_ptr<Connection>> m_connections; // held by the reactor
    std::map<std::string, int> m_perAddress;
    bool m_acceptPaused = false;
    std::chrono::steady_clock::time_point m_acceptResume;
    int m_open = 0; // with the reactor or a worker

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::deque<std::unique_ptr<Connection>> m_ready;     // for the workers
    std::vector<std::unique_ptr<Connection>> m_returned; // back from the workers
    int m_busy = 0;
    bool m_exit = false;
    std::vector<std::thread> m_workers;
};

} // namespace sorvel::server
