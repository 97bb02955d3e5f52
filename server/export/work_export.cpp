/*
 * Serves the three export routes: for a work it reads the stored work, excerpt and article records
 * into an ExportInput and either has pandoc build a Word or PDF file in a private scratch folder
 * or writes a bibliography file; collections and the whole library only produce bibliography
 * files. All routes share one exporter and so one ExportSlots counter of two, and a request holds
 * its slot from before the scratch folder is made until after it is removed. Records are loaded
 * and the locale is read before a slot is waited for, so a 404 or 422 never occupies a turn.
 * Citation keys come from the whole library, so a bibliography's entries and keys are kept as
 * parallel vectors.
 */
#include "export/work_export.h"

#include "crypto.h"
#include "log.h"
#include "routes.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

namespace sorvel::server {

namespace fs = std::filesystem;

namespace {

// The locale "en" gets the English sentence; every other value, including an unknown one, gets the
// Portuguese one; the two sentences below follow the same rule.
std::string exportFailureSentence(const std::string& locale) {
    return locale == "en" ? "Could not make the document. Please try again."
                          : "Não foi possível gerar o documento. Tente de novo.";
}

std::string bibliographyFailureSentence(const std::string& locale) {
    return locale == "en" ? "Could not make the reference file. Please try again."
                          : "Não foi possível gerar o arquivo de referências. Tente de novo.";
}

std::string exportBusySentence(const std::string& locale) {
    return locale == "en" ? "The server is busy making other documents. Try again in a moment."
                          : "O servidor está ocupado gerando outros documentos. Tente de novo "
                            "em instantes.";
}

// A private folder under the server's temporary folder, removed with this object.
class ExportScratchDir {
public:
    // Creates the server's temporary root if it is missing, then this folder, then replaces its
    // mode with owner-only (0700) so other local users cannot read or write the converter's files.
    explicit ExportScratchDir(const fs::path& root) : m_path(root / ("export-" + randomToken(9))) {
        fs::create_directories(root);
        fs::create_directory(m_path);
        fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::replace);
    }
    // Removal uses the error_code overload so a destructor that may run while an HttpError is in
    // flight never throws; a folder that cannot be removed is left behind silently.
    ~ExportScratchDir() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    ExportScratchDir(const ExportScratchDir&) = delete;
    ExportScratchDir& operator=(const ExportScratchDir&) = delete;

    [[nodiscard]] const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Holds one turn of an ExportSlots for a scope and gives it back on exit, including when fail
// throws; release runs only when acquire succeeded, so a timed-out wait never hands back a slot it
// did not take.
class ExportSlotTurn {
public:
    explicit ExportSlotTurn(ExportSlots& slots) : m_slots(slots) {}
    ~ExportSlotTurn() {
        if (m_held) {
            m_slots.release();
        }
    }
    ExportSlotTurn(const ExportSlotTurn&) = delete;
    ExportSlotTurn& operator=(const ExportSlotTurn&) = delete;

    bool take(double seconds) {
        // A negative wait setting is clamped to zero, which makes the acquire a single immediate
        // try.
        m_held = m_slots.acquire(std::chrono::duration<double>(std::max(0.0, seconds)));
        return m_held;
    }

private:
    ExportSlots& m_slots;
    bool m_held = false;
};

// Encodes the name for the RFC 5987 filename* parameter: unreserved ASCII passes through, every
// other byte becomes %XX in upper case, e.g. a space gives "%20" and the UTF-8 bytes of "é" give
// "%C3%A9".
std::string exportPercentEncode(std::string_view text) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 15]);
        }
    }
    return out;
}

} // namespace

// A title that is only whitespace counts as missing; the ".pdf" test ignores case, so "Paper.PDF"
// gives "Paper", and a file named just ".pdf" gives an empty title.
std::string articleDisplayTitle(const std::optional<std::string>& title,
                                const std::string& filename) {
    if (title && !trim(*title).empty()) {
        return *title;
    }
    if (filename.size() >= 4 && toLowerAscii(filename.substr(filename.size() - 4)) == ".pdf") {
        return filename.substr(0, filename.size() - 4);
    }
    return filename;
}

// A work without a string name or style keeps ExportInput's defaults; an excerpt is dropped only
// when it is not an object or its "deleted" is boolean true, so a non-boolean "deleted" keeps it.
// The date is the server's local time at the moment of the call.
ExportInput exportInputFromRecords(const Json& work, const std::vector<Json>& excerpts,
                                   bool comments) {
    ExportInput input;
    if (auto name = work.find("name"); name != work.end() && name->is_string()) {
        input.workName = name->get<std::string>();
    }
    if (auto style = work.find("style"); style != work.end() && style->is_string()) {
        input.style = citationStyleFromWire(style->get<std::string>());
    }
    input.comments = comments;
    for (const Json& excerpt : excerpts) {
        if (!excerpt.is_object()) {
            continue;
        }
        auto deleted = excerpt.find("deleted");
        if (deleted != excerpt.end() && deleted->is_boolean() && deleted->get<bool>()) {
            continue;
        }
        input.excerpts.push_back(excerpt);
    }
    const std::time_t now = std::time(nullptr);
    ::localtime_r(&now, &input.date);
    return input;
}

// Builds both filename parameters from one cleaned name: trimmed and made valid UTF-8, header and
// path characters turned into dashes, cut to 120 code points, then an ASCII fallback and a
// percent-encoded UTF-8 form.
std::string exportContentDisposition(const std::string& baseName, std::string_view extension) {
    std::string name = sanitizeUtf8(trim(baseName));
    // Characters that mean something in a path or a header become a plain dash.
    for (char& c : name) {
        if (c == '/' || c == '\\' || c == '"' || c == ';' || c == ':' || c == '*' || c == '?' ||
            c == '<' || c == '>' || c == '|') {
            c = '-';
        }
    }
    if (utf8Length(name) > 120) {
        std::string cut;
        size_t count = 0;
        // Steps by code point using the lead byte (0xF0 and above 4 bytes, 0xE0 3, 0xC0 2, else 1)
        // so the cut never splits a multi-byte character.
        for (size_t i = 0; i < name.size() && count < 120; ++count) {
            size_t length = 1;
            const auto lead = static_cast<unsigned char>(name[i]);
            length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            cut += name.substr(i, length);
            i += length;
        }
        name = cut;
    }
    // An empty name becomes "export" and a leading dot is prefixed, so ".hidden" becomes
    // "export.hidden" and the download is never a hidden or nameless file.
    if (name.empty() || name.front() == '.') {
        name = "export" + (name.empty() ? std::string() : name);
    }
    const std::string file = name + "." + std::string(extension);
    std::string ascii;
    // The plain filename gets one underscore per non-ASCII byte: "Ação.docx" becomes
    // "A____o.docx", while filename* keeps the real characters.
    for (char c : file) {
        ascii.push_back(static_cast<unsigned char>(c) < 0x80 ? c : '_');
    }
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + exportPercentEncode(file);
}

WorkExporter::WorkExporter(ServerContext& ctx) : m_ctx(ctx) {}

// Three steps against the database: the work row, then every excerpt row whose JSON names this
// work, then one articles lookup per distinct article_id. Every query is filtered by account, so
// another account's work or article is never read.
ExportInput WorkExporter::load(const std::string& accountId, const std::string& workId,
                               bool comments) {
    auto findWork = m_ctx.db.prepare(
        "SELECT data FROM annotations WHERE account_id = ?1 AND kind = 'work' AND id = ?2");
    findWork.with(accountId, workId);
    if (!findWork.next()) {
        fail(404, "work_not_found");
    }
    // Parsing without exceptions turns corrupt JSON into a discarded value, which the is_object
    // test then treats like a missing work.
    const Json work = Json::parse(findWork.textView(0), nullptr, false);
    if (!work.is_object() || work.value("deleted", false) == true) {
        fail(404, "work_not_found");
    }

    std::vector<Json> excerpts;
    // json_valid in the query keeps json_extract from failing the whole statement on one corrupt
    // row.
    auto findExcerpts = m_ctx.db.prepare(
        "SELECT data FROM annotations WHERE account_id = ?1 AND kind = 'excerpt' AND "
        "json_valid(data) AND json_extract(data, '$.work_id') = ?2");
    findExcerpts.with(accountId, workId);
    while (findExcerpts.next()) {
        Json excerpt = Json::parse(findExcerpts.textView(0), nullptr, false);
        if (excerpt.is_object()) {
            excerpts.push_back(std::move(excerpt));
        }
    }
    // Deleted excerpts are filtered out here, before articles are looked up, so an article cited
    // only by deleted excerpts is not loaded.
    ExportInput input = exportInputFromRecords(work, excerpts, comments);

    for (const Json& excerpt : input.excerpts) {
        auto id = excerpt.find("article_id");
        // The count test makes each article id cost a single query even when many excerpts cite
        // it; an id absent from the library simply has no entry in input.articles.
        if (id == excerpt.end() || !id->is_string() || input.articles.count(*id)) {
            continue;
        }
        auto article = m_ctx.db.prepare(
            "SELECT title, filename, csl FROM articles WHERE id = ?1 AND account_id = ?2");
        article.with(id->get<std::string>(), accountId);
        if (!article.next()) {
            continue;
        }
        ExportArticle found;
        found.title = articleDisplayTitle(article.optionalText(0), article.text(1));
        // A NULL or non-object csl column is stored as JSON null, so later steps test one value
        // only.
        if (!article.isNull(2)) {
            found.csl = Json::parse(article.textView(2), nullptr, false);
            if (!found.csl.is_object()) {
                found.csl = nullptr;
            }
        }
        input.articles.emplace(id->get<std::string>(), std::move(found));
    }
    return input;
}

// Expects the caller to hold an export slot. The pandoc API version is fetched before the scratch
// folder exists, the folder is filled, pandoc runs in it under the configured limits, and the
// output is read before the folder's destructor deletes it.
std::string WorkExporter::convert(const ExportInput& input, ExportFormat format,
                                  const std::string& locale) {
    const ChildLimits limits{m_ctx.settings.exportTimeoutSeconds, m_ctx.settings.exportMemoryMb};
    const Json apiVersion = pandocApiVersion(m_ctx.tempDir(), limits);
    const ExportScratchDir scratch(m_ctx.tempDir());
    writeExportFolder(scratch.path(), format, buildExportFiles(input, apiVersion));
    // Only the pandoc run is timed, not the writing of its inputs, so the logged milliseconds are
    // the converter's own.
    const auto started = std::chrono::steady_clock::now();
    const ChildOutcome outcome =
        runLimitedChild(pandocArguments(format, input.style), scratch.path(), limits);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    std::optional<std::string> bytes;
    // Output is read only after a clean exit; a missing or empty file is treated as a failure too,
    // so a zero-byte document is never sent.
    if (outcome.ok) {
        bytes = readFile(scratch.path() / exportOutputName(format));
    }
    if (!bytes || bytes->empty()) {
        // The log keeps at most 300 characters of pandoc's diagnostics; the user only sees the
        // localized sentence.
        std::string reason = outcome.timedOut ? "ran out of time" : "failed";
        if (!outcome.output.empty()) {
            reason += ": " + outcome.output.substr(0, 300);
        }
        logLine("an export to " + std::string(exportFormatName(format)) + " " + reason);
        fail(500, exportFailureSentence(locale));
    }
    logLine("exported a work of " + std::to_string(input.excerpts.size()) + " excerpts to " +
            exportFormatName(format) + " in " + std::to_string(int(ms)) + " ms (" +
            std::to_string(int(outcome.cpuSeconds * 1000)) + " ms of CPU)");
    return std::move(*bytes);
}

// Defaults to "pt" when the account row is missing.
std::string WorkExporter::accountLocale(const std::string& accountId) {
    std::string locale = "pt";
    auto account = m_ctx.db.prepare("SELECT locale FROM accounts WHERE id = ?1");
    account.with(accountId);
    if (account.next()) {
        locale = account.text(0);
    }
    return locale;
}

// Ordering by created_at and then id keeps the list stable between calls, and keys are computed
// over the whole list so that keys[i] belongs to entries[i].
WorkExporter::KeyedLibrary WorkExporter::keyedLibrary(const std::string& accountId) {
    KeyedLibrary library;
    auto articles = m_ctx.db.prepare("SELECT id, title, filename, csl FROM articles WHERE "
                                     "account_id = ?1 ORDER BY created_at, id");
    articles.with(accountId);
    while (articles.next()) {
        BibliographyEntry entry;
        entry.articleId = articles.text(0);
        entry.title = articleDisplayTitle(articles.optionalText(1), articles.text(2));
        if (!articles.isNull(3)) {
            entry.csl = Json::parse(articles.textView(3), nullptr, false);
            if (!entry.csl.is_object()) {
                entry.csl = nullptr;
            }
        }
        library.entries.push_back(std::move(entry));
    }
    library.keys = citationKeys(library.entries);
    return library;
}

// The slot turn is declared before the scratch folder, so the folder is removed before the slot is
// released. Only std::runtime_error from makeBibliographyFile is turned into a localized 500;
// other exceptions pass through.
void WorkExporter::answerBibliography(httplib::Response& res, const Json& items,
                                      BibliographyFormat format, const std::string& name,
                                      const std::string& locale) {
    ExportSlotTurn turn(m_slots);
    if (!turn.take(m_ctx.settings.exportWaitSeconds)) {
        fail(503, exportBusySentence(locale));
    }
    const ChildLimits limits{m_ctx.settings.exportTimeoutSeconds, m_ctx.settings.exportMemoryMb};
    const ExportScratchDir scratch(m_ctx.tempDir());
    std::string bytes;
    try {
        bytes = makeBibliographyFile(items, format, scratch.path(), limits);
    } catch (const std::runtime_error& error) {
        logLine("an export to " + std::string(bibliographyExtension(format)) + " " + error.what());
        fail(500, bibliographyFailureSentence(locale));
    }
    logLine("exported " + std::to_string(items.size()) + " references to " +
            bibliographyExtension(format));
    res.status = 200;
    res.set_header("Content-Disposition",
                   exportContentDisposition(name, bibliographyExtension(format)));
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(bytes), bibliographyContentType(format));
}

void WorkExporter::handleCollection(const httplib::Request& req, httplib::Response& res,
                                    const AuthContext& auth) {
    // The format is checked before any database access, so an unknown format is a 422 even for a
    // collection that does not exist.
    const auto format = bibliographyFormatFromWire(req.get_param_value("format"));
    if (!format) {
        fail(422, "invalid_format");
    }
    auto find = m_ctx.db.prepare(
        "SELECT data FROM annotations WHERE account_id = ?1 AND kind = 'collection' AND id = ?2");
    find.with(auth.accountId, std::string(req.matches[1]));
    if (!find.next()) {
        fail(404, "collection_not_found");
    }
    const Json collection = Json::parse(find.textView(0), nullptr, false);
    if (!collection.is_object() || collection.value("deleted", false) == true) {
        fail(404, "collection_not_found");
    }
    // The collection's articles that are in the library, in the collection's order.
    const KeyedLibrary library = keyedLibrary(auth.accountId);
    std::vector<BibliographyEntry> entries;
    std::vector<std::string> keys;
    std::set<std::string> listed;
    // Ids are deduplicated with a set and matched against the library in the collection's order:
    // article_ids ["b","a","b","x"] with library [a,b] gives entries [b,a], and "x", not in the
    // library, is dropped.
    const Json ids = collection.value("article_ids", Json::array());
    // A non-array article_ids is treated as an empty list.
    for (const Json& id : ids.is_array() ? ids : Json::array()) {
        if (!id.is_string() || !listed.insert(id.get<std::string>()).second) {
            continue;
        }
        for (size_t i = 0; i < library.entries.size(); ++i) {
            if (library.entries[i].articleId == id.get<std::string>()) {
                entries.push_back(library.entries[i]);
                keys.push_back(library.keys[i]);
            }
        }
    }
    const std::string locale = accountLocale(auth.accountId);
    answerBibliography(res, bibliographyItems(entries, keys), *format,
                       collection.value("name", std::string()), locale);
}

void WorkExporter::handleLibrary(const httplib::Request& req, httplib::Response& res,
                                 const AuthContext& auth) {
    const auto format = bibliographyFormatFromWire(req.get_param_value("format"));
    if (!format) {
        fail(422, "invalid_format");
    }
    const KeyedLibrary library = keyedLibrary(auth.accountId);
    const std::string locale = accountLocale(auth.accountId);
    // The library file is named by locale, "Library" for "en" and "Biblioteca" otherwise.
    answerBibliography(res, bibliographyItems(library.entries, library.keys), *format,
                       locale == "en" ? "Library" : "Biblioteca", locale);
}

// A bibliography format is tried first; only when it does not match is the document format parsed,
// and a value matching neither is a 422.
void WorkExporter::handle(const httplib::Request& req, httplib::Response& res,
                          const AuthContext& auth) {
    const std::string workId = req.matches[1];
    if (const auto bibliography = bibliographyFormatFromWire(req.get_param_value("format"))) {
        // Comments are irrelevant to a bibliography, so the input is loaded without them.
        const ExportInput input = load(auth.accountId, workId, false);
        // The articles as the document cites them; those that left the library get keys after
        // the library's, from the copies their excerpts kept.
        KeyedLibrary library = keyedLibrary(auth.accountId);
        const size_t known = library.entries.size();
        std::vector<size_t> chosen;
        // Each cited article is located among the known library entries; an unknown one is
        // appended past the end. E.g. library [a,b] and a document citing c then a give entries
        // [a,b,c] and chosen [2,0].
        for (const ExportedArticle& article : exportedArticles(input)) {
            size_t at = 0;
            while (at < known && library.entries[at].articleId != article.articleId) {
                ++at;
            }
            if (at == known) {
                at = library.entries.size();
                library.entries.push_back(
                    {article.articleId, article.title.value_or(""), article.csl});
            }
            chosen.push_back(at);
        }
        // Keys are computed again over the extended list so the appended articles get keys
        // alongside the library's.
        const std::vector<std::string> allKeys = citationKeys(library.entries);
        std::vector<BibliographyEntry> entries;
        std::vector<std::string> keys;
        for (size_t at : chosen) {
            entries.push_back(library.entries[at]);
            keys.push_back(allKeys[at]);
        }
        const std::string locale = accountLocale(auth.accountId);
        answerBibliography(res, bibliographyItems(entries, keys), *bibliography, input.workName,
                           locale);
        return;
    }
    const auto format = exportFormatFromWire(req.get_param_value("format"));
    if (!format) {
        fail(422, "invalid_format");
    }
    // Only the exact value "1" turns comments on.
    const bool comments = req.get_param_value("comments") == "1";
    const ExportInput input = load(auth.accountId, workId, comments);
    const std::string locale = accountLocale(auth.accountId);

    // The slot is waited for only after loading, so the turn covers just the conversion.
    ExportSlotTurn turn(m_slots);
    if (!turn.take(m_ctx.settings.exportWaitSeconds)) {
        fail(503, exportBusySentence(locale));
    }
    std::string bytes = convert(input, *format, locale);
    res.status = 200;
    res.set_header("Content-Disposition",
                   exportContentDisposition(input.workName, exportFormatName(*format)));
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(bytes), exportContentType(*format));
}

// One exporter is shared by all three routes, so they compete for the same two slots; each
// handler's copy of the shared_ptr keeps it alive as long as the server keeps the handlers. The
// "(.+)" group of each path becomes req.matches[1].
void registerExportRoutes(httplib::Server& server, ServerContext& ctx) {
    auto exporter = std::make_shared<WorkExporter>(ctx);
    server.Get(
        "/works/(.+)/export",
        authed(ctx, [exporter](const httplib::Request& req, httplib::Response& res,
                               const AuthContext& auth) { exporter->handle(req, res, auth); }));
    server.Get("/collections/(.+)/export",
               authed(ctx, [exporter](const httplib::Request& req, httplib::Response& res,
                                      const AuthContext& auth) {
                   exporter->handleCollection(req, res, auth);
               }));
    server.Get("/library/export",
               authed(ctx, [exporter](const httplib::Request& req, httplib::Response& res,
                                      const AuthContext& auth) {
                   exporter->handleLibrary(req, res, auth);
               }));
}

} // namespace sorvel::server
