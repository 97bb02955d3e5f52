// GET /search?q=&sources=&page=: one page of results from the open scholarly sources.
#include "accounts.h"
#include "routes.h"
#include "search/search_service.h"
#include "sessions.h"

#include <charconv>

namespace sorvel::server {

namespace {

// Counted in code points by utf8Length, not in bytes.
constexpr size_t kMaxQueryLength = 300;
constexpr int kLastPage = 500;

// The app shows a refused query's detail as it comes, so it is a sentence in the account's
// language rather than a code.
[[noreturn]] void refuseQuery(ServerContext& ctx, const AuthContext& auth, bool empty) {
    const auto account = findAccountById(ctx, auth.accountId);
    const bool english = account && account->locale.starts_with("en");
    if (empty) {
        fail(422, english ? "Type a title, author, DOI or subject to search."
                          : "Digite um título, autor, DOI ou assunto para buscar.");
    }
    fail(422, english ? "A search can have at most 300 characters."
                      : "A busca pode ter no máximo 300 caracteres.");
}

// Splits on commas and trims each name. Empty names are skipped, a repeat keeps its first
// position, and one unknown name rejects the whole request; for names x and y, "x, ,y,x" gives x
// then y. Naming nothing, including an absent parameter, means every source.
std::vector<Source> requestedSources(const std::string& text) {
    std::vector<Source> sources;
    size_t start = 0;
    // The <= lets the last name, which has no comma after it, be read; after it, start passes the
    // end and the loop stops.
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string name = trim(std::string_view(text).substr(start, end - start));
        start = end + 1;
        if (name.empty()) {
            continue;
        }
        const auto source = sourceFromName(name);
        if (!source) {
            fail(422, "unknown_source");
        }
        if (std::find(sources.begin(), sources.end(), *source) == sources.end()) {
            sources.push_back(*source);
        }
    }
    if (sources.empty()) {
        sources.assign(kAllSources.begin(), kAllSources.end());
    }
    return sources;
}

int requestedPage(const httplib::Request& req) {
    if (!req.has_param("page")) {
        return 1;
    }
    const std::string text = trim(req.get_param_value("page"));
    int page = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), page);
    // The whole trimmed text must be a decimal number from 1 to 500: "2x" leaves characters
    // unread, a value too big for int sets an error, and from_chars accepts no leading '+'.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || page < 1 ||
        page > kLastPage) {
        fail(422, "invalid_page");
    }
    return page;
}

Json optionalJson(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Optional fields become JSON null instead of being left out, and "failed" names the sources
// listed in page.failed alongside the merged results.
Json pageJson(const SearchPageResult& page) {
    Json results = Json::array();
    for (const MergedHit& merged : page.results) {
        const SearchHit& hit = merged.hit;
        Json sources = Json::array();
        for (Source source : merged.sources) {
            sources.push_back(std::string(sourceName(source)));
        }
        Json authors = Json::array();
        for (const std::string& author : hit.authors) {
            authors.push_back(author);
        }
        results.push_back(Json{{"title", hit.title},
                               {"authors", std::move(authors)},
                               {"year", hit.year ? Json(*hit.year) : Json(nullptr)},
                               {"venue", optionalJson(hit.venue)},
                               {"doi", optionalJson(hit.doi)},
                               {"url", optionalJson(hit.url)},
                               {"pdf_url", optionalJson(hit.pdfUrl)},
                               {"sources", std::move(sources)}});
    }
    Json failed = Json::array();
    for (Source source : page.failed) {
        failed.push_back(std::string(sourceName(source)));
    }
    return Json{{"results", std::move(results)}, {"failed", std::move(failed)}};
}

void handleSearch(ServerContext& ctx, const httplib::Request& req, httplib::Response& res,
                  const AuthContext& auth) {
    const std::string query = trim(sanitizeUtf8(req.get_param_value("q")));
    // An empty q, including a missing one, gets the "type something" message instead of the length
    // one.
    if (query.empty()) {
        refuseQuery(ctx, auth, true);
    }
    if (utf8Length(query) > kMaxQueryLength) {
        refuseQuery(ctx, auth, false);
    }
    const std::vector<Source> sources = requestedSources(req.get_param_value("sources"));
    const int page = requestedPage(req);
    // Admission is asked only after every parameter has been checked, so a malformed request gets
    // 422 without reaching admit. A refusal gives 429 with the wait in Retry-After and in the
    // error code.
    if (const int64_t wait = ctx.search->admit(auth.accountId); wait > 0) {
        res.set_header("Retry-After", std::to_string(wait));
        fail(429, "too_many_attempts:" + std::to_string(wait));
    }
    sendJson(res, 200, pageJson(ctx.search->search(query, sources, page)));
}

} // namespace

// The route needs a signed-in account, whose id is what admit is asked about.
void registerSearchRoutes(httplib::Server& server, ServerContext& ctx) {
    server.Get("/search",
               authed(ctx, [&ctx](const httplib::Request& req, httplib::Response& res,
                                  const AuthContext& auth) { handleSearch(ctx, req, res, auth); }));
}

} // namespace sorvel::server
