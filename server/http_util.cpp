#include "http_util.h"

#include "db.h"
#include "log.h"

#include <chrono>
#include <cstdio>
#include <memory>

namespace sorvel::server {

namespace {

thread_local std::chrono::steady_clock::time_point t_requestStart;
thread_local std::string t_responseBuffer;

} // namespace

void fail(int status, std::string detail) {
    throw HttpError(status, std::move(detail));
}

void sendJsonText(httplib::Response& res, int status, std::string text) {
    res.status = status;
    res.set_content(std::move(text), "application/json; charset=utf-8");
}

void sendJson(httplib::Response& res, int status, const Json& json) {
    sendJsonText(res, status, json.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void sendError(httplib::Response& res, int status, std::string_view detail) {
    std::string body = "{\"detail\":";
    appendJsonString(body, detail);
    body += "}";
    sendJsonText(res, status, std::move(body));
}

std::string& responseBuffer() {
    // One huge answer should not pin its memory to the thread for ever.
    if (t_responseBuffer.capacity() > size_t(32) * 1024 * 1024) {
        std::string().swap(t_responseBuffer);
    }
    t_responseBuffer.clear();
    return t_responseBuffer;
}

void sendResponseBuffer(httplib::Response& res, int status) {
    // The answer is written by this thread right after the handler returns, before it takes
    // another request, so the buffer is still intact.
    const std::string* buffer = &t_responseBuffer;
    res.status = status;
    res.set_content_provider(buffer->size(), "application/json; charset=utf-8",
                             [buffer](size_t offset, size_t length, httplib::DataSink& sink) {
                                 const size_t chunk = std::min<size_t>(length, 256 * 1024);
                                 return sink.write(buffer->data() + offset, chunk);
                             });
}

void sendHtml(httplib::Response& res, int status, const std::string& title,
              const std::string& bodyHtml) {
    std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                       "<title>" +
                       htmlEscape(title) +
                       "</title><style>body{font-family:Inter,system-ui,sans-serif;max-width:"
                       "40em;margin:3em auto;padding:0 1em;line-height:1.55;color:#1a1a1a}"
                       "button,input{font:inherit;padding:.4em .8em;margin:.2em 0}"
                       "label{display:block;margin-top:.8em}</style></head><body>\n" +
                       bodyHtml + "\n</body></html>\n";
    res.status = status;
    res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; "
                                              "form-action 'self' sorvel:");
    res.set_header("X-Frame-Options", "DENY");
    res.set_content(std::move(page), "text/html; charset=utf-8");
}

bool sendFile(httplib::Response& res, const std::filesystem::path& path,
              const std::string& contentType) {
    std::FILE* raw = std::fopen(path.c_str(), "rb");
    if (!raw) {
        return false;
    }
    std::shared_ptr<std::FILE> file(raw, [](std::FILE* f) { std::fclose(f); });
    if (std::fseek(raw, 0, SEEK_END) != 0) {
        return false;
    }
    const long size = std::ftell(raw);
    if (size < 0) {
        return false;
    }
    res.status = 200;
    res.set_content_provider(size_t(size), contentType,
                             [file](size_t offset, size_t length, httplib::DataSink& sink) {
                                 char buffer[64 * 1024];
                                 if (std::fseek(file.get(), long(offset), SEEK_SET) != 0) {
                                     return false;
                                 }
                                 const size_t want = std::min(length, sizeof buffer);
                                 const size_t got = std::fread(buffer, 1, want, file.get());
                                 if (got == 0) {
                                     return false;
                                 }
                                 return sink.write(buffer, got);
                             });
    return true;
}

bool jsonNestingWithin(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) {
                return false;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

Json parseJsonObject(std::string_view body) {
    if (!jsonNestingWithin(body, 64)) {
        fail(400, "invalid_json");
    }
    Json json = Json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        fail(400, "invalid_json");
    }
    return json;
}

std::string readBody(const httplib::ContentReader& reader, size_t limit) {
    std::string body;
    bool tooLarge = false;
    reader([&](const char* data, size_t size) {
        if (tooLarge) {
            return true; // keep draining so the answer reaches the client
        }
        if (body.size() + size > limit) {
            tooLarge = true;
            body.clear();
            body.shrink_to_fit();
            return true;
        }
        body.append(data, size);
        return true;
    });
    if (tooLarge) {
        fail(413, "body_too_large");
    }
    return body;
}

std::optional<std::string> bearerToken(const httplib::Request& req) {
    const std::string header = req.get_header_value("Authorization");
    constexpr std::string_view prefix = "Bearer ";
    if (header.size() <= prefix.size()) {
        return std::nullopt;
    }
    if (toLowerAscii(header.substr(0, prefix.size())) != "bearer ") {
        return std::nullopt;
    }
    std::string token = trim(std::string_view(header).substr(prefix.size()));
    if (token.empty() || token.size() > 512) {
        return std::nullopt;
    }
    return token;
}

namespace {

template <class F> void runGuarded(const httplib::Request& req, httplib::Response& res, F&& body) {
    try {
        body();
    } catch (const HttpError& error) {
        sendError(res, error.status(), error.detail());
    } catch (const DbError& error) {
        logLine(std::string("database error on ") + req.method + " " + req.path + ": " +
                error.what());
        sendError(res, 503, "database_unavailable");
    } catch (const std::exception& error) {
        logLine(std::string("internal error on ") + req.method + " " + req.path + ": " +
                error.what());
        sendError(res, 500, "internal_error");
    }
}

} // namespace

Handler guarded(Handler handler) {
    return [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        runGuarded(req, res, [&] { handler(req, res); });
    };
}

httplib::Server::HandlerWithContentReader guarded(ReaderHandler handler) {
    return [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res,
                                          const httplib::ContentReader& reader) {
        runGuarded(req, res, [&] { handler(req, res, reader); });
    };
}

void installRequestLog(httplib::Server& server, size_t maxJsonBytes, size_t maxUploadBytes) {
    server.set_pre_routing_handler(
        [maxJsonBytes, maxUploadBytes](const httplib::Request& req, httplib::Response& res) {
            t_requestStart = std::chrono::steady_clock::now();
            // Bodies are bounded before anything reads them: uploads stream to disk, everything
            // else must fit in memory comfortably.
            // An upload a little over the limit is read and dropped so that the client sees the
            // answer; one far over it is refused at once.
            const bool upload = req.method == "POST" && req.path == "/articles";
            const bool avatar = req.method == "PUT" && req.path == "/me/avatar";
            size_t limit = maxJsonBytes;
            const char* tooLarge = "body_too_large";
            if (upload) {
                limit = maxUploadBytes * 2 + 1024 * 1024;
                tooLarge = "file_too_large";
            } else if (avatar) {
                limit = 3 * 1024 * 1024;
                tooLarge = "avatar_too_large";
            }
            if (req.has_header("Content-Length")) {
                const auto length = req.get_header_value<uint64_t>("Content-Length");
                if (length > limit) {
                    sendError(res, 413, tooLarge);
                    res.set_header("Connection", "close");
                    return httplib::Server::HandlerResponse::Handled;
                }
            } else if (req.has_header("Transfer-Encoding") && !upload) {
                sendError(res, 411, "length_required");
                res.set_header("Connection", "close");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty() || res.content_length_ > 0) {
            return;
        }
        switch (res.status) {
        case 404:
            sendError(res, 404, "not_found");
            break;
        case 405:
            sendError(res, 405, "method_not_allowed");
            break;
        case 413:
            sendError(res, 413, "body_too_large");
            break;
        case 400:
            sendError(res, 400, "bad_request");
            break;
        default:
            if (res.status >= 500) {
                sendError(res, res.status, "internal_error");
            }
        }
    });
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        const auto elapsed = std::chrono::steady_clock::now() - t_requestStart;
        const double ms = std::chrono::duration<double, std::milli>(elapsed).count();
        char timing[32];
        std::snprintf(timing, sizeof timing, "%.1f ms", ms);
        // The path never carries the query string, where links put their tokens.
        logLine(req.method + " " + sanitizeUtf8(req.path.substr(0, 300)) + " " +
                std::to_string(res.status) + " " + timing);
    });
}

} // namespace sorvel::server
