/*
 * Helpers the route handlers share for answering and reading requests: JSON, HTML and error
 * answers, file streaming with one byte range, bounded body reading, bearer tokens and a cheap
 * shape check before JSON parsing. Handlers wrapped by guarded refuse by throwing (fail throws
 * HttpError), and runGuarded turns each exception into a JSON error answer. installRequestLog sets
 * three hooks on the server: a pre-routing check that refuses oversized or unlengthed bodies and
 * notes the start time, an error handler that gives the library's bare errors a JSON body, and a
 * logger that writes one line per request. Two thread-local values link calls on one thread: the
 * start time, and the response buffer passed from responseBuffer through the handler to
 * sendResponseBuffer.
 */
#include "http_util.h"

#include "db.h"
#include "log.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace sorvel::server {

namespace {

// Set by the pre-routing handler and read by the logger; being thread-local, the elapsed time is
// right only when both run on the same thread for one request.
thread_local std::chrono::steady_clock::time_point t_requestStart;
// Owned by its thread: responseBuffer hands it out cleared and sendResponseBuffer streams it, so
// it must not be refilled on this thread before that answer is written.
thread_local std::string t_responseBuffer;

} // namespace

// The HttpError thrown here is caught by runGuarded and sent with the given status as {"detail":
// detail}.
void fail(int status, std::string detail) {
    throw HttpError(status, std::move(detail));
}

void sendJsonText(httplib::Response& res, int status, std::string text) {
    res.status = status;
    res.set_content(std::move(text), "application/json; charset=utf-8");
}

void sendJson(httplib::Response& res, int status, const Json& json) {
    // Compact output (indent -1); the replace error handler turns invalid UTF-8 in a string into a
    // replacement character instead of throwing while the answer is built.
    sendJsonText(res, status, json.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void sendError(httplib::Response& res, int status, std::string_view detail) {
    // Built by hand around the escaped detail: status 404 with not_found gives the body
    // {"detail":"not_found"}.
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
                                 // Each call writes at most 256 KiB from the requested offset and
                                 // leaves the rest to later calls: a 600 KiB buffer goes out as
                                 // 256, 256 and 88 KiB.
                                 const size_t chunk = std::min<size_t>(length, 256 * 1024);
                                 return sink.write(buffer->data() + offset, chunk);
                             });
}

void sendHtml(httplib::Response& res, int status, const std::string& title,
              const std::string& bodyHtml) {
    // The title is escaped here but bodyHtml is inserted as given, so whatever callers put in it
    // must already be escaped.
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
    // Nothing may be loaded from anywhere, styles only inline (as above), forms may post only to
    // this origin or the sorvel: scheme, and the page may not be framed.
    res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; "
                                              "form-action 'self' sorvel:");
    res.set_header("X-Frame-Options", "DENY");
    res.set_content(std::move(page), "text/html; charset=utf-8");
}

namespace {

// An inclusive span of byte offsets; first > last marks a range that cannot be satisfied.
struct ByteRange {
    uint64_t first = 0;
    uint64_t last = 0; // inclusive
};

// One range of a "Range: bytes=..." header against a file of `size` bytes. nullopt when the
// header is to be ignored (not bytes, several ranges, malformed); a range with first > last
// when it cannot be satisfied.
std::optional<ByteRange> parseByteRange(std::string_view header, uint64_t size) {
    const std::string text = trim(header);
    if (text.size() < 6 || toLowerAscii(text.substr(0, 6)) != "bytes=") {
        return std::nullopt;
    }
    const std::string rangeText = trim(std::string_view(text).substr(6));
    const std::string_view range = rangeText;
    const size_t dash = range.find('-');
    // A list with a comma is ignored as a whole, so several ranges get the full file rather than
    // the first one alone.
    if (range.empty() || dash == std::string_view::npos ||
        range.find(',') != std::string_view::npos) {
        return std::nullopt;
    }
    auto number = [](std::string_view digits) -> std::optional<uint64_t> {
        // At most 18 digits keeps the value under 10^18, so stoull can neither overflow nor throw;
        // signs and spaces fail the digit check.
        if (digits.empty() || digits.size() > 18 ||
            digits.find_first_not_of("0123456789") != std::string_view::npos) {
            return std::nullopt;
        }
        return std::stoull(std::string(digits));
    };
    const std::string_view left = range.substr(0, dash);
    const std::string_view right = range.substr(dash + 1);
    // A suffix range counts from the end: with size 1000, -500 gives 500..999 and -5000 gives
    // 0..999; -0, or any suffix of an empty file, cannot be satisfied.
    if (left.empty()) {
        const auto suffix = number(right);
        if (!suffix) {
            return std::nullopt;
        }
        if (*suffix == 0 || size == 0) {
            return ByteRange{1, 0};
        }
        return ByteRange{size - std::min(*suffix, size), size - 1};
    }
    const auto first = number(left);
    if (!first) {
        return std::nullopt;
    }
    std::optional<uint64_t> last;
    if (!right.empty()) {
        last = number(right);
        // A reversed range such as 500-100 is malformed and ignored, not answered 416.
        if (!last || *last < *first) {
            return std::nullopt;
        }
    }
    // A start at or past the end cannot be satisfied (size 1000, "1000-" gives {1, 0}); otherwise
    // the end is clipped, so 200-5000 and 200- both give 200..999.
    if (*first >= size) {
        return ByteRange{1, 0};
    }
    return ByteRange{*first, std::min(last.value_or(size - 1), size - 1)};
}

} // namespace

bool sendFile(httplib::Response& res, const std::filesystem::path& path,
              const std::string& contentType) {
    // A request without headers, so the overload below never sees a Range and always sends the
    // whole file.
    static const httplib::Request noRange;
    return sendFile(noRange, res, path, contentType);
}

bool sendFile(const httplib::Request& req, httplib::Response& res,
              const std::filesystem::path& path, const std::string& contentType) {
    std::FILE* raw = std::fopen(path.c_str(), "rb");
    if (!raw) {
        return false;
    }
    // Shared so every copy of the content provider keeps the file open until the provider is
    // dropped; the early returns below close it through this owner.
    std::shared_ptr<std::FILE> file(raw, [](std::FILE* f) { std::fclose(f); });
    if (std::fseek(raw, 0, SEEK_END) != 0) {
        return false;
    }
    const long size = std::ftell(raw);
    if (size < 0) {
        return false;
    }
    res.set_header("Accept-Ranges", "bytes");
    uint64_t first = 0;
    uint64_t length = uint64_t(size);
    res.status = 200;
    // A conditional range cannot be checked here (no validators), so it gets the whole file.
    if (req.has_header("Range") && !req.has_header("If-Range")) {
        if (const auto range = parseByteRange(req.get_header_value("Range"), uint64_t(size))) {
            if (range->first > range->last) {
                res.set_header("Content-Range", "bytes */" + std::to_string(size));
                sendError(res, 416, "range_not_satisfiable");
                return true;
            }
            first = range->first;
            // Ends are inclusive, hence + 1: bytes 200..999 are 800 bytes.
            length = range->last - range->first + 1;
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                std::to_string(range->last) + "/" +
                                                std::to_string(size));
        }
    }
    res.set_content_provider(size_t(length), contentType,
                             [file, first](size_t offset, size_t length, httplib::DataSink& sink) {
                                 char buffer[64 * 1024];
                                 // Offsets count from the start of the range, so the file position
                                 // is first + offset; seeking on every call keeps each read at the
                                 // right place.
                                 if (std::fseek(file.get(), long(first + offset), SEEK_SET) != 0) {
                                     return false;
                                 }
                                 const size_t want = std::min(length, sizeof buffer);
                                 const size_t got = std::fread(buffer, 1, want, file.get());
                                 // A read of zero bytes (the file shrank, or an error) returns
                                 // false, ending the answer short rather than sending fewer bytes
                                 // than announced.
                                 if (got == 0) {
                                     return false;
                                 }
                                 return sink.write(buffer, got);
                             });
    return true;
}

// Scans without parsing: string contents are skipped along with escaped characters so brackets and
// commas in them do not count, unmatched closers are ignored, and only commas directly in an
// object count, n - 1 for n members. With maxMembers 1000, 999 commas pass and the 1000th (a
// 1001st member) fails; with maxDepth 64 the 65th nested opener fails.
bool jsonShapeWithin(std::string_view text, int maxDepth, size_t maxMembers) {
    // For each array or object open at this point: whether it is an object, and the commas
    // seen directly in it.
    std::vector<std::pair<bool, size_t>> open;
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
            if (int(open.size()) >= maxDepth) {
                return false;
            }
            open.emplace_back(c == '{', 0);
        } else if (c == ']' || c == '}') {
            if (!open.empty()) {
                open.pop_back();
            }
        } else if (c == ',' && !open.empty() && open.back().first) {
            if (++open.back().second >= maxMembers) {
                return false;
            }
        }
    }
    return true;
}

Json parseJsonObject(std::string_view body) {
    if (!jsonShapeWithin(body, 64, kMaxJsonMembers)) {
        fail(400, "invalid_json");
    }
    // With exceptions off, a syntax error yields a discarded value instead of throwing; valid JSON
    // that is not an object, such as an array, is refused the same way.
    Json json = Json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        fail(400, "invalid_json");
    }
    return json;
}

// The reader is always run to the end: with limit 10 and chunks of 6 and 6, the second makes 12,
// so the kept bytes are freed, every later chunk is dropped, and only then is 413 thrown.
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
    // A header no longer than "Bearer " carries no token (an absent header reads as empty); the
    // scheme is matched in any case, so "bearer x" works too.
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

// The order of the catches matters: HttpError derives from std::exception and must come before the
// last clause, which would send it as 500. Only the unexpected failures are logged, with method
// and path.
template <class F> void runGuarded(const httplib::Request& req, httplib::Response& res, F&& body) {
    try {
        body();
    } catch (const HttpError& error) {
        sendError(res, error.status(), error.detail());
    } catch (const Json::exception& error) {
        // A value of the wrong JSON type that a handler did not check by name.
        logLine(std::string("unexpected JSON on ") + req.method + " " + req.path + ": " +
                error.what());
        sendError(res, 422, "invalid_type");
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
    // The handler is moved into the wrapper; request, response and reader reach it by reference
    // inside runGuarded.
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
            // Ranges are answered by sendFile, for files only; the library's own handling of
            // them would cut every other answer, and wrongly.
            const_cast<httplib::Request&>(req).ranges.clear();
            // Bodies are bounded before anything reads them: uploads stream to disk, everything
            // else must fit in memory comfortably.
            // An upload a little over the limit is read and dropped so that the client sees the
            // answer; one far over it is refused at once.
            const bool upload = req.method == "POST" && req.path == "/articles";
            // Only these two exact method and path pairs get a larger limit; every other request
            // is held to maxJsonBytes.
            const bool avatar = req.method == "PUT" && req.path == "/me/avatar";
            size_t limit = maxJsonBytes;
            const char* tooLarge = "body_too_large";
            if (upload) {
                // Twice the upload quota plus 1 MiB: a 50 MiB quota gives a cut-off of 101 MiB.
                limit = maxUploadBytes * 2 + 1024 * 1024;
                tooLarge = "file_too_large";
            } else if (avatar) {
                limit = 3 * 1024 * 1024;
                tooLarge = "avatar_too_large";
            }
            // A declared length over the limit is answered 413 before any handler runs, and the
            // connection is marked to close so the unread body is not taken for the next request.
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
        // An answer that already has a body, set or streamed (content_length_), is left as the
        // handler made it; only the library's bare errors get a JSON body here.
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
        case 411:
            sendError(res, 411, "length_required");
            break;
        case 414:
            sendError(res, 414, "uri_too_long");
            break;
        case 416:
            sendError(res, 416, "range_not_satisfiable");
            break;
        case 431:
            sendError(res, 431, "headers_too_large");
            break;
        default:
            // Other statuses keep their code with a generic detail: 5xx as internal_error, the
            // rest as bad_request.
            sendError(res, res.status, res.status >= 500 ? "internal_error" : "bad_request");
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
