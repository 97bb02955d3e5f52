// Sends arbitrary bytes as the JSON body of every route that reads one (and as the query of
// the annotation pull), signed in, through the server's own request processing. The first byte
// chooses the route. Importing by link is left out: its body names a host to look up.

#include "server_harness.h"

namespace {

struct Route {
    const char* method;
    const char* target; // "{a}" stands for the seeded article
};

const Route kRoutes[] = {
    {"POST", "/auth/register"},
    {"POST", "/auth/login"},
    {"POST", "/auth/refresh"},
    {"POST", "/auth/forgot"},
    {"POST", "/auth/reset"},
    {"POST", "/auth/oauth/google"},
    {"PATCH", "/me"},
    {"DELETE", "/me"},
    {"POST", "/me/terms"},
    {"PUT", "/articles/{a}/progress"},
    {"PUT", "/articles/{a}/state"},
    {"PUT", "/articles/{a}/csl"},
    {"PUT", "/annotations/highlight/h1"},
    {"PUT", "/annotations/excerpt/e1"},
    {"PUT", "/annotations/work/w1"},
    {"PUT", "/annotations/collection/c1"},
    {"PUT", "/annotations/note/n1"},
    {"GET", "/annotations?since="},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& harness = fuzzharness::Harness::instance();
    if (size == 0) {
        return 0;
    }
    const Route& route = kRoutes[data[0] % std::size(kRoutes)];
    std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string target = route.target;
    if (const size_t at = target.find("{a}"); at != std::string::npos) {
        target.replace(at, 3, harness.articleId);
    }
    if (target.back() == '=') {
        // The query: what a URL may carry, as it came.
        for (const char c : body) {
            if (c > ' ' && c < 127 && c != '#') {
                target += c;
            }
        }
        body.clear();
    }
    const int status = harness.send(route.method, target, "application/json", body);
    fuzzharness::expectHandled(status, std::string(route.method) + " " + target);
    return 0;
}
