/*
 * Turns article rows into JSON, stages and stores uploaded PDFs, derives citation data, and keeps
 * disk and database in step. Rows read with kArticleSelect feed appendArticleJson by column index,
 * and lookups filter on both article and account. An upload flows through StagedFile (open, write,
 * close) into ingestPdf. ingestPdf moves the file into the article folder and syncs it, and only
 * then inserts the row and queues conversion. repairStorage walks the same folder layout and
 * removes or marks rows and folders left half-done.
 */
#include "articles.h"

#include "accounts.h"
#include "conversion_queue.h"

#include <fcntl.h>
#include <unistd.h>

#include <set>
#include <system_error>
#include <utility>
#include <vector>

namespace sorvel::server {

namespace fs = std::filesystem;

// appendArticleJson reads these columns by position, 0 to 16, so a new column goes at the end and
// the indexes used there must match.
const char* const kArticleSelect =
    "SELECT id, filename, title, status, error, created_at, converted_at, progress, publisher, "
    "journal, topics, cover_at, reading_state, csl, csl_incomplete, translation, error_code "
    "FROM articles";

namespace {

// Sent in place of an empty or null translation column.
const char* const kNoTranslation = R"({"status":"none","error":null,"translated_at":null})";

void appendText(std::string& out, const Statement& row, int column) {
    if (row.isNull(column)) {
        out += "null";
    } else {
        appendJsonString(out, row.textView(column));
    }
}

void appendInteger(std::string& out, const Statement& row, int column) {
    if (row.isNull(column)) {
        out += "null";
    } else {
        out += std::to_string(row.integer(column));
    }
}

// Columns that hold JSON written by this server go out as they are.
void appendRaw(std::string& out, const Statement& row, int column, std::string_view fallback) {
    // An empty string counts as missing, so a blank column never produces invalid JSON.
    if (row.isNull(column) || row.textView(column).empty()) {
        out += fallback;
    } else {
        out += row.textView(column);
    }
}

} // namespace

// Expects a row selected with kArticleSelect. Text columns are escaped, and JSON columns are
// copied raw with fallbacks: progress, reading_state and csl become null, topics becomes [], and
// translation becomes the "none" object.
void appendArticleJson(std::string& out, const Statement& row) {
    out += "{\"id\":";
    appendText(out, row, 0);
    out += ",\"filename\":";
    appendText(out, row, 1);
    out += ",\"title\":";
    appendText(out, row, 2);
    out += ",\"status\":";
    appendText(out, row, 3);
    out += ",\"error\":";
    appendText(out, row, 4);
    // The code behind the sentence: a client shows its own words for it in its own language.
    out += ",\"error_code\":";
    appendText(out, row, 16);
    out += ",\"created_at\":";
    appendInteger(out, row, 5);
    out += ",\"converted_at\":";
    appendInteger(out, row, 6);
    out += ",\"progress\":";
    appendRaw(out, row, 7, "null");
    out += ",\"publisher\":";
    appendText(out, row, 8);
    out += ",\"journal\":";
    appendText(out, row, 9);
    out += ",\"topics\":";
    appendRaw(out, row, 10, "[]");
    out += ",\"cover_at\":";
    appendInteger(out, row, 11);
    out += ",\"reading_state\":";
    appendRaw(out, row, 12, "null");
    out += ",\"csl\":";
    appendRaw(out, row, 13, "null");
    out += ",\"csl_incomplete\":";
    // Any non-zero value counts as incomplete.
    out += row.integer(14) != 0 ? "true" : "false";
    out += ",\"translation\":";
    appendRaw(out, row, 15, kNoTranslation);
    out += "}";
}

// Returns nullopt both when the article is missing and when it belongs to another account.
std::optional<std::string> articleJson(ServerContext& ctx, const std::string& accountId,
                                       const std::string& articleId) {
    auto find = ctx.db.prepare(std::string(kArticleSelect) + " WHERE id = ?1 AND account_id = ?2");
    find.with(articleId, accountId);
    if (!find.next()) {
        return std::nullopt;
    }
    std::string out;
    appendArticleJson(out, find);
    return out;
}

std::string requireArticleJson(ServerContext& ctx, const std::string& accountId,
                               const std::string& articleId) {
    auto json = articleJson(ctx, accountId, articleId);
    if (!json) {
        fail(404, "article_not_found");
    }
    return *json;
}

// This is only an ownership check: it raises 404 when the row is missing and otherwise returns
// nothing.
void requireArticle(ServerContext& ctx, const std::string& accountId,
                    const std::string& articleId) {
    auto find = ctx.db.prepare("SELECT 1 FROM articles WHERE id = ?1 AND account_id = ?2");
    find.with(articleId, accountId);
    if (!find.next()) {
        fail(404, "article_not_found");
    }
}

// Complete only when all of these hold: a non-empty author array, a non-blank title, and
// issued.date-parts whose first entry starts with an integer or a non-empty string. The type must
// also be absent or a non-empty string, and for article-journal a non-blank container-title is
// required. Author entries themselves are not inspected.
bool cslIsIncomplete(const Json& csl) {
    if (!csl.is_object()) {
        return true;
    }
    auto filled = [&csl](const char* key) {
        auto it = csl.find(key);
        return it != csl.end() && it->is_string() &&
               !trim(it->get_ref<const std::string&>()).empty();
    };
    auto author = csl.find("author");
    if (author == csl.end() || !author->is_array() || author->empty() || !filled("title")) {
        return true;
    }
    auto issued = csl.find("issued");
    if (issued == csl.end() || !issued->is_object()) {
        return true;
    }
    auto parts = issued->find("date-parts");
    const bool year = parts != issued->end() && parts->is_array() && !parts->empty() &&
                      parts->front().is_array() && !parts->front().empty() &&
                      (parts->front().front().is_number_integer() ||
                       (parts->front().front().is_string() &&
                        !parts->front().front().get_ref<const std::string&>().empty()));
    if (!year) {
        return true;
    }
    auto type = csl.find("type");
    if (type != csl.end() && (!type->is_string() || type->get_ref<const std::string&>().empty())) {
        return true;
    }
    // Only article-journal needs a container title; any other type is complete at this point.
    const bool journalArticle = type != csl.end() && *type == "article-journal";
    return journalArticle && !filled("container-title");
}

// user overrides automatic key by key, and a null in user deletes the key. For example, automatic
// {title: A, page: 1} with user {title: B, page: null} gives {title: B}. In replace mode automatic
// is ignored, so the result holds only user keys.
Json effectiveCsl(const Json& automatic, const Json& user, bool replace) {
    Json result = (!replace && automatic.is_object()) ? automatic : Json::object();
    if (user.is_object()) {
        for (const auto& [key, value] : user.items()) {
            if (value.is_null()) {
                result.erase(key);
            } else {
                result[key] = value;
            }
        }
    }
    return result;
}

void updateStoredBytes(ServerContext& ctx, const std::string& accountId,
                       const std::string& articleId) {
    // Sums the regular files under the article folder. A file whose size cannot be read is
    // skipped, an iteration error ends the walk early, and a missing folder gives 0. The sum is
    // written in every case.
    int64_t total = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(ctx.articleDir(accountId, articleId), error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError)) {
            const auto size = it->file_size(sizeError);
            if (!sizeError) {
                total += int64_t(size);
            }
        }
    }
    ctx.db.prepare("UPDATE articles SET stored_bytes = ?1 WHERE id = ?2 AND account_id = ?3")
        .with(total, articleId, accountId)
        .run();
}

// Only the path is chosen here; nothing exists on disk until open().
StagedFile::StagedFile(const ServerContext& ctx) : m_path(ctx.tempDir() / (newId() + ".part")) {}

// Closes a descriptor that is still open and deletes the staged file unless the path has been
// emptied.
StagedFile::~StagedFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    if (!m_path.empty()) {
        std::error_code ignored;
        fs::remove(m_path, ignored);
    }
}

bool StagedFile::open() {
    std::error_code ignored;
    // The temp directory is created on demand. O_TRUNC and mode 0600 give an empty file readable
    // only by the server's user.
    fs::create_directories(m_path.parent_path(), ignored);
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    return m_fd >= 0;
}

bool StagedFile::write(const char* data, size_t size) {
    if (m_fd < 0) {
        return false;
    }
    // The first 1024 bytes are kept across calls for looksLikePdf; later chunks only feed the hash
    // and the file.
    if (m_head.size() < 1024) {
        m_head.append(data, std::min(size, 1024 - m_head.size()));
    }
    m_hash.add(data, size);
    size_t done = 0;
    // write() may write fewer bytes than asked or be interrupted, so this loops until the whole
    // chunk is out. m_size grows only for a chunk written in full.
    while (done < size) {
        const ssize_t n = ::write(m_fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += size_t(n);
    }
    m_size += int64_t(size);
    return true;
}

bool StagedFile::close() {
    if (m_fd < 0) {
        return false;
    }
    // fsync makes the data durable before ingestPdf renames the file. The descriptor is reset so
    // the destructor does not close it twice, and a second close() returns false.
    const bool ok = ::fsync(m_fd) == 0;
    ::close(m_fd);
    m_fd = -1;
    return ok;
}

bool StagedFile::looksLikePdf() const {
    // The marker may sit anywhere in the first 1024 bytes, not only at the start.
    return m_head.find("%PDF-") != std::string::npos;
}

IngestResult ingestPdf(ServerContext& ctx, const std::string& accountId, StagedFile& file,
                       const std::string& filename, const std::optional<std::string>& sourceUrl) {
    // The hash covers every byte written and identifies duplicates within one account.
    const std::string sha = file.sha256();
    auto existing = [&]() -> std::optional<std::string> {
        auto find =
            ctx.db.prepare(std::string(kArticleSelect) + " WHERE account_id = ?1 AND sha256 = ?2");
        find.with(accountId, sha);
        if (!find.next()) {
            return std::nullopt;
        }
        std::string out;
        appendArticleJson(out, find);
        return out;
    };
    // The file goes into its article folder first and reaches the disk; only then does the row
    // appear. A crash in between leaves a folder without a row, which start-up removes, and
    // never a row without its file.
    const std::string id = newId();
    const fs::path dir = ctx.articleDir(accountId, id);
    std::error_code error;
    // A fresh id is always used, so the folder is new even when the upload turns out to be a
    // duplicate.
    fs::create_directories(dir, error);
    if (!error) {
        fs::rename(file.path(), dir / "original.pdf", error);
    }
    // Both the article folder and its parent are synced, so the rename and the new folder entry
    // survive a crash.
    if (error || !syncDirectory(dir) || !syncDirectory(dir.parent_path())) {
        fs::remove_all(dir, error);
        throw std::runtime_error("could not store an uploaded PDF");
    }
    file.release();
    // The guard removes the moved file again on any exit before the row is committed: a duplicate
    // return, the quota failure, or an exception from the insert.
    struct DropFolder {
        fs::path dir;
        ~DropFolder() {
            if (!dir.empty()) {
                std::error_code ignored;
                fs::remove_all(dir, ignored);
            }
        }
    } dropUnlessStored{dir};
    {
        Database::Transaction tx(ctx.db);
        // The duplicate check runs inside the transaction, so it and the insert see the same rows.
        // A duplicate returns the older article, and its new folder is dropped.
        if (auto json = existing()) {
            return {*json, true};
        }
        // The quota check adds this file's size to the account's current usage.
        if (storageUsedBytes(ctx, accountId) + file.size() > ctx.settings.storageQuotaBytes) {
            fail(413, "storage_quota_exceeded");
        }
        // pdf_bytes and stored_bytes both start as the file size, and csl_incomplete starts as 1
        // since there is no citation data yet.
        ctx.db
            .prepare("INSERT INTO articles (id, account_id, filename, status, created_at, "
                     "sha256, pdf_bytes, stored_bytes, source_url, csl_incomplete) "
                     "VALUES (?1, ?2, ?3, 'queued', ?4, ?5, ?6, ?6, ?7, 1)")
            .with(id, accountId, filename, nowMs(), sha, file.size(), sourceUrl)
            .run();
        tx.commit();
    }
    // Clearing the path disarms the guard once the row exists, and conversion is queued only after
    // the commit.
    dropUnlessStored.dir.clear();
    if (ctx.conversions) {
        ctx.conversions->enqueue(accountId, id);
    }
    return {requireArticleJson(ctx, accountId, id), false};
}

bool syncDirectory(const fs::path& dir) {
    // fsync on a directory descriptor makes its entries durable, such as a file renamed into it.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

RepairSummary repairStorage(ServerContext& ctx) {
    RepairSummary summary;
    // An article whose original file is gone: one never converted is a leftover of an
    // interrupted upload and goes; one that was read keeps its row, notes and place as an error.
    struct Row {
        std::string accountId;
        std::string articleId;
        std::string status;
    };
    std::vector<Row> missing;
    // Each (account, article) pair that has a row goes in here; it is used later to spot folders
    // that no row points to.
    std::set<std::pair<std::string, std::string>> known;
    {
        auto rows = ctx.db.prepare("SELECT account_id, id, status FROM articles");
        while (rows.next()) {
            Row row{rows.text(0), rows.text(1), rows.text(2)};
            std::error_code error;
            if (!fs::is_regular_file(ctx.articleDir(row.accountId, row.articleId) / "original.pdf",
                                     error)) {
                // Rows are only collected here and changed after this SELECT has ended in its own
                // scope.
                missing.push_back(row);
            }
            known.emplace(row.accountId, row.articleId);
        }
    }
    for (const Row& row : missing) {
        // For example, a queued row without original.pdf is deleted. A ready row without it stays,
        // with status error and code pdf_missing, and its message is chosen by the account's
        // locale.
        if (row.status == "queued" || row.status == "converting") {
            ctx.db.prepare("DELETE FROM articles WHERE id = ?1 AND account_id = ?2")
                .with(row.articleId, row.accountId)
                .run();
            ++summary.removedRows;
        } else {
            ctx.db
                .prepare("UPDATE articles SET status = 'error', error = (SELECT CASE "
                         "WHEN locale = 'en' THEN ?1 ELSE ?2 END FROM accounts "
                         "WHERE accounts.id = articles.account_id), error_code = 'pdf_missing' "
                         "WHERE id = ?3 AND account_id = ?4")
                .with(std::string("Could not read the PDF"),
                      std::string("Não foi possível ler o PDF"), row.articleId, row.accountId)
                .run();
            ++summary.brokenRows;
        }
    }
    // Folders of articles (or whole accounts) the database does not know.
    std::set<std::string> accounts;
    {
        auto rows = ctx.db.prepare("SELECT id FROM accounts");
        while (rows.next()) {
            accounts.insert(rows.text(0));
        }
    }
    std::error_code error;
    // A missing files folder sets error and leaves the loop empty. Entries whose names are not
    // ids, or that are not directories, are left alone.
    for (const auto& accountEntry : fs::directory_iterator(ctx.options.dataDir / "files", error)) {
        const std::string accountId = accountEntry.path().filename().string();
        if (!isId(accountId) || !accountEntry.is_directory()) {
            continue;
        }
        // The folder of an account that has no row in accounts is removed whole.
        if (!accounts.contains(accountId)) {
            std::error_code ignored;
            fs::remove_all(accountEntry.path(), ignored);
            ++summary.removedFolders;
            continue;
        }
        // Orphans are gathered first and removed after the listing, so the directory is not
        // changed while it is being iterated.
        std::vector<fs::path> orphans;
        std::error_code listError;
        for (const auto& entry : fs::directory_iterator(accountEntry.path(), listError)) {
            const std::string articleId = entry.path().filename().string();
            if (isId(articleId) && entry.is_directory() &&
                !known.contains({accountId, articleId})) {
                orphans.push_back(entry.path());
            }
        }
        for (const fs::path& orphan : orphans) {
            std::error_code ignored;
            fs::remove_all(orphan, ignored);
            ++summary.removedFolders;
        }
    }
    return summary;
}

// Keeps only the part after the last '/' or '\', then fixes invalid UTF-8, trims, and strips
// leading dots.
std::string cleanFilename(std::string_view raw) {
    std::string name(raw);
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) {
        name = name.substr(slash + 1);
    }
    name = trim(sanitizeUtf8(name));
    while (!name.empty() && name.front() == '.') {
        name.erase(0, 1);
    }
    // Cuts the name to at most 255 bytes without splitting a UTF-8 character. If byte 255 is a
    // continuation byte, the cut moves back to that character's lead byte, which is dropped along
    // with the rest. A two-byte character at bytes 254 and 255 gives cut 254 and a 254-byte name.
    if (name.size() > 255) {
        size_t cut = 255;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        name.resize(cut);
    }
    // A name that ends up empty, for example "...", becomes document.pdf.
    if (name.empty()) {
        name = "document.pdf";
    }
    return name;
}

} // namespace sorvel::server
