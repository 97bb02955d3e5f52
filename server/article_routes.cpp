// The library: articles with their files, reading progress and states, citation data,
// uploads and imports by link.
#include "articles.h"
#include "conversion_queue.h"
#include "fetch.h"
#include "routes.h"
#include "sessions.h"
#include "translation/translation_queue.h"
#include "translation/translation_service.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <vector>

namespace sorvel::server {

namespace fs = std::filesystem;

namespace {

// An id in the path that cannot be one of ours is simply an unknown article.
std::string articleIdFrom(const httplib::Request& req) {
    // req.matches[1] is the route's first capture, the id segment; a malformed id fails with the
    // same 404 as a missing article, so the client cannot tell the two apart.
    std::string id = req.matches[1];
    if (!isId(id)) {
        fail(404, "article_not_found");
    }
    return id;
}

// Lists every article of the account, newest first; rowid breaks ties between articles with the
// same created_at, so the order stays stable between calls.
void handleList(ServerContext& ctx, httplib::Response& res, const AuthContext& auth) {
    auto list = ctx.db.prepare(std::string(kArticleSelect) +
                               " WHERE account_id = ?1 ORDER BY created_at DESC, rowid DESC");
    list.with(auth.accountId);
    // The JSON array is built in the shared response buffer one row at a time by
    // appendArticleJson, which expects rows shaped by kArticleSelect.
    std::string& out = responseBuffer();
    out += "[";
    bool first = true;
    while (list.next()) {
        if (!first) {
            out += ",";
        }
        first = false;
        appendArticleJson(out, list);
    }
    out += "]";
    sendResponseBuffer(res, 200);
}

// The state of a few articles, for a client that follows their conversion or translation
// closely: "ids" holds up to 100 ids separated by commas; ids that are not the account's are
// left out. Each entry: id, status, converted_at and the translation's status and time.
void handleStatus(ServerContext& ctx, const httplib::Request& req, httplib::Response& res,
                  const AuthContext& auth) {
    constexpr size_t kMaxIds = 100;
    std::vector<std::string> ids;
    const std::string text = req.get_param_value("ids");
    // Splits on commas and skips empty pieces, so "a,,b" and a trailing comma work, and an empty
    // or missing parameter gives an empty list. The bound uses <= so the piece after the last
    // comma is still read.
    for (size_t from = 0; from <= text.size();) {
        const size_t comma = std::min(text.find(',', from), text.size());
        const std::string id = text.substr(from, comma - from);
        if (!id.empty()) {
            // A malformed id, or a 101st non-empty id, rejects the whole request; neither is
            // quietly dropped.
            if (!isId(id) || ids.size() == kMaxIds) {
                fail(422, "invalid_ids");
            }
            ids.push_back(id);
        }
        from = comma + 1;
    }
    std::string& out = responseBuffer();
    out += "[";
    bool first = true;
    for (const std::string& id : ids) {
        // One lookup per id. The account condition makes another account's id look exactly like an
        // unknown one, and such ids are skipped without a placeholder entry.
        auto find = ctx.db.prepare(
            "SELECT id, status, converted_at, json_extract(translation, '$.status'), "
            "json_extract(translation, '$.translated_at') FROM articles "
            "WHERE id = ?1 AND account_id = ?2");
        find.with(id, auth.accountId);
        if (!find.next()) {
            continue;
        }
        out += first ? "{\"id\":" : ",{\"id\":";
        first = false;
        appendJsonString(out, find.textView(0));
        out += ",\"status\":";
        appendJsonString(out, find.textView(1));
        out += ",\"converted_at\":";
        // Times are written as integers or null, and a missing translation status is reported as
        // "none".
        out += find.isNull(2) ? std::string("null") : std::to_string(find.integer(2));
        out += ",\"translation\":{\"status\":";
        appendJsonString(out, find.isNull(3) ? std::string_view("none") : find.textView(3));
        out += ",\"translated_at\":";
        out += find.isNull(4) ? std::string("null") : std::to_string(find.integer(4));
        out += "}}";
    }
    out += "]";
    sendResponseBuffer(res, 200);
}

void handleUpload(ServerContext& ctx, const httplib::Request& req, httplib::Response& res,
                  const AuthContext& auth, const httplib::ContentReader& reader) {
    // Only multipart form data is accepted. Otherwise the body is read up to maxJsonBytes and
    // discarded, and then the 400 is raised.
    if (!req.is_multipart_form_data()) {
        (void)readBody(reader, size_t(ctx.settings.maxJsonBytes));
        fail(400, "file_required");
    }
    StagedFile staged(ctx);
    const int64_t limit = ctx.settings.maxUploadBytes;
    bool inFile = false;
    bool seenFile = false;
    bool tooLarge = false;
    bool writeFailed = false;
    std::string filename;
    const bool ok = reader(
        [&](const httplib::MultipartFormData& part) {
            // Only the first part named "file" is staged. Later parts, including a second "file",
            // get inFile false and their bytes are skipped. A failed open is kept in writeFailed
            // and reported only after the whole body is read.
            inFile = !seenFile && part.name == "file";
            if (inFile) {
                seenFile = true;
                filename = part.filename;
                writeFailed = !staged.open();
            }
            return true;
        },
        [&](const char* data, size_t size) {
            // Parts other than the file, and anything past the limit, are read and dropped.
            if (!inFile || tooLarge || writeFailed) {
                return true;
            }
            // The limit is checked before each write. With a limit of 10 bytes, chunks of 6 and 6
            // stage the first chunk and mark tooLarge on the second, and every byte after that is
            // dropped.
            if (staged.size() + int64_t(size) > limit) {
                tooLarge = true;
                return true;
            }
            writeFailed = !staged.write(data, size);
            return true;
        });
    // The checks run in a fixed order once the body is fully consumed: broken multipart, missing
    // file, over the limit, storage failure, and only then the PDF check.
    if (!ok) {
        fail(400, "invalid_upload");
    }
    if (!seenFile) {
        fail(400, "file_required");
    }
    if (tooLarge) {
        fail(413, "file_too_large");
    }
    // close() fsyncs the data, so a failed sync counts as a storage problem just like a failed
    // write.
    if (writeFailed || !staged.close()) {
        fail(507, "storage_unavailable");
    }
    if (!staged.looksLikePdf()) {
        fail(400, "file_not_pdf");
    }
    // ingestPdf either creates a new article or returns the account's existing article with the
    // same SHA-256.
    IngestResult result =
        ingestPdf(ctx, auth.accountId, staged, cleanFilename(filename), std::nullopt);
    Json duplicate = result.duplicate;
    // articleJson is one JSON object ending in '}'. Dropping that last character and appending the
    // field plus a new brace adds "duplicate" to it. A duplicate answers 200 and a new article
    // 201.
    result.articleJson.pop_back();
    result.articleJson += ",\"duplicate\":" + duplicate.dump() + "}";
    sendJsonText(res, result.duplicate ? 200 : 201, std::move(result.articleJson));
}

// fetchPdf downloads the link into the staged file and yields the file name; the URL is stored as
// the article's source.
void handleFromUrl(ServerContext& ctx, const httplib::Request& req, httplib::Response& res,
                   const AuthContext& auth) {
    const Json body = parseJsonObject(req.body);
    auto it = body.find("pdf_url");
    if (it == body.end() || !it->is_string()) {
        fail(400, "invalid_link");
    }
    StagedFile staged(ctx);
    const std::string url = it->get<std::string>();
    const std::string filename = fetchPdf(ctx, url, staged);
    IngestResult result = ingestPdf(ctx, auth.accountId, staged, filename, url);
    result.articleJson.pop_back();
    result.articleJson +=
        std::string(",\"duplicate\":") + (result.duplicate ? "true" : "false") + "}";
    sendJsonText(res, result.duplicate ? 200 : 201, std::move(result.articleJson));
}

void handleDelete(ServerContext& ctx, const httplib::Request& req, httplib::Response& res,
                  const AuthContext& auth) {
    const std::string id = articleIdFrom(req);
    // The row is deleted first. changes() is 0 when the id is unknown or belongs to another
    // account, and nothing else is touched in that case.
    ctx.db.prepare("DELETE FROM articles WHERE id = ?1 AND account_id = ?2")
        .with(id, auth.accountId)
        .run();
    if (ctx.db.changes() == 0) {
        fail(404, "article_not_found");
    }
    // Queued conversion and translation work is cancelled only when those queues exist in this
    // context.
    if (ctx.conversions) {
        ctx.conversions->cancel(id);
    }
    if (ctx.translations) {
        ctx.translations->cancel(id);
    }
    // If the folder removal fails, the folder no longer has a row, and repairStorage deletes such
    // folders on its next run.
    std::error_code ignored;
    fs::remove_all(ctx.articleDir(auth.accountId, id), ignored);
    res.status = 204;
}

struct FileInfo {
    std::string status;
    std::optional<int64_t> coverAt;
};

// Reads the status and cover time and raises 404 for unknown articles or another account's
// articles, so handlers that call it check ownership before touching files.
FileInfo fileInfo(ServerContext& ctx, const std::string& accountId, const std::string& id) {
    auto find =
        ctx.db.prepare("SELECT status, cover_at FROM articles WHERE id = ?1 AND account_id = ?2");
    find.with(id, accountId);
    if (!find.next()) {
        fail(404, "article_not_found");
    }
    return {find.text(0), find.optionalInteger(1)};
}

void handleFile(ServerContext& ctx, const httplib::Request& req, httplib::Response& res,
                const AuthContext& auth) {
    const std::string id = articleIdFrom(req);
    const std::string what = req.matches[2];
    const FileInfo info = fileInfo(ctx, auth.accountId, id);
    const fs::path dir = ctx.articleDir(auth.accountId, id);
    // The route pattern allows only pdf, content, cover and translation, so the final branch
    // serves the translation.
    if (what == "pdf") {
        if (!sendFile(req, res, dir / "original.pdf", "application/pdf")) {
            fail(404, "article_not_found");
        }
    } else if (what == "content") {
        // Content is served only for status "ready"; any other status gets 409 before the file is
        // looked up.
        if (info.status != "ready") {
            fail(409, "article_not_converted");
        }
        if (!sendFile(req, res, dir / "content.json", "application/json; charset=utf-8")) {
            fail(404, "content_not_found");
        }
    } else if (what == "cover") {
        // No cover_at means no cover, whatever is on disk.
        if (!info.coverAt || !sendFile(req, res, dir / "cover.jpg", "image/jpeg")) {
            fail(404, "cover_not_found");
        }
    } else {
        if (!sendFile(req, res, dir / "translation.json", "application/json; charset=utf-8")) {
            fail(404, "translation_not_found");
        }
    }
}

// A picture of the converted article: a bare file name made by the converter. Anything with
// a directory part, or hidden, is simply not there.
bool isAssetName(std::string_view name) {
    // The name is joined onto the assets folder. Only letters, digits, '-', '_' and '.' pass, with
    // no leading dot and at most 200 bytes. A '/' from the greedy route capture, or a name like
    // "..", is rejected.
    if (name.empty() || name.size() > 200 || name.front() == '.') {
        return false;
    }
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

void handleAsset(ServerContext& ctx, const httplib::Request& req, httplib::Response& res,
                 const AuthContext& auth) {
    const std::string id = articleIdFrom(req);
    const std::string name = req.matches[2];
    (void)fileInfo(ctx, auth.accountId, id);
    if (!isAssetName(name)) {
        fail(404, "asset_not_found");
    }
    // The content type follows the extension, and anything else is sent as octet-stream.
    std::string type = "application/octet-stream";
    if (name.ends_with(".png")) {
        type = "image/png";
    } else if (name.ends_with(".jpg") || name.ends_with(".jpeg")) {
        type = "image/jpeg";
    }
    if (!sendFile(req, res, ctx.articleDir(auth.accountId, id) / "assets" / name, type)) {
        fail(404, "asset_not_found");
    }
}

// Accepts both signed and unsigned JSON integers. A float such as 3.0 is not an integer here.
bool articleIsInteger(const Json& value) {
    return value.is_number_integer() || value.is_number_unsigned();
}

Json checkedProgress(const Json& body) {
    auto number = [&body](const char* key) -> const Json& {
        auto it = body.find(key);
        if (it == body.end()) {
            fail(422, "invalid_progress");
        }
        return *it;
    };
    // All three keys must be present before any type check. A missing one gives invalid_progress,
    // while updated_at has its own error code.
    const Json& block = number("block_index");
    const Json& offset = number("char_offset");
    const Json& percent = number("percent");
    auto updated = body.find("updated_at");
    if (updated == body.end() || !articleIsInteger(*updated)) {
        fail(422, "updated_at_required");
    }
    // block_index and char_offset must be non-negative integers. percent may be any JSON number,
    // and its range is checked below.
    if (!articleIsInteger(block) || block.get<int64_t>() < 0 || !articleIsInteger(offset) ||
        offset.get<int64_t>() < 0 || !percent.is_number()) {
        fail(422, "invalid_progress");
    }
    const double fraction = percent.get<double>();
    // percent is a fraction, so 0.42 passes and 42 fails; non-finite values fail too.
    if (!std::isfinite(fraction) || fraction < 0.0 || fraction > 1.0) {
        fail(422, "invalid_progress");
    }
    // The stored object is rebuilt from the four checked fields, so any extra keys in the body are
    // dropped.
    Json out = Json::object();
    out["block_index"] = block.get<int64_t>();
    out["char_offset"] = offset.get<int64_t>();
    out["percent"] = fraction;
    out["updated_at"] = updated->get<int64_t>();
    return out;
}

Json checkedReadingState(const Json& body) {
    auto updated = body.find("updated_at");
    if (updated == body.end() || !articleIsInteger(*updated)) {
        fail(422, "updated_at_required");
    }
    // A missing or null state stores "not_started". Any other value must be one of the five listed
    // names.
    std::string state = "not_started";
    if (auto it = body.find("state"); it != body.end() && !it->is_null()) {
        static const char* const states[] = {"not_started", "want", "reading", "read", "abandoned"};
        if (!it->is_string() || std::find(std::begin(states), std::end(states),
                                          it->get<std::string>()) == std::end(states)) {
            fail(422, "invalid_state");
        }
        state = it->get<std::string>();
    }
    bool automatic = false;
    if (auto it = body.find("auto"); it != body.end() && !it->is_null()) {
        if (!it->is_boolean()) {
            fail(422, "invalid_state");
        }
        automatic = it->get<bool>();
    }
    Json out = Json::object();
    out["state"] = state;
    out["updated_at"] = updated->get<int64_t>();
    // "auto" is stored only when true, so a false flag leaves no key.
    if (automatic) {
        out["auto"] = true;
    }
    return out;
}

// Progress and reading state: the newer by "updated_at" is kept, and the stored one answered.
void handleTimedValue(ServerContext& ctx, const httplib::Request& req, httplib::Response& res,
                      const AuthContext& auth) {
    const std::string id = articleIdFrom(req);
    // The route captures only progress or state, so the other case is the reading state. column is
    // always one of two literals, which keeps the SQL built by concatenation to fixed text.
    const bool progress = std::string(req.matches[2]) == "progress";
    const Json body = parseJsonObject(req.body);
    const Json incoming = progress ? checkedProgress(body) : checkedReadingState(body);
    const char* column = progress ? "progress" : "reading_state";
    // The read, the comparison and the write all happen inside one transaction.
    Database::Transaction tx(ctx.db);
    auto find = ctx.db.prepare(std::string("SELECT ") + column +
                               " FROM articles WHERE id = ?1 AND account_id = ?2");
    find.with(id, auth.accountId);
    if (!find.next()) {
        fail(404, "article_not_found");
    }
    // A stored value that is strictly newer wins and is returned unchanged. Stored 1000 against
    // incoming 900 keeps the stored value, while an equal 1000 is overwritten. Stored text that is
    // unparsable or not an object is replaced.
    if (!find.isNull(0)) {
        const Json stored = Json::parse(find.textView(0), nullptr, false);
        if (stored.is_object() &&
            stored.value("updated_at", int64_t(0)) > incoming["updated_at"].get<int64_t>()) {
            sendJson(res, 200, stored);
            return;
        }
    }
    ctx.db
        .prepare(std::string("UPDATE articles SET ") + column +
                 " = ?1 WHERE id = ?2 AND account_id = ?3")
        .with(incoming.dump(), id, auth.accountId)
        .run();
    tx.commit();
    sendJson(res, 200, incoming);
}

// Only the shape is checked: author must be null or an array of objects, and issued null or an
// object. All other keys pass as they are.
void checkCslShape(const Json& csl) {
    if (auto it = csl.find("author"); it != csl.end() && !it->is_null()) {
        if (!it->is_array()) {
            fail(422, "invalid_csl");
        }
        for (const Json& name : *it) {
            if (!name.is_object()) {
                fail(422, "invalid_csl");
            }
        }
    }
    if (auto it = csl.find("issued"); it != csl.end() && !it->is_null() && !it->is_object()) {
        fail(422, "invalid_csl");
    }
}

void handleCsl(ServerContext& ctx, const httplib::Request& req, httplib::Response& res,
               const AuthContext& auth) {
    const std::string id = articleIdFrom(req);
    Json body = parseJsonObject(req.body);
    bool replace = false;
    // "_replace" is a control key and is never stored. Only a literal true switches to replace
    // mode, and the key is removed before the shape check.
    if (auto it = body.find("_replace"); it != body.end()) {
        replace = *it == Json(true);
        body.erase("_replace");
    }
    checkCslShape(body);
    Database::Transaction tx(ctx.db);
    auto find = ctx.db.prepare("SELECT csl_auto, csl_user, csl_replace FROM articles "
                               "WHERE id = ?1 AND account_id = ?2");
    find.with(id, auth.accountId);
    if (!find.next()) {
        fail(404, "article_not_found");
    }
    // automatic is not checked here, because effectiveCsl ignores it when it is not an object. A
    // stored user value that is not an object starts over as empty.
    const Json automatic =
        find.isNull(0) ? Json::object() : Json::parse(find.textView(0), nullptr, false);
    Json user = find.isNull(1) ? Json::object() : Json::parse(find.textView(1), nullptr, false);
    if (!user.is_object()) {
        user = Json::object();
    }
    // Replace mode is sticky: it starts from the stored flag, and only a request like this one can
    // turn it on.
    bool replaced = find.integer(2) != 0;
    if (replace) {
        user = body;
        replaced = true;
    } else {
        // Merging copies keys over the stored ones. A null value is kept in user, so that
        // effectiveCsl removes that key from the result.
        for (const auto& [key, value] : body.items()) {
            user[key] = value;
        }
        // Merged fields add up across requests; the whole must stay what one body may carry.
        if (user.size() > kMaxJsonMembers) {
            fail(422, "invalid_csl");
        }
    }
    // The effective CSL and its incomplete flag are recomputed and stored together with the user
    // fields, so article reads need no merging.
    const Json csl = effectiveCsl(automatic, user, replaced);
    ctx.db
        .prepare("UPDATE articles SET csl_user = ?1, csl_replace = ?2, csl = ?3, "
                 "csl_incomplete = ?4 WHERE id = ?5 AND account_id = ?6")
        .with(user.dump(), replaced, csl.dump(), cslIsIncomplete(csl), id, auth.accountId)
        .run();
    tx.commit();
    sendJsonText(res, 200, requireArticleJson(ctx, auth.accountId, id));
}

void handleReconvert(ServerContext& ctx, const httplib::Request& req, httplib::Response& res,
                     const AuthContext& auth) {
    const std::string id = articleIdFrom(req);
    const FileInfo info = fileInfo(ctx, auth.accountId, id);
    // An article already queued or converting is left alone and just returned. Any other status is
    // queued again, with its error cleared.
    if (info.status != "queued" && info.status != "converting") {
        ctx.db
            .prepare("UPDATE articles SET status = 'queued', error = NULL, error_code = NULL "
                     "WHERE id = ?1 AND account_id = ?2")
            .with(id, auth.accountId)
            .run();
        // The translation belonged to the old conversion.
        resetTranslation(ctx, auth.accountId, id);
        if (ctx.conversions) {
            ctx.conversions->enqueue(auth.accountId, id);
        }
    }
    sendJsonText(res, 200, requireArticleJson(ctx, auth.accountId, id));
}

void handleRequestTranslation(ServerContext& ctx, const httplib::Request& req,
                              httplib::Response& res, const AuthContext& auth) {
    // requestTranslation does the work and returns the JSON that is sent back.
    sendJsonText(res, 200, requestTranslation(ctx, auth.accountId, articleIdFrom(req)));
}

} // namespace

// Each route goes through authed, which supplies the account. cpp-httplib tries a method's
// handlers in registration order, so /articles/status must come before /articles/([^/]+), which
// would otherwise treat "status" as an id.
void registerArticleRoutes(httplib::Server& server, ServerContext& ctx) {
    using Req = const httplib::Request&;
    using Res = httplib::Response&;
    using Auth = const AuthContext&;
    server.Get("/articles",
               authed(ctx, [&ctx](Req, Res res, Auth auth) { handleList(ctx, res, auth); }));
    // The upload route takes a ContentReader, so the multipart body is streamed into handleUpload
    // instead of being buffered.
    server.Post("/articles", authed(ctx, [&ctx](Req req, Res res, Auth auth,
                                                const httplib::ContentReader& reader) {
                    handleUpload(ctx, req, res, auth, reader);
                }));
    server.Post("/articles/from-url", authed(ctx, [&ctx](Req req, Res res, Auth auth) {
                    handleFromUrl(ctx, req, res, auth);
                }));
    server.Get("/articles/status", authed(ctx, [&ctx](Req req, Res res, Auth auth) {
                   handleStatus(ctx, req, res, auth);
               }));
    server.Get("/articles/([^/]+)", authed(ctx, [&ctx](Req req, Res res, Auth auth) {
                   sendJsonText(res, 200,
                                requireArticleJson(ctx, auth.accountId, articleIdFrom(req)));
               }));
    server.Delete("/articles/([^/]+)", authed(ctx, [&ctx](Req req, Res res, Auth auth) {
                      handleDelete(ctx, req, res, auth);
                  }));
    server.Get(
        "/articles/([^/]+)/(pdf|content|cover|translation)",
        authed(ctx, [&ctx](Req req, Res res, Auth auth) { handleFile(ctx, req, res, auth); }));
    server.Get("/articles/([^/]+)/assets/(.+)", authed(ctx, [&ctx](Req req, Res res, Auth auth) {
                   handleAsset(ctx, req, res, auth);
               }));
    server.Put("/articles/([^/]+)/(progress|state)",
               authed(ctx, [&ctx](Req req, Res res, Auth auth) {
                   handleTimedValue(ctx, req, res, auth);
               }));
    server.Put("/articles/([^/]+)/csl", authed(ctx, [&ctx](Req req, Res res, Auth auth) {
                   handleCsl(ctx, req, res, auth);
               }));
    server.Post("/articles/([^/]+)/reconvert", authed(ctx, [&ctx](Req req, Res res, Auth auth) {
                    handleReconvert(ctx, req, res, auth);
                }));
    server.Post("/articles/([^/]+)/translation", authed(ctx, [&ctx](Req req, Res res, Auth auth) {
                    handleRequestTranslation(ctx, req, res, auth);
                }));
}

} // namespace sorvel::server
