// Plain pages: legal documents and a front page.
#include "config.h"
#include "routes.h"
#include "sessions.h"

#include <sstream>

namespace sorvel::server {

namespace {

// Turns plain text into HTML. Runs of non-blank lines are trimmed and joined with single spaces,
// and a blank line ends the paragraph; for example "Terms\n\nA\n  B\n" gives "<h1>Terms</h1>" and
// then "<p>A B</p>". Every paragraph is escaped.
std::string paragraphs(const std::string& text) {
    std::string html;
    std::istringstream in(text);
    std::string line;
    std::string paragraph;
    bool first = true;
    // Emits the pending paragraph if there is one, so several blank lines in a row add nothing.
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
    // The last paragraph has no blank line after it, so it is emitted here.
    flush();
    return html;
}

// Serves a legal text read from the data directory under the given name; the page title is picked
// from the name, and any name other than "termos" gets the privacy title.
void handleLegal(ServerContext& ctx, const std::string& name, httplib::Response& res) {
    const std::string text = legalText(ctx.options.dataDir, name);
    sendHtml(res, 200, name == "termos" ? "Termos de uso" : "Política de privacidade",
             paragraphs(sanitizeUtf8(text, true)));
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
    // A fixed JSON answer that touches neither sessions nor the database.
    server.Get("/health", guarded([](const httplib::Request&, httplib::Response& res) {
                   sendJson(res, 200, Json{{"ok", true}});
               }));
    server.Get("/termos", guarded([&ctx](const httplib::Request&, httplib::Response& res) {
                   handleLegal(ctx, "termos", res);
               }));
    server.Get("/privacidade", guarded([&ctx](const httplib::Request&, httplib::Response& res) {
                   handleLegal(ctx, "privacidade", res);
               }));
}

} // namespace sorvel::server
