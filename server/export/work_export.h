#pragma once

#include "context.h"
#include "export/export_runner.h"
#include "sessions.h"

#include <httplib.h>

namespace sorvel::server {

// GET /works/{id}/export?format=docx|pdf&comments=1: one of the account's works as a Word or
// PDF document made by pandoc. At most two exports run at once; the others wait for a turn.
class WorkExporter {
public:
    explicit WorkExporter(ServerContext& ctx);

    void handle(const httplib::Request& req, httplib::Response& res, const AuthContext& auth);

    // The stored records of an export, as the handler reads them: the work (404
    // "work_not_found" when missing or deleted), its excerpts and their articles.
    [[nodiscard]] ExportInput load(const std::string& accountId, const std::string& workId,
                                   bool comments);

private:
    // The document's bytes; HttpError 500 with a sentence in `locale` when pandoc fails.
    std::string convert(const ExportInput& input, ExportFormat format, const std::string& locale);

    ServerContext& m_ctx;
    ExportSlots m_slots{2};
};

// The work's excerpts that are not deleted, with the work's name and style.
[[nodiscard]] ExportInput exportInputFromRecords(const Json& work,
                                                 const std::vector<Json>& excerpts, bool comments);

// The title the app shows for an article: its title, or its file name without ".pdf".
[[nodiscard]] std::string articleDisplayTitle(const std::optional<std::string>& title,
                                              const std::string& filename);

// The file name offered for the document: the work's name made safe for a header.
[[nodiscard]] std::string exportContentDisposition(const std::string& workName,
                                                   ExportFormat format);

} // namespace sorvel::server
