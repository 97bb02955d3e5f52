/*
 * Runs an HTTP/1.x server built on an epoll reactor plus a pool of worker threads. The reactor
 * thread accepts sockets, reads each request head itself and checks the request line, header size
 * and count, and body framing; bad requests get a small JSON refusal and a lingering close. An
 * accepted request's Connection moves out of the reactor's map into a ready queue under the mutex.
 * A worker pops it, runs the library's process_request over a GateStream (buffered bytes first,
 * then the socket, with deadlines), pushes it onto a returned queue and wakes the reactor through
 * an eventfd. The reactor then re-registers it for the next request or closes it, and a periodic
 * sweep enforces every deadline; bindAndListen must come before run.
 */
#include "http_server.h"

#include "log.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

namespace sorvel::server {

namespace {

using Clock = std::chrono::steady_clock;

// How long a lingering close keeps reading and dropping input before the sweep closes the socket.
constexpr auto kClosingGrace = std::chrono::seconds(1);
// Cap on bytes dropped during a lingering close; past it readable closes the socket at once.
constexpr size_t kClosingDiscardBytes = 8 * 1024 * 1024;
// Size of each recv, both in the reactor and in GateStream::fill.
constexpr size_t kReadChunk = 16 * 1024;

// The token characters of the HTTP grammar, used to check method and field names.
bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// ASCII comparison ignoring case; each char is cast to unsigned char first because tolower is
// undefined for negative values.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Strips only spaces and tabs, the optional whitespace around a field value; CR and LF stay in
// place.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Reason phrases for the statuses this file refuses with; any other status gets "Error".
const char* reason(int status) {
    switch (status) {
    case 400:
        return "Bad Request";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Error";
    }
}

// An answer written by the reactor itself, before any handler: small enough for the socket
// buffer, so it never waits.
void writeRefusal(int fd, int status, const char* detail) {
    // detail is inserted into the JSON as is, without escaping; every caller in this file passes a
    // fixed identifier.
    const std::string body = std::string("{\"detail\":\"") + detail + "\"}";
    // The answer always says Connection: close because every refusal is followed by a lingering
    // close.
    const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
                               "\r\nContent-Type: application/json; charset=utf-8\r\n"
                               "Content-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Fills ip and port for IPv4 or IPv6; for any other family ip becomes empty and port is left
// unchanged.
void addressOf(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    ip = text;
}

// Milliseconds left until deadline, clamped to between 0 and one hour so it fits poll's int; a
// deadline already past gives 0.
int millisecondsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<int64_t>(left, 0, 60 * 60 * 1000));
}

} // namespace

// Per-socket state. At any moment it is owned by exactly one place: the reactor's map, the ready
// queue, a worker, or the returned queue.
struct HttpServer::Connection {
    // Head waits for a request head, Body waits for a small body the reactor pre-reads, Closing is
    // a lingering close.
    enum class State { Head, Body, Closing };

    int fd = -1;
    std::string address;
    int port = 0;
    std::string buffer; // received and not yet handed to the parser
    State state = State::Head;
    // Its meaning follows the state: header, body, idle or closing deadline; the sweep checks it
    // in every state.
    Clock::time_point deadline;
    bool started = false; // a byte of the current request has come
    // Bytes of the head including the blank line and any Content-Length field inserted by examine;
    // GateStream uses it to tell head bytes from body bytes.
    size_t headLength = 0;
    // The announced Content-Length, 0 when chunked or when no length was given.
    size_t bodyLength = 0;
    bool chunked = false;
    bool expectContinue = false;
    // Requests served so far on this socket, compared with maxRequestsPerConnection.
    int requests = 0;
    // Bytes dropped while Closing, compared with kClosingDiscardBytes.
    size_t discarded = 0;
    bool close = false;  // set by the worker: close after the answer
    bool counted = true; // in the per-address count
};

namespace {

// The connection as the library's parser sees it: first what the reactor already read, then
// the socket, with deadlines on every wait. It counts what the parser took, so that a body the
// handler left unread is known.
class GateStream : public httplib::Stream {
public:
    // The reactor's buffered bytes are taken by swap, so the connection's own buffer stays empty
    // while a worker holds it; serve puts the leftover back.
    GateStream(HttpServer::Connection& connection, const HttpLimits& limits)
        : m_connection(connection), m_limits(limits), m_start(Clock::now()) {
        m_buffer.swap(connection.buffer);
    }

    // Buffered bytes count as readable at once; otherwise it waits on the socket for up to
    // bodyTimeout.
    bool is_readable() const override {
        if (m_pos < m_buffer.size()) {
            return true;
        }
        pollfd p{m_connection.fd, POLLIN, 0};
        return ::poll(&p, 1, int(m_limits.bodyTimeout.count())) > 0;
    }

    // Waits for up to writeTimeout for room in the send buffer.
    bool is_writable() const override {
        pollfd p{m_connection.fd, POLLOUT, 0};
        return ::poll(&p, 1, int(m_limits.writeTimeout.count())) > 0;
    }

    // Serves from the buffer and refills it only once it is used up, so a read can return fewer
    // bytes than asked for. m_consumed counts head and body bytes alike; -1 means the socket
    // failed or a deadline passed.
    ssize_t read(char* ptr, size_t size) override {
        if (m_pos >= m_buffer.size() && !fill()) {
            return -1;
        }
        const size_t n = std::min(size, m_buffer.size() - m_pos);
        std::memcpy(ptr, m_buffer.data() + m_pos, n);
        m_pos += n;
        m_consumed += n;
        return ssize_t(n);
    }

    // The socket is non-blocking, so EAGAIN means waiting for writability for up to writeTimeout
    // and trying again. A timeout or a send error sets m_failed, which forces the connection to
    // close.
    ssize_t write(const char* ptr, size_t size) override {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::send(m_connection.fd, ptr + done, size - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd p{m_connection.fd, POLLOUT, 0};
                if (::poll(&p, 1, int(m_limits.writeTimeout.count())) > 0) {
                    continue;
                }
            }
            m_failed = true;
            return -1;
        }
        return ssize_t(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = m_connection.address;
        port = m_connection.port;
    }

    // Leaves ip empty and port 0 when getsockname fails.
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        port = 0;
        ip.clear();
        if (::getsockname(m_connection.fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            addressOf(address, ip, port);
        }
    }

    socket_t socket() const override { return m_connection.fd; }

    // Called once the handler is done, before the answer goes out: the rest of the body is
    // read and dropped when it is small, else the connection must close. False: close.
    bool settleBody() {
        if (m_connection.chunked) {
            return false; // where its end is, only a full read would tell
        }
        const size_t body =
            m_consumed > m_connection.headLength ? m_consumed - m_connection.headLength : 0;
        if (m_consumed < m_connection.headLength || body > m_connection.bodyLength) {
            return false;
        }
        size_t left = m_connection.bodyLength - body;
        if (left > m_limits.drainBodyBytes) {
            return false;
        }
        char sink[16 * 1024];
        while (left > 0) {
            const ssize_t n = read(sink, std::min(left, sizeof sink));
            if (n <= 0) {
                return false;
            }
            left -= size_t(n);
        }
        return true;
    }

    void markClose() { m_close = true; }
    [[nodiscard]] bool mustClose() const { return m_close || m_failed; }
    // What came after this request (the start of the next one).
    std::string leftover() { return m_buffer.substr(std::min(m_pos, m_buffer.size())); }

private:
    // Deadline = start + bodyTimeout + body bytes × 1000 / minBodyBytesPerSecond ms. Example: 10 s
    // timeout, 1000 B/s and 50000 body bytes give start + 60 s. The max with 1 keeps a zero rate
    // from dividing by zero. Returns true after the first successful recv.
    bool fill() {
        if (m_failed) {
            return false;
        }
        // Silence is bounded, and so is slowness: a body must keep to a minimum rate.
        const size_t body =
            m_consumed > m_connection.headLength ? m_consumed - m_connection.headLength : 0;
        const auto allowed = m_limits.bodyTimeout +
                             std::chrono::milliseconds(
                                 body * 1000 / std::max<size_t>(1, m_limits.minBodyBytesPerSecond));
        const Clock::time_point deadline = m_start + allowed;
        // Consumed bytes are dropped before reading, so the buffer holds only unread data.
        m_buffer.erase(0, m_pos);
        m_pos = 0;
        while (true) {
            char chunk[kReadChunk];
            const ssize_t n = ::recv(m_connection.fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                m_buffer.append(chunk, size_t(n));
                return true;
            }
            // End of stream and hard errors both end the stream for good; EAGAIN and EINTR lead to
            // a wait.
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                m_failed = true;
                return false;
            }
            // Each single wait is also capped at bodyTimeout, so one silence never lasts longer
            // than that, however much the rate allowance has grown.
            const int wait =
                std::min(millisecondsUntil(deadline), int(m_limits.bodyTimeout.count()));
            pollfd p{m_connection.fd, POLLIN, 0};
            if (wait <= 0 || ::poll(&p, 1, wait) <= 0) {
                m_failed = true;
                return false;
            }
        }
    }

    HttpServer::Connection& m_connection;
    const HttpLimits& m_limits;
    Clock::time_point m_start;
    std::string m_buffer;
    size_t m_pos = 0;
    size_t m_consumed = 0;
    bool m_close = false;
    bool m_failed = false;
};

// The stream this worker thread is serving. It is set and cleared around process_request so the
// post-routing handler, which sees only the request and response, can reach it.
thread_local GateStream* t_stream = nullptr;

} // namespace

// keep_alive_max_count is at least 1 even when the limit is 0 or negative.
HttpServer::HttpServer(HttpLimits limits) : m_limits(limits) {
    // Only for what the library writes into Keep-Alive answers.
    set_keep_alive_timeout(
        std::chrono::duration_cast<std::chrono::seconds>(m_limits.idleTimeout).count());
    set_keep_alive_max_count(size_t(std::max(1, m_limits.maxRequestsPerConnection)));
    // After the route handler returns: if the answer already says close, or the unread body cannot
    // be settled, the stream is marked to close and the Connection header is rewritten to close
    // without Keep-Alive. Outside serve t_stream is null and nothing changes.
    set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        GateStream* stream = t_stream;
        if (!stream) {
            return;
        }
        bool close = res.get_header_value("Connection") == "close";
        if (!stream->settleBody()) {
            close = true;
        }
        if (close) {
            stream->markClose();
            res.headers.erase("Keep-Alive");
            res.headers.erase("Connection");
            res.set_header("Connection", "close");
        }
    });
}

// Closes what is still open; reactorLoop closes the listening socket itself and sets m_listenFd to
// -1.
HttpServer::~HttpServer() {
    for (int fd : {m_listenFd, m_epollFd, m_wakeFd}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

// Uses the first address that both binds and listens and returns the port actually bound (the
// kernel picks one when port is 0), or -1 on failure.
int HttpServer::bindAndListen(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return -1;
    }
    int fd = -1;
    for (addrinfo* at = found; at && fd < 0; at = at->ai_next) {
        fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                      at->ai_protocol);
        if (fd < 0) {
            continue;
        }
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, at->ai_addr, at->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        return -1;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    std::string ip;
    int boundPort = -1;
    addressOf(bound, ip, boundPort);
    m_listenFd = fd;
    // The library stops writing answers once this is no longer valid.
    svr_sock_ = fd;
    // The listener and the eventfd are watched level-triggered (EPOLLIN without EPOLLET), so
    // anything left unread is reported again.
    m_epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_epollFd < 0 || m_wakeFd < 0) {
        return -1;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = m_listenFd;
    ::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, m_listenFd, &event);
    event.data.fd = m_wakeFd;
    ::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, m_wakeFd, &event);
    return boundPort;
}

// Only sets the flag and wakes epoll_wait through the eventfd; the reactor does the shutting down.
void HttpServer::stop() {
    m_stopping = true;
    if (m_wakeFd >= 0) {
        const uint64_t one = 1;
        (void)::write(m_wakeFd, &one, sizeof one);
    }
}

// Blocks on the calling thread. At least one worker is started, even when workers is 0. The
// reactor returns only once no worker is busy and both queues are empty, so the workers exit with
// nothing left queued.
void HttpServer::run() {
    if (m_listenFd < 0) {
        return;
    }
    m_running = true;
    for (int i = 0; i < std::max(1, m_limits.workers); ++i) {
        m_workers.emplace_back([this] { workerLoop(); });
    }
    reactorLoop();
    {
        std::lock_guard lock(m_mutex);
        m_exit = true;
    }
    m_work.notify_all();
    for (std::thread& worker : m_workers) {
        worker.join();
    }
    m_workers.clear();
    m_running = false;
}

void HttpServer::reactorLoop() {
    auto lastSweep = Clock::now();
    bool listening = true;
    while (true) {
        // On the first pass after stop, the listener is removed and every connection in the map is
        // closed; connections held by workers are not in the map and finish first. The fds are
        // copied because closeConnection erases from the map.
        if (m_stopping && listening) {
            // No new connections; what waits for a head or sits idle is closed, what a worker
            // holds is finished.
            ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, m_listenFd, nullptr);
            listening = false;
            std::vector<int> fds;
            for (const auto& [fd, connection] : m_connections) {
                fds.push_back(fd);
            }
            for (int fd : fds) {
                closeConnection(fd);
            }
        }
        // Connections handed back during a stop are given a lingering close, then closed together
        // after the loop ends.
        if (!listening) {
            std::lock_guard lock(m_mutex);
            if (m_busy == 0 && m_ready.empty() && m_returned.empty()) {
                break;
            }
        }
        epoll_event events[64];
        // The 250 ms timeout lets accept resumption and the sweep run even when no events arrive.
        const int count = ::epoll_wait(m_epollFd, events, 64, 250);
        for (int i = 0; i < count; ++i) {
            const int fd = events[i].data.fd;
            if (fd == m_listenFd) {
                accept();
            } else if (fd == m_wakeFd) {
                // Reading the eventfd resets its counter, and one wake can stand for several
                // returned connections, so all of them are swapped out under the lock and handed
                // back outside it.
                uint64_t value = 0;
                (void)::read(m_wakeFd, &value, sizeof value);
                std::vector<std::unique_ptr<Connection>> returned;
                {
                    std::lock_guard lock(m_mutex);
                    returned.swap(m_returned);
                }
                for (auto& connection : returned) {
                    giveBack(std::move(connection));
                }
            } else if (auto it = m_connections.find(fd); it != m_connections.end()) {
                readable(*it->second);
            }
        }
        // Accepting resumes 100 ms after accept paused it.
        if (m_acceptPaused && listening && Clock::now() >= m_acceptResume) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = m_listenFd;
            ::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, m_listenFd, &event);
            m_acceptPaused = false;
        }
        // Deadlines are enforced with about 200 ms granularity.
        if (Clock::now() - lastSweep > std::chrono::milliseconds(200)) {
            sweep();
            lastSweep = Clock::now();
        }
    }
    std::vector<int> fds;
    for (const auto& [fd, connection] : m_connections) {
        fds.push_back(fd);
    }
    for (int fd : fds) {
        closeConnection(fd);
    }
    // Per the comment in bindAndListen, this makes the library stop writing answers.
    svr_sock_ = INVALID_SOCKET;
    ::close(m_listenFd);
    m_listenFd = -1;
}

// Accepts until EAGAIN, because the level-triggered listener may have several connections pending.
// EINTR and ECONNABORTED also just return and wait for the next event.
void HttpServer::accept() {
    while (true) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd = ::accept4(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
                errno != ECONNABORTED) {
                // Out of descriptors: the backlog keeps the rest while some close.
                ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, m_listenFd, nullptr);
                m_acceptPaused = true;
                m_acceptResume = Clock::now() + std::chrono::milliseconds(100);
            }
            return;
        }
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        addressOf(address, connection->address, connection->port);
        // The head deadline starts at accept, so a client that never sends is closed by the sweep.
        connection->deadline = Clock::now() + m_limits.headerTimeout;
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        ++m_open;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        ::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, fd, &event);
        // A reference is kept before the move so that a connection over a limit can still be
        // refused after being added. It is counted in m_open and per address first; refusing drops
        // only the per-address count. Example: with maxConnections 100, the 101st gets a 503 and
        // is closed after the grace.
        Connection& added = *connection;
        m_connections.emplace(fd, std::move(connection));
        const int fromAddress = ++m_perAddress[added.address];
        if (m_open > m_limits.maxConnections || (m_limits.maxConnectionsPerAddress > 0 &&
                                                 fromAddress > m_limits.maxConnectionsPerAddress)) {
            refuse(added, 503, "too_many_connections");
        }
    }
}

// One recv per event is enough because epoll reports the socket again while data remains. A return
// of 0 (end of stream) or a hard error closes the socket.
void HttpServer::readable(Connection& connection) {
    char chunk[kReadChunk];
    const ssize_t n = ::recv(connection.fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return;
    }
    if (n <= 0) {
        closeConnection(connection.fd);
        return;
    }
    if (connection.state == Connection::State::Closing) {
        connection.discarded += size_t(n);
        if (connection.discarded > kClosingDiscardBytes) {
            closeConnection(connection.fd);
        }
        return;
    }
    connection.buffer.append(chunk, size_t(n));
    examine(connection);
}

// Also called from giveBack, where the leftover may already hold a whole pipelined request.
void HttpServer::examine(Connection& connection) {
    if (connection.state == Connection::State::Body) {
        if (connection.buffer.size() >= connection.headLength + connection.bodyLength) {
            dispatch(connection);
        }
        return;
    }
    if (connection.state != Connection::State::Head) {
        return;
    }
    std::string& buffer = connection.buffer;
    // Empty lines before a request are tolerated.
    size_t skip = 0;
    while (skip < buffer.size() && (buffer[skip] == '\r' || buffer[skip] == '\n')) {
        ++skip;
    }
    buffer.erase(0, skip);
    if (buffer.empty()) {
        return;
    }
    if (!connection.started) {
        connection.started = true;
        // The header timer restarts with the first byte, so the idle deadline applies only until
        // then.
        connection.deadline = Clock::now() + m_limits.headerTimeout;
    }
    const size_t end = buffer.find("\r\n\r\n");
    const size_t lineEnd = buffer.find("\r\n");
    // The request line is checked before the head is complete, so an overlong line is refused
    // without waiting for the blank line.
    if ((lineEnd == std::string::npos ? buffer.size() : lineEnd) > m_limits.maxRequestLine) {
        refuse(connection, 414, "uri_too_long");
        return;
    }
    if (end == std::string::npos) {
        // An unfinished head that already exceeds the limit is refused without waiting for its
        // end.
        if (buffer.size() > m_limits.maxHeaderBytes) {
            refuse(connection, 431, "headers_too_large");
        }
        return;
    }
    const size_t headEnd = end + 4;
    if (headEnd > m_limits.maxHeaderBytes) {
        refuse(connection, 431, "headers_too_large");
        return;
    }

    // The request line.
    const std::string_view head(buffer.data(), end);
    const std::string_view line = head.substr(0, lineEnd);
    const size_t firstSpace = line.find(' ');
    const size_t lastSpace = line.rfind(' ');
    // Needs at least two spaces; the target lies between the first and the last. Example: "GET /a
    // HTTP/1.1" gives GET, "/a" and "HTTP/1.1", while "GET /a b HTTP/1.1" gives the target "/a b",
    // which the space check below refuses.
    if (firstSpace == std::string_view::npos || lastSpace == firstSpace) {
        refuse(connection, 400, "bad_request");
        return;
    }
    const std::string_view method = line.substr(0, firstSpace);
    const std::string_view target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    const std::string_view version = line.substr(lastSpace + 1);
    if (!isToken(method) || target.empty() || std::any_of(target.begin(), target.end(), [](char c) {
            return static_cast<unsigned char>(c) <= ' ' || c == 0x7f;
        })) {
        refuse(connection, 400, "bad_request");
        return;
    }
    // An unknown HTTP version such as "HTTP/2.0" gets 505; anything not starting with "HTTP/" gets
    // 400.
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        refuse(connection, version.starts_with("HTTP/") ? 505 : 400,
               version.starts_with("HTTP/") ? "http_version_not_supported" : "bad_request");
        return;
    }

    // The fields, and the framing of the body they give.
    std::optional<uint64_t> contentLength;
    bool conflicting = false;
    std::string transferEncoding;
    bool hasTransferEncoding = false;
    bool expectContinue = false;
    size_t fields = 0;
    // The last field ends at end, hence the bound end + 2. With no fields, lineEnd equals end and
    // the loop never runs.
    size_t at = lineEnd + 2;
    while (at < end + 2) {
        size_t next = head.find("\r\n", at);
        if (next == std::string_view::npos) {
            next = end;
        }
        const std::string_view field = head.substr(at, next - at);
        at = next + 2;
        if (++fields > m_limits.maxHeaderCount) {
            refuse(connection, 431, "headers_too_large");
            return;
        }
        const size_t colon = field.find(':');
        // No folded lines, no space before the colon, nothing that could end a line.
        if (colon == std::string_view::npos || !isToken(field.substr(0, colon)) ||
            field.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
            refuse(connection, 400, "bad_request");
            return;
        }
        const std::string_view name = field.substr(0, colon);
        const std::string_view value = trimmed(field.substr(colon + 1));
        if (equalsIgnoringCase(name, "Content-Length")) {
            // A list of equal values counts as one; anything else is ambiguous.
            size_t from = 0;
            while (from <= value.size()) {
                size_t comma = value.find(',', from);
                if (comma == std::string_view::npos) {
                    comma = value.size();
                }
                const std::string_view digits = trimmed(value.substr(from, comma - from));
                if (digits.empty() || digits.size() > 15 ||
                    digits.find_first_not_of("0123456789") != std::string_view::npos) {
                    conflicting = true;
                } else {
                    const uint64_t length = std::stoull(std::string(digits));
                    conflicting = conflicting || (contentLength && *contentLength != length);
                    contentLength = length;
                }
                from = comma + 1;
            }
        } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
            // Repeated fields are joined with commas, so "gzip" then "chunked" becomes
            // "gzip,chunked" and is refused below.
            if (hasTransferEncoding) {
                transferEncoding += ",";
            }
            transferEncoding += std::string(value);
            hasTransferEncoding = true;
        } else if (equalsIgnoringCase(name, "Expect")) {
            // The last Expect field decides.
            expectContinue = equalsIgnoringCase(value, "100-continue");
        }
    }
    if (conflicting || (hasTransferEncoding && (contentLength || version == "HTTP/1.0"))) {
        refuse(connection, 400, "invalid_framing");
        return;
    }
    // Only a single "chunked" coding is accepted.
    if (hasTransferEncoding && !equalsIgnoringCase(trimmed(transferEncoding), "chunked")) {
        refuse(connection, 501, "unsupported_transfer_encoding");
        return;
    }
    size_t headLength = headEnd;
    if (!contentLength && !hasTransferEncoding &&
        (method == "POST" || method == "PUT" || method == "PATCH")) {
        // No body announced: an empty one, at once (the parser would wait for the close).
        buffer.insert(end + 2, "Content-Length: 0\r\n");
        // 19 is the length of "Content-Length: 0\r\n", inserted just before the blank line, so the
        // head grows by that much.
        headLength += 19;
        contentLength = 0;
    }
    connection.headLength = headLength;
    connection.bodyLength = size_t(contentLength.value_or(0));
    connection.chunked = hasTransferEncoding;
    connection.expectContinue = expectContinue;
    // Handed to a worker at once when chunked, when the client waits for 100 Continue before
    // sending, when the body exceeds preReadBodyBytes (the worker streams it), or when the whole
    // request is already here. Otherwise the reactor buffers the body under bodyTimeout.
    if (hasTransferEncoding || expectContinue ||
        connection.bodyLength > m_limits.preReadBodyBytes ||
        buffer.size() >= headLength + connection.bodyLength) {
        dispatch(connection);
        return;
    }
    connection.state = Connection::State::Body;
    connection.deadline = Clock::now() + m_limits.bodyTimeout;
}

void HttpServer::refuse(Connection& connection, int status, const char* detail) {
    writeRefusal(connection.fd, status, detail);
    // 503 comes only from accept's connection limits, and those refusals are not logged.
    if (status != 503) {
        logLine("refused a request: " + std::to_string(status) + " " + detail);
    }
    lingeringClose(connection);
}

// The per-address count is dropped at once, and only once thanks to counted, while m_open still
// counts the socket until closeConnection. The sweep closes it when the grace ends.
void HttpServer::lingeringClose(Connection& connection) {
    // The client may still be sending; closing now could reset the connection before it reads
    // the answer. The reactor reads and drops what comes for a moment, then closes.
    ::shutdown(connection.fd, SHUT_WR);
    connection.state = Connection::State::Closing;
    connection.buffer.clear();
    connection.deadline = Clock::now() + kClosingGrace;
    if (connection.counted) {
        connection.counted = false;
        if (--m_perAddress[connection.address] <= 0) {
            m_perAddress.erase(connection.address);
        }
    }
}

// Does nothing for a socket not in the map, such as one a worker holds.
void HttpServer::closeConnection(int fd) {
    auto it = m_connections.find(fd);
    if (it == m_connections.end()) {
        return;
    }
    Connection& connection = *it->second;
    if (connection.counted) {
        if (--m_perAddress[connection.address] <= 0) {
            m_perAddress.erase(connection.address);
        }
    }
    ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    --m_open;
    m_connections.erase(it);
}

// Removed from epoll first so the reactor never reads a socket a worker is reading. The connection
// must be in the map, because the iterator is not checked.
void HttpServer::dispatch(Connection& connection) {
    ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, connection.fd, nullptr);
    auto it = m_connections.find(connection.fd);
    std::unique_ptr<Connection> owned = std::move(it->second);
    m_connections.erase(it);
    {
        std::lock_guard lock(m_mutex);
        m_ready.push_back(std::move(owned));
    }
    m_work.notify_one();
}

void HttpServer::workerLoop() {
    while (true) {
        std::unique_ptr<Connection> connection;
        {
            std::unique_lock lock(m_mutex);
            m_work.wait(lock, [this] { return !m_ready.empty() || m_exit; });
            if (m_ready.empty()) {
                return;
            }
            connection = std::move(m_ready.front());
            m_ready.pop_front();
            // m_busy rises under the same lock as the pop, so the reactor's exit check never sees
            // an empty queue and zero busy while a request is in flight.
            ++m_busy;
        }
        serve(std::move(connection));
    }
}

void HttpServer::serve(std::unique_ptr<Connection> connection) {
    // Marks the last permitted request, or any request during a stop, so the library answers with
    // close.
    const bool last = ++connection->requests >= m_limits.maxRequestsPerConnection || m_stopping;
    bool clientCloses = false;
    bool ok = false;
    std::string leftover;
    bool mustClose = false;
    {
        GateStream stream(*connection, m_limits);
        t_stream = &stream;
        // After an exception ok stays false, so the connection closes.
        try {
            ok = process_request(stream, last, clientCloses, nullptr);
        } catch (const std::exception& error) {
            logLine(std::string("a request failed: ") + error.what());
        }
        t_stream = nullptr;
        leftover = stream.leftover();
        mustClose = stream.mustClose();
    }
    // Bytes read past this request become the start of the next one.
    connection->buffer = std::move(leftover);
    connection->close = !ok || clientCloses || last || mustClose;
    {
        // Pushing the connection and lowering m_busy under one lock keeps the reactor from seeing
        // zero busy before the connection is returned.
        std::lock_guard lock(m_mutex);
        m_returned.push_back(std::move(connection));
        --m_busy;
    }
    const uint64_t one = 1;
    (void)::write(m_wakeFd, &one, sizeof one);
}

// Re-added to the map and to epoll before anything else, so both the lingering close and the sweep
// can find it. examine runs at once because a pipelined request already in the leftover would not
// raise an epoll event.
void HttpServer::giveBack(std::unique_ptr<Connection> connection) {
    const int fd = connection->fd;
    Connection& back = *connection;
    m_connections.emplace(fd, std::move(connection));
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    ::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, fd, &event);
    if (back.close || m_stopping) {
        lingeringClose(back);
        return;
    }
    back.state = Connection::State::Head;
    back.started = false;
    back.headLength = back.bodyLength = 0;
    back.chunked = back.expectContinue = false;
    // With started cleared, the idle deadline holds until the first byte of the next request.
    back.deadline = Clock::now() + m_limits.idleTimeout;
    examine(back);
}

// Expired fds are collected first because refusing or closing changes the map. An expired body, or
// a head that has begun, gets 408; an idle connection or an expired lingering close is closed
// without an answer.
void HttpServer::sweep() {
    const auto now = Clock::now();
    std::vector<int> expired;
    for (const auto& [fd, connection] : m_connections) {
        if (connection->deadline <= now) {
            expired.push_back(fd);
        }
    }
    for (int fd : expired) {
        Connection& connection = *m_connections.at(fd);
        const bool waitingForRequest =
            connection.state == Connection::State::Body ||
            (connection.state == Connection::State::Head && connection.started);
        if (waitingForRequest) {
            refuse(connection, 408, "request_timeout");
        } else {
            closeConnection(fd);
        }
    }
}

} // namespace sorvel::server
