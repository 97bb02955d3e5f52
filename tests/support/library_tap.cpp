/*
 * Implements the tap: every method on every path goes to handle(). handle() runs the test's hook,
 * then answers from the first matching failure, then from an exact fixed body, and only otherwise
 * calls the virtual answer(). The default answer() forwards the request upstream with per-hop
 * headers stripped and relays the status, body and content type. The failure, fixed-body and hook
 * tables are shared between the test thread and the tap's thread, and one mutex guards them.
 */
#include "support/library_tap.h"

#include "data/api_client.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QMetaObject>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <future>

namespace {

void libraryTapJson(httplib::Response& response, int status, const std::string& body) {
    response.status = status;
    response.set_content(body, "application/json");
}

// Headers that belong to one hop, not to the request.
bool libraryTapHopHeader(const std::string& name) {
    // Names match this lowercase list case-insensitively. Content-Type is on the list but is put
    // back explicitly by answer() for requests that are not forms.
    static const char* const hop[] = {"host",         "content-length",  "connection",
                                      "content-type", "accept-encoding", "transfer-encoding",
                                      "keep-alive",   "remote_addr",     "remote_port",
                                      "local_addr",   "local_port"};
    for (const char* header : hop) {
        if (name.size() == std::strlen(header) &&
            std::equal(name.begin(), name.end(), header,
                       [](char a, char b) { return std::tolower(a) == b; }))
            return true;
    }
    return false;
}

} // namespace

LibraryTap::LibraryTap(QUrl upstream) : m_upstream(std::move(upstream)) {
    // One request per connection: stopping the tap mid-test (to go offline) must not wait for
    // the client's idle keep-alive connections.
    m_server.http().set_keep_alive_max_count(1);
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response);
    };
    // Each of the five registered methods on any path reaches handle().
    m_server.http().Get(".*", handler);
    m_server.http().Put(".*", handler);
    m_server.http().Post(".*", handler);
    m_server.http().Delete(".*", handler);
    m_server.http().Patch(".*", handler);
}

LibraryTap::~LibraryTap() {
    m_server.stop();
}

// Each of the three client limits is set to 10 seconds, so a stalled request fails the test
// quickly.
std::shared_ptr<ApiClient> LibraryTap::client(const QString& token) {
    ApiClientLimits limits;
    limits.json = std::chrono::seconds(10);
    limits.transfer = std::chrono::seconds(10);
    limits.copy = std::chrono::seconds(10);
    return std::make_shared<ApiClient>(baseUrl(), token, limits);
}

void LibraryTap::fail(const std::string& method, const std::string& pathPrefix, int status,
                      const std::string& detail) {
    std::lock_guard lock(m_mutex);
    // A later failure for the same method and prefix replaces the earlier one.
    m_failures[{method, pathPrefix}] = Failure{status, detail};
}

void LibraryTap::clearFailures() {
    std::lock_guard lock(m_mutex);
    m_failures.clear();
}

void LibraryTap::answerRaw(const std::string& method, const std::string& path,
                           const std::string& body) {
    std::lock_guard lock(m_mutex);
    m_raw[{method, path}] = body;
}

void LibraryTap::setHook(Hook hook) {
    std::lock_guard lock(m_mutex);
    m_hook = std::move(hook);
}

void LibraryTap::onClientThread(const std::function<void()>& edit) {
    // Must be called off the main thread, since it blocks until the main event loop runs the
    // queued lambda. The captured references stay valid because the call waits for completion.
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

QList<QJsonObject> LibraryTap::putBodies(const std::string& pathPrefix) {
    QList<QJsonObject> bodies;
    // Takes whatever has been recorded so far, without waiting. A body that is not a JSON object
    // yields an empty object.
    for (const auto& seen : m_server.requests(0)) {
        if (seen.method == "PUT" && seen.path.rfind(pathPrefix, 0) == 0)
            bodies.append(QJsonDocument::fromJson(QByteArray::fromStdString(seen.body)).object());
    }
    return bodies;
}

void LibraryTap::handle(const httplib::Request& request, httplib::Response& response) {
    // The hook is copied under the lock and run outside it, so a hook that blocks, for example in
    // onClientThread(), does not stall fail() or setHook() on other threads.
    Hook hook;
    {
        std::lock_guard lock(m_mutex);
        hook = m_hook;
    }
    if (hook)
        hook(request.method, request.path);
    {
        std::lock_guard lock(m_mutex);
        // Failures are scanned in map order (method, then prefix), and the first match wins. For
        // example, PUT failures on "/a" and "/articles" both match PUT /articles/x, and "/a" sorts
        // first, so its status is answered. Failures take precedence over fixed bodies.
        for (const auto& [key, failure] : m_failures) {
            if (key.first != request.method || request.path.rfind(key.second, 0) != 0)
                continue;
            if (failure.detail.empty())
                response.status = failure.status;
            else
                libraryTapJson(response, failure.status, "{\"detail\":\"" + failure.detail + "\"}");
            return;
        }
        // Fixed bodies need the exact path; a prefix does not match.
        const auto raw = m_raw.find({request.method, request.path});
        if (raw != m_raw.end()) {
            libraryTapJson(response, 200, raw->second);
            return;
        }
    }
    answer(request, response);
}

void LibraryTap::answer(const httplib::Request& request, httplib::Response& response) {
    if (m_upstream.isEmpty()) {
        response.status = 502;
        return;
    }
    httplib::Client upstream(m_upstream.host().toStdString(), m_upstream.port());
    upstream.set_read_timeout(30);
    upstream.set_url_encode(false); // the target is passed on as it came
    httplib::Headers headers;
    for (const auto& [name, value] : request.headers) {
        if (!libraryTapHopHeader(name))
            headers.emplace(name, value);
    }
    // The target keeps the query string; the path is used only when no target was recorded.
    const std::string target = request.target.empty() ? request.path : request.target;
    // The tap's server took the parts of a form apart; they travel on as a fresh form.
    const auto send = [&]() {
        // Form uploads are always sent on as POST, whatever the incoming method.
        if (request.is_multipart_form_data()) {
            httplib::MultipartFormDataItems items;
            for (const auto& [name, part] : request.files)
                items.push_back({part.name, part.content, part.filename, part.content_type});
            return upstream.Post(target, headers, items);
        }
        httplib::Request forwarded;
        forwarded.method = request.method;
        forwarded.path = target;
        forwarded.headers = headers;
        forwarded.body = request.body;
        if (request.has_header("Content-Type"))
            forwarded.set_header("Content-Type", request.get_header_value("Content-Type"));
        return upstream.send(forwarded);
    };
    const httplib::Result result = send();
    // No answer from upstream, such as a refused connection or a timeout, becomes a 502.
    if (!result) {
        response.status = 502;
        return;
    }
    response.status = result->status;
    response.set_content(result->body, result->get_header_value("Content-Type"));
}
