// Import by link. The server fetches a PDF on behalf of a user, so the address must not reach
// into the server's own network: every host is resolved first, every address it resolves to
// must be public, and the connection goes to exactly the address that was checked. Redirects
// are followed by hand and checked the same way.
#include "fetch.h"

#include "log.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace sorvel::server {

namespace {

// The loop in fetchPdf runs hops 0 to 5: the first request plus up to five redirects; a sixth
// redirect ends in 502.
constexpr int kMaxRedirects = 5;

struct CurlUrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;

// Returns nullopt when curl reports an error or no value for the part; the text is copied out
// before curl_free releases curl's buffer.
std::optional<std::string> curlUrlPart(CURLU* url, CURLUPart part, unsigned int flags = 0) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, flags) != CURLUE_OK || !value) {
        return std::nullopt;
    }
    std::string text(value);
    curl_free(value);
    return text;
}

// The parts of a parsed address the download needs: http(s) only, no user information, the
// fragment left out.
std::optional<HttpUrl> httpUrlFrom(CURLU* parsed) {
    HttpUrl url;
    url.scheme = toLowerAscii(curlUrlPart(parsed, CURLUPART_SCHEME).value_or(""));
    if (url.scheme != "http" && url.scheme != "https") {
        return std::nullopt;
    }
    if (curlUrlPart(parsed, CURLUPART_USER) || curlUrlPart(parsed, CURLUPART_PASSWORD) ||
        curlUrlPart(parsed, CURLUPART_OPTIONS)) {
        return std::nullopt;
    }
    url.host = curlUrlPart(parsed, CURLUPART_HOST).value_or("");
    // The brackets of an IPv6 literal are stripped, so "[::1]" is stored as "::1"; callers add
    // them back whenever the host contains ':'.
    if (url.host.size() > 2 && url.host.front() == '[' && url.host.back() == ']') {
        url.host = url.host.substr(1, url.host.size() - 2);
    }
    // CURLU_DEFAULT_PORT fills in the scheme's port when none is given, e.g. "443" for https. The
    // five-digit test keeps stoi within int range, and "99999" passes it only to fail the range
    // check.
    const std::string port = curlUrlPart(parsed, CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
    if (url.host.empty() || port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    url.port = std::stoi(port);
    if (url.port < 1 || url.port > 65535) {
        return std::nullopt;
    }
    // The path defaults to "/", the query is appended after "?", and the fragment is never
    // requested, so it never reaches the server.
    url.target = curlUrlPart(parsed, CURLUPART_PATH).value_or("/");
    if (url.target.empty() || url.target.front() != '/') {
        url.target.insert(0, "/");
    }
    if (const auto query = curlUrlPart(parsed, CURLUPART_QUERY)) {
        url.target += "?" + *query;
    }
    return url;
}

// Turns %XX into the byte it encodes, e.g. "My%20Paper.pdf" into "My Paper.pdf"; a '%' not
// followed by hex digits stays as typed.
std::string decodePercent(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(char(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

bool isIpv4Public(uint32_t a) {
    auto in = [a](uint32_t net, int bits) {
        const uint32_t mask = bits == 0 ? 0 : ~uint32_t(0) << (32 - bits);
        return (a & mask) == (net & mask);
    };
    return !(in(0x00000000, 8) ||  // "this" network
             in(0x0A000000, 8) ||  // 10/8
             in(0x64400000, 10) || // 100.64/10 shared
             in(0x7F000000, 8) ||  // loopback
             in(0xA9FE0000, 16) || // link-local
             in(0xAC100000, 12) || // 172.16/12
             in(0xC0000000, 24) || // 192.0.0/24
             in(0xC0000200, 24) || // TEST-NET-1
             in(0xC0A80000, 16) || // 192.168/16
             in(0xC6120000, 15) || // benchmarking
             in(0xC6336400, 24) || // TEST-NET-2
             in(0xCB007100, 24) || // TEST-NET-3
             in(0xE0000000, 4) ||  // multicast
             in(0xF0000000, 4));   // reserved and broadcast
}

// Any family other than AF_INET is formatted as IPv6; resolveChecked passes only IPv4 and IPv6
// entries.
std::string addressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                  sizeof text);
    } else {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                  sizeof text);
    }
    return text;
}

// The address to connect to, after checking every address the host resolves to.
std::string resolveChecked(const std::string& host, bool allowPrivate) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    // A name that does not resolve ends the request with 502, like any other download failure.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result) {
        fail(502, "pdf_download_failed");
    }
    std::string chosen;
    bool refused = false;
    for (addrinfo* it = result; it; it = it->ai_next) {
        if (it->ai_family != AF_INET && it->ai_family != AF_INET6) {
            continue;
        }
        if (!allowPrivate && !isPublicAddress(it->ai_addr)) {
            refused = true;
            break;
        }
        // The first acceptable address is the one connected to, so the check and the connection
        // concern the same address.
        if (chosen.empty()) {
            chosen = addressText(it->ai_addr);
        }
    }
    freeaddrinfo(result);
    if (refused) {
        // Its own code: the user is told why, not that the link is malformed.
        fail(400, "private_link");
    }
    if (chosen.empty()) {
        fail(502, "pdf_download_failed");
    }
    return chosen;
}

// Uses the last path segment, decoded. When that segment is empty or cleans to "document.pdf", the
// host is used instead, and ".pdf" is appended unless the name already ends with it in any case.
std::string filenameFor(const HttpUrl& url) {
    std::string path = url.target.substr(0, url.target.find_first_of("?#"));
    std::string last = decodePercent(path.substr(path.find_last_of('/') + 1));
    std::string name = cleanFilename(last);
    if (last.empty() || name == "document.pdf") {
        name = cleanFilename(url.host);
    }
    if (!toLowerAscii(name).ends_with(".pdf")) {
        name += ".pdf";
    }
    return name;
}

// Stops a download that outlives its time limit, whatever the server at the other end does.
class Deadline {
public:
    // A worker thread waits on the condition variable for the limit; unless told the request
    // finished, it marks the deadline expired and stops the client, which makes the blocking Get
    // return.
    Deadline(httplib::Client& client, std::chrono::seconds limit)
        : m_thread([this, &client, limit] {
              std::unique_lock lock(m_mutex);
              if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) {
                  m_expired = true;
                  client.stop();
              }
          }) {}
    // Sets m_finished under the lock, wakes the worker and joins it, so the thread never outlives
    // the client it may stop.
    ~Deadline() {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    [[nodiscard]] bool expired() {
        std::lock_guard lock(m_mutex);
        return m_expired;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    bool m_expired = false;
    std::thread m_thread;
};

} // namespace

// Rejects empty text, text over 4096 bytes and any control character or space before curl parses
// it.
std::optional<HttpUrl> parseHttpUrl(std::string_view text) {
    if (text.empty() || text.size() > 4096) {
        return std::nullopt;
    }
    for (char c : text) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
            return std::nullopt;
        }
    }
    const CurlUrl url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    return httpUrlFrom(url.get());
}

// Bytes at or below 0x20 or from 0x7F up are re-escaped, e.g. a space becomes "%20" and the byte
// 0xC3 becomes "%C3", so curl accepts the location.
std::optional<HttpUrl> resolveLocation(const HttpUrl& base, std::string_view rawLocation) {
    // Some servers (and the HTTP library) hand over the target decoded: put the escapes back.
    static const char* const hex = "0123456789ABCDEF";
    std::string location;
    for (char c : rawLocation) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F) {
            location.push_back('%');
            location.push_back(hex[u >> 4]);
            location.push_back(hex[u & 0xF]);
        } else {
            location.push_back(c);
        }
    }
    // The base is rebuilt with an explicit port and with brackets around an IPv6 host so curl
    // parses it as it was checked.
    const bool ipv6 = base.host.find(':') != std::string::npos;
    const std::string baseText = base.scheme + "://" + (ipv6 ? "[" + base.host + "]" : base.host) +
                                 ":" + std::to_string(base.port) + base.target;
    const CurlUrl url(curl_url());
    // A relative target set on a handle that holds an address is resolved against it, as curl
    // itself follows redirects.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, baseText.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    return httpUrlFrom(url.get());
}

bool isPublicAddress(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return isIpv4Public(ntohl(v4->sin_addr.s_addr));
    }
    if (address->sa_family != AF_INET6) {
        return false;
    }
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    const unsigned char* b = v6->sin6_addr.s6_addr;
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(b, mapped, 12) == 0) {
        return isIpv4Public(uint32_t(b[12]) << 24 | uint32_t(b[13]) << 16 | uint32_t(b[14]) << 8 |
                            b[15]);
    }
    static const unsigned char zero[16] = {};
    if (std::memcmp(b, zero, 15) == 0 && (b[15] == 0 || b[15] == 1)) {
        return false; // unspecified and loopback
    }
    if ((b[0] & 0xFE) == 0xFC) {
        return false; // unique local fc00::/7
    }
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) {
        return false; // link-local fe80::/10
    }
    if (b[0] == 0xFF) {
        return false; // multicast
    }
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) {
        return false; // documentation
    }
    if (std::memcmp(b, zero, 12) == 0) {
        return false; // IPv4-compatible (deprecated)
    }
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B) {
        return false; // NAT64 could reach private IPv4 space
    }
    if (b[0] == 0x20 && b[1] == 0x02) {
        return false; // 6to4 embeds arbitrary IPv4 addresses
    }
    return true;
}

// Each hop parses, resolves and checks the host, connects to the checked address, and either
// follows a redirect by hand or stores the body into `file` and returns a filename for it.
std::string fetchPdf(ServerContext& ctx, const std::string& text, StagedFile& file) {
    auto url = parseHttpUrl(trim(text));
    if (!url) {
        fail(400, "invalid_link");
    }
    const auto started = std::chrono::steady_clock::now();
    const auto limit = std::chrono::seconds(ctx.settings.fetchTimeoutSeconds);
    const int64_t maxBytes = ctx.settings.maxUploadBytes;
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        const std::string address = resolveChecked(url->host, ctx.options.allowPrivateFetch);
        const bool literal = url->host.find(':') != std::string::npos;
        const std::string hostPart = literal ? "[" + url->host + "]" : url->host;
        httplib::Client client(url->scheme + "://" + hostPart + ":" + std::to_string(url->port));
        if (!literal) {
            // Maps the name to the checked address so the connection uses it rather than a second
            // lookup; an IPv6 literal is already the address.
            client.set_hostname_addr_map({{url->host, address}});
        }
        // Redirects are left to this loop so each new host is resolved and checked, and the target
        // goes out exactly as curl encoded it.
        client.set_follow_location(false);
        client.set_url_encode(false);
        client.set_connection_timeout(10);
        client.set_read_timeout(20);
        client.set_write_timeout(10);
        client.set_keep_alive(false);
        client.enable_server_certificate_verification(true);
        // Remaining time is counted in whole seconds: limit 30 and 29.7 s elapsed leave 1 s, while
        // 30.4 s leave 0 and end in 502.
        const auto remaining = limit - std::chrono::duration_cast<std::chrono::seconds>(
                                           std::chrono::steady_clock::now() - started);
        if (remaining.count() <= 0) {
            fail(502, "pdf_download_failed");
        }
        // Declared after the client, so it is destroyed first and never stops a client that is
        // already gone.
        Deadline deadline(client, remaining);

        int status = 0;
        std::string location;
        bool tooLarge = false;
        bool writeFailed = false;
        const httplib::Headers headers = {{"User-Agent", "sorvel-server/0.1"},
                                          {"Accept", "application/pdf, */*;q=0.5"}};
        auto result = client.Get(
            url->target, headers,
            [&](const httplib::Response& response) {
                // Returning false from the header callback ends the request before any body is
                // read, both for redirects and for error statuses.
                status = response.status;
                if (status >= 300 && status < 400) {
                    location = response.get_header_value("Location");
                    return false;
                }
                if (status < 200 || status >= 300) {
                    return false;
                }
                // A declared Content-Length above the limit is refused before anything is written.
                if (response.has_header("Content-Length") &&
                    response.get_header_value<uint64_t>("Content-Length") > uint64_t(maxBytes)) {
                    tooLarge = true;
                    return false;
                }
                // The staged file is opened only for a 2xx answer, so redirect hops never create
                // it.
                return file.open();
            },
            [&](const char* data, size_t size) {
                // The running total is checked before each chunk is written, which also covers a
                // body without Content-Length.
                if (file.size() + int64_t(size) > maxBytes) {
                    tooLarge = true;
                    return false;
                }
                if (!file.write(data, size)) {
                    writeFailed = true;
                    return false;
                }
                return true;
            });
        if (tooLarge) {
            fail(413, "file_too_large");
        }
        if (writeFailed) {
            fail(507, "storage_unavailable");
        }
        // A 3xx without a Location header is not followed and ends in 502 below.
        if (status >= 300 && status < 400 && !location.empty()) {
            url = resolveLocation(*url, location);
            if (!url) {
                fail(400, "invalid_link");
            }
            continue;
        }
        // An expired deadline counts as failure even if the client reported a result.
        if (!result || status < 200 || status >= 300 || deadline.expired()) {
            fail(502, "pdf_download_failed");
        }
        if (!file.close()) {
            fail(507, "storage_unavailable");
        }
        // The content is checked only after the file is closed, whatever the server's Content-Type
        // said.
        if (!file.looksLikePdf()) {
            fail(422, "link_not_pdf");
        }
        return filenameFor(*url);
    }
    // Reached only after a sixth redirect in a row.
    fail(502, "pdf_download_failed");
}

} // namespace sorvel::server
