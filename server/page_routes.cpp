// Plain pages (legal documents, a front page) and the parts of the interface this server does
// not offer yet: search in external sources.
#include "config.h"
#include "routes.h"
#include "sessions.h"

#include <sstream>

namespace sorvel::server {

namespace {

const char* const kSources[] = {"openalex", "arxiv", "crossref", "semanticscholar"};

std::string paragraphs(const std::string& text) {
    std::string html;
    std::istringstream in(text);
    std::string line;
    std::string paragraph;
    bool first = true;
    auto flush = [&] {
        if (paragraph.empty()) {
            return;
        }
        // The first paragraph of the file is its title.
        html += first ? "<h1>" + htmlEscape(paragraph) + "</h1>\n"
                      : "<p>" + htmlEscape(paragraph) + "</p>\n";
        first = false;
        paragraph.clear();
    };
    while (std::getline(in, line)) {
        const std::string trimmed = trim(line);
        if (trimmed.empty()) {
            flush();
        } else {
            if (!paragraph.empty()) {
                paragraph += ' ';
            }
            paragraph += trimmed;
        }
    }
    flush();
    return html;
}

void handleLegal(ServerContext& ctx, const std::string& name, httplib::Response& res) {
    const std::string text = legalText(ctx.options.dataDir, name);
    sendHtml(res, 200, name == "termos" ? "Termos de uso" : "Política de privacidade",
             paragraphs(sanitizeUtf8(text, true)));
}

void handleSearch(const httplib::Request& req, httplib::Response& res) {
    const std::string query = trim(req.get_param_value("q"));
    if (utf8Length(query) < 2) {
        fail(422, "search_too_short");
    }
    Json failed = Json::array();
    std::string sources = req.get_param_value("sources");
    size_t start = 0;
    while (start <= sources.size()) {
        size_t end = sources.find(',', start);
        if (end == std::string::npos) {
            end = sources.size();
        }
        const std::string source = trim(std::string_view(sources).substr(start, end - start));
        if (!source.empty()) {
            if (std::find(std::begin(kSources), std::end(kSources), source) == std::end(kSources)) {
                fail(422, "unknown_source");
            }
            failed.push_back(source);
        }
        start = end + 1;
    }
    if (failed.empty()) {
        for (const char* source : kSources) {
            failed.push_back(source);
        }
    }
    // External sources are not reached from this server yet: every source reports failure.
    Json answer = Json::object();
    answer["results"] = Json::array();
    answer["failed"] = failed;
    sendJson(res, 200, answer);
}

} // namespace

void registerPageRoutes(httplib::Server& server, ServerContext& ctx) {
    server.Get("/", guarded([](const httplib::Request&, httplib::Response& res) {
                   sendHtml(res, 200, "Sorvel",
                            "<h1>Sorvel</h1><p>Este é um servidor do Sorvel. Use o aplicativo "
                            "Sorvel para acessar sua biblioteca.</p><p>This is a Sorvel server. "
                            "Use the Sorvel app to reach your library.</p>"
                            "<p><a href=\"/termos\">Termos de uso</a> · "
                            "<a href=\"/privacidade\">Política de privacidade</a></p>");
               }));
    server.Get("/health", guarded([](const httplib::Request&, httplib::Response& res) {
                   sendJson(res, 200, Json{{"ok", true}});
               }));
    server.Get("/termos", guarded([&ctx](const httplib::Request&, httplib::Response& res) {
                   handleLegal(ctx, "termos", res);
               }));
    server.Get("/privacidade", guarded([&ctx](const httplib::Request&, httplib::Response& res) {
                   handleLegal(ctx, "privacidade", res);
               }));
    server.Get("/search", authed(ctx, [](const httplib::Request& req, httplib::Response& res,
                                         const AuthContext&) { handleSearch(req, res); }));
}

} // namespace sorvel::server
