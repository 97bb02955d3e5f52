#pragma once

#include "articles.h"
#include "context.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>
#include <string>

namespace sorvel::server {

struct HttpUrl {
    std::string scheme; // "http" or "https"
    std::string host;   // without brackets for IPv6
    int port = 0;
    std::string target; // path and query, starting with "/"
};

// http(s) addresses only; none for anything else or for addresses with user information.
[[nodiscard]] std::optional<HttpUrl> parseHttpUrl(std::string_view text);
// Resolves `location` (a redirect target) against `base`.
[[nodiscard]] std::optional<HttpUrl> resolveLocation(const HttpUrl& base,
                                                     std::string_view location);
// True for addresses on the public internet: not loopback, private, link-local, shared,
// multicast, reserved or unspecified (IPv4-mapped IPv6 addresses are judged as IPv4).
[[nodiscard]] bool isPublicAddress(const sockaddr* address);

// Downloads a PDF by link into `file`: "invalid_link" (400) for a bad address, "private_link"
// (400) for one that leads into a private network, "link_not_pdf" (422), "file_too_large" (413) or
// "pdf_download_failed" (502). Returns the file name to store it under.
std::string fetchPdf(ServerContext& ctx, const std::string& url, StagedFile& file);

} // namespace sorvel::server
