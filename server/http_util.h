#pragma once

#include "json.h"
#include "text_util.h"

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel::server {

// A refusal with an HTTP status and the error code sent as {"detail": code}.
class HttpError : public std::exception {
public:
    HttpError(int status, std::string detail) : m_status(status), m_detail(std::move(detail)) {}
    [[nodiscard]] int status() const { return m_status; }
    [[nodiscard]] const std::string& detail() const { return m_detail; }
    [[nodiscard]] const char* what() const noexcept override { return m_detail.c_str(); }

private:
    int m_status;
    std::string m_detail;
};

[[noreturn]] void fail(int status, std::string detail);

void sendJson(httplib::Response& res, int status, const Json& json);
void sendJsonText(httplib::Response& res, int status, std::string text);
void sendError(httplib::Response& res, int status, std::string_view detail);
// A per-thread buffer for large JSON answers (emptied here), sent by sendResponseBuffer without
// a copy. Reusing it spares fresh memory, which is slow to hand out in megabytes, on every list.
[[nodiscard]] std::string& responseBuffer();
void sendResponseBuffer(httplib::Response& res, int status);
void sendHtml(httplib::Response& res, int status, const std::string& title,
              const std::string& bodyHtml);
// Streams a file from disk in pieces; false when it cannot be opened.
bool sendFile(httplib::Response& res, const std::filesystem::path& path,
              const std::string& contentType);
// The same, honouring a single byte range of the request: 206 with Content-Range, or 416
// with "Content-Range: bytes */size"; a range it cannot read is ignored.
bool sendFile(const httplib::Request& req, httplib::Response& res,
              const std::filesystem::path& path, const std::string& contentType);

// The most members a JSON object read from outside may have. The parser keeps members in their
// order and finds each by a linear search, so reading an object costs the square of its size:
// a single body of a million bytes of short keys would hold a worker for many seconds.
constexpr size_t kMaxJsonMembers = 1000;

// Parses a request body that must be one JSON object: 400 "invalid_json" otherwise. Nesting
// deeper than 64 levels and objects of more than kMaxJsonMembers members are refused before
// parsing, so hostile input can exhaust neither the stack nor the time of a worker.
[[nodiscard]] Json parseJsonObject(std::string_view body);
// Whether no array or object in the text nests deeper than maxDepth, and no object has more
// than maxMembers members; a cheap scan, for refusing input before parsing it.
[[nodiscard]] bool jsonShapeWithin(std::string_view text, int maxDepth,
                                   size_t maxMembers = SIZE_MAX);

// Reads a whole body through a content reader, refusing more than `limit` bytes with 413.
[[nodiscard]] std::string readBody(const httplib::ContentReader& reader, size_t limit);

[[nodiscard]] std::optional<std::string> bearerToken(const httplib::Request& req);

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
using ReaderHandler =
    std::function<void(const httplib::Request&, httplib::Response&, const httplib::ContentReader&)>;

// Turns an HttpError into its JSON answer, a database failure into 503 "database_unavailable"
// and anything else into 500 (logged).
Handler guarded(Handler handler);
httplib::Server::HandlerWithContentReader guarded(ReaderHandler handler);

// Request logging: one line per request with method, path (never the query), status and time.
void installRequestLog(httplib::Server& server, size_t maxJsonBytes, size_t maxUploadBytes);

} // namespace sorvel::server
