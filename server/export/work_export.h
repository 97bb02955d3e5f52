#pragma once

#include "context.h"
#include "export/bibliography_export.h"
#include "export/export_runner.h"
#include "sessions.h"

#include <httplib.h>

namespace sorvel::server {

// GET /works/{id}/export?format=docx|pdf&comments=1: one of the account's works as a Word or
// PDF document made by pandoc; format=bib|ris|csljson: the references of its articles as a
// bibliography file. GET /collections/{id}/export and /library/export?format=bib|ris|csljson:
// the same files for a collection's articles and for the whole library. At most two exports
// run at once; the others wait for a turn.
class WorkExporter {
public:
    explicit WorkExporter(ServerContext& ctx);

    void handle(const httplib::Request& req, httplib::Response& res, const AuthContext& auth);
    void handleCollection(const httplib::Request& req, httplib::Response& res,
                          const AuthContext& auth);
    void handleLibrary(const httplib::Request& req, httplib::Response& res,
                       const AuthContext& auth);

    // The stored records of an export, as the handler reads them: the work (404
    // "work_not_found" when missing or deleted), its excerpts and their articles.
    [[nodiscard]] ExportInput load(const std::string& accountId, const std::string& workId,
                                   bool comments);

    // The account's articles, oldest first, and their citation keys, unique across the
    // library so that an article has the same key in every export.
    struct KeyedLibrary {
        std::vector<BibliographyEntry> entries;
        std::vector<std::string> keys;
    };
    [[nodiscard]] KeyedLibrary keyedLibrary(const std::string& accountId);

private:
    // The document's bytes; HttpError 500 with a sentence in `locale` when pandoc fails.
    std::string convert(const ExportInput& input, ExportFormat format, const std::string& locale);
    // The bibliography file of `items` as the answer, named after `name`.
    void answerBibliography(httplib::Response& res, const Json& items, BibliographyFormat format,
                            const std::string& name, const std::string& locale);
    [[nodiscard]] std::string accountLocale(const std::string& accountId);

    ServerContext& m_ctx;
    ExportSlots m_slots{2};
};

// The work's excerpts that are not deleted, with the work's name and style.
[[nodiscard]] ExportInput exportInputFromRecords(const Json& work,
                                                 const std::vector<Json>& excerpts, bool comments);

// The title the app shows for an article: its title, or its file name without ".pdf".
[[nodiscard]] std::string articleDisplayTitle(const std::optional<std::string>& title,
                                              const std::string& filename);

// The file name offered for the download: the name made safe for a header, with the
// extension.
[[nodiscard]] std::string exportContentDisposition(const std::string& name,
                                                   std::string_view extension);

} // namespace sorvel::server
