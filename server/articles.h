#pragma once

#include "context.h"
#include "crypto.h"
#include "http_util.h"

#include <filesystem>
#include <optional>
#include <string>

namespace sorvel::server {

// The sixteen keys of an article record, in order, as SQL columns.
extern const char* const kArticleSelect;
// Appends the JSON of one row read with kArticleSelect.
void appendArticleJson(std::string& out, const Statement& row);

[[nodiscard]] std::optional<std::string>
articleJson(ServerContext& ctx, const std::string& accountId, const std::string& articleId);
// 404 "article_not_found" for a missing article or one of another account.
[[nodiscard]] std::string requireArticleJson(ServerContext& ctx, const std::string& accountId,
                                             const std::string& articleId);
void requireArticle(ServerContext& ctx, const std::string& accountId, const std::string& articleId);

// The bibliographic data lacks what a full reference needs: a title, authors, the year, and
// for a journal article the journal. Data without a type counts as a generic article (the
// user's edits carry none).
[[nodiscard]] bool cslIsIncomplete(const Json& csl);
// Merges the user's edits over the automatic data (null removes a key).
[[nodiscard]] Json effectiveCsl(const Json& automatic, const Json& user, bool replace);

// Total size of the files in the article's folder, kept for the storage quota.
void updateStoredBytes(ServerContext& ctx, const std::string& accountId,
                       const std::string& articleId);

// A file received into the temporary folder; removed unless handed over.
class StagedFile {
public:
    explicit StagedFile(const ServerContext& ctx);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    bool open();
    bool write(const char* data, size_t size);
    bool close();
    void release() { m_path.clear(); }

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    [[nodiscard]] int64_t size() const { return m_size; }
    [[nodiscard]] std::string sha256() { return m_hash.hex(); }
    // A PDF starts with "%PDF-" within its first kilobyte.
    [[nodiscard]] bool looksLikePdf() const;

private:
    std::filesystem::path m_path;
    int m_fd = -1;
    int64_t m_size = 0;
    std::string m_head;
    Sha256Stream m_hash;
};

struct IngestResult {
    std::string articleJson;
    bool duplicate = false;
};

// Turns a received PDF into an article of the account: the same bytes again give the existing
// article; 413 "storage_quota_exceeded" when it does not fit.
[[nodiscard]] IngestResult ingestPdf(ServerContext& ctx, const std::string& accountId,
                                     StagedFile& file, const std::string& filename,
                                     const std::optional<std::string>& sourceUrl);

// fsync of a folder, so that a file renamed into it survives a crash.
bool syncDirectory(const std::filesystem::path& dir);

// What start-up found left behind by a crash and put right.
struct RepairSummary {
    int removedRows = 0;    // articles whose upload never finished
    int brokenRows = 0;     // articles whose file went missing, now "error"
    int removedFolders = 0; // files of articles or accounts the database does not know
};
// Makes the database and the files agree again; run before the server takes requests.
RepairSummary repairStorage(ServerContext& ctx);

// A file name safe to show and store: no directories, no control characters, at most 255
// bytes, "document.pdf" when nothing is left.
[[nodiscard]] std::string cleanFilename(std::string_view raw);

} // namespace sorvel::server
