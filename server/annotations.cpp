// Highlights, excerpts, works and collections. Every accepted change takes the account's next
// revision; clients pull what changed since the revision they last saw. Deletions are records
// too (tombstones), so they travel like any change.
#include "log.h"
#include "routes.h"
#include "sessions.h"

namespace sorvel::server {

namespace {

// A JSON integer may be stored as signed or unsigned, and both count.
bool annotationIsInteger(const Json& value) {
    return value.is_number_integer() || value.is_number_unsigned();
}

void requireString(const Json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) {
        fail(422, "invalid_annotation");
    }
}

// `is` is a Json type test called through a member pointer. The key may be absent or null, but any
// other value must pass that test.
void optionalOf(const Json& body, const char* key, bool (Json::*is)() const noexcept) {
    auto it = body.find(key);
    if (it != body.end() && !it->is_null() && !((*it).*is)()) {
        fail(422, "invalid_annotation");
    }
}

void requireAnchor(const Json& body) {
    auto it = body.find("anchor");
    if (it == body.end() || !it->is_object()) {
        fail(422, "invalid_annotation");
    }
    // All four anchor positions must be present and be integers; their values are not compared.
    for (const char* key : {"start_block", "start_offset", "end_block", "end_offset"}) {
        auto value = it->find(key);
        if (value == it->end() || !annotationIsInteger(*value)) {
            fail(422, "invalid_annotation");
        }
    }
}

// The shape every client can read back; anything else is refused before it is stored.
void checkRecord(const std::string& kind, const Json& body) {
    // Chosen by kind; the last branch handles collections, since handlePut lets only the four
    // kinds reach this function.
    if (kind == "highlight") {
        requireString(body, "article_id");
        requireAnchor(body);
        optionalOf(body, "text", &Json::is_string);
        optionalOf(body, "created_at", &Json::is_number_integer);
    } else if (kind == "excerpt") {
        requireString(body, "work_id");
        requireString(body, "article_id");
        requireAnchor(body);
        optionalOf(body, "text", &Json::is_string);
        optionalOf(body, "comment", &Json::is_string);
        optionalOf(body, "source", &Json::is_object);
        optionalOf(body, "created_at", &Json::is_number_integer);
    } else if (kind == "work") {
        optionalOf(body, "name", &Json::is_string);
        optionalOf(body, "style", &Json::is_string);
    } else {
        optionalOf(body, "name", &Json::is_string);
        optionalOf(body, "description", &Json::is_string);
        optionalOf(body, "created_at", &Json::is_number_integer);
        // The color is optional, but when present it must be one of the six names.
        if (auto it = body.find("color"); it != body.end() && !it->is_null()) {
            static const char* const colors[] = {"teal", "orange", "pink",
                                                 "blue", "purple", "green"};
            if (!it->is_string() || std::find(std::begin(colors), std::end(colors),
                                              it->get<std::string>()) == std::end(colors)) {
                fail(422, "invalid_color");
            }
        }
        if (auto it = body.find("article_ids"); it != body.end() && !it->is_null()) {
            if (!it->is_array()) {
                fail(422, "article_ids_must_be_list");
            }
            for (const Json& id : *it) {
                if (!id.is_string()) {
                    fail(422, "article_ids_must_be_list");
                }
            }
        }
    }
    // Applies to every kind, so a deletion can be sent for any record type.
    optionalOf(body, "deleted", &Json::is_boolean);
}

void handlePut(ServerContext& ctx, const httplib::Request& req, httplib::Response& res,
               const AuthContext& auth) {
    // Taken from the route pattern: the kind cannot contain '/', while the id takes the rest of
    // the path, slashes included.
    const std::string kind = req.matches[1];
    const std::string id = req.matches[2];
    if (kind != "highlight" && kind != "excerpt" && kind != "work" && kind != "collection") {
        fail(400, "unknown_annotation_type");
    }
    Json body = parseJsonObject(req.body);
    auto bodyId = body.find("id");
    // The id in the body must equal the one in the path and be 1–200 bytes long.
    if (bodyId == body.end() || !bodyId->is_string() || *bodyId != id || id.empty() ||
        id.size() > 200) {
        fail(422, "id_mismatch");
    }
    auto updated = body.find("updated_at");
    if (updated == body.end() || !annotationIsInteger(*updated)) {
        fail(422, "updated_at_required");
    }
    checkRecord(kind, body);
    // Read before the erasures: they move the members that follow in the ordered object, and
    // with them what the iterator points at.
    const int64_t updatedAt = updated->get<int64_t>();
    // The stored data never carries kind or rev: kind is added again when listing, and rev lives
    // in its own column.
    body.erase("kind");
    body.erase("rev");
    // A compact dump; invalid UTF-8 is replaced rather than raising an error.
    const std::string data = body.dump(-1, ' ', false, Json::error_handler_t::replace);

    Database::Transaction tx(ctx.db);
    auto find = ctx.db.prepare("SELECT updated_at, data FROM annotations "
                               "WHERE account_id = ?1 AND kind = ?2 AND id = ?3");
    find.with(auth.accountId, kind, id);
    if (find.next()) {
        const int64_t storedAt = find.integer(0);
        // An older record never replaces a newer one; the same record again changes nothing.
        if (updatedAt < storedAt || (updatedAt == storedAt && find.textView(1) == data)) {
            sendJsonText(res, 200, find.text(1));
            return;
        }
    }
    // Each accepted change advances the account's counter. A missing account row means the
    // session's account is gone, so the answer is 401.
    auto bump = ctx.db.prepare("UPDATE accounts SET annotations_rev = annotations_rev + 1 "
                               "WHERE id = ?1 RETURNING annotations_rev");
    bump.with(auth.accountId);
    if (!bump.next()) {
        fail(401, "unauthorized");
    }
    const int64_t rev = bump.integer(0);
    bump.run();
    // One row per account, kind and id; an update takes the new revision, so the next pull after
    // the old revision picks the record up.
    ctx.db
        .prepare("INSERT INTO annotations (account_id, kind, id, rev, updated_at, data) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (account_id, kind, id) DO UPDATE "
                 "SET rev = excluded.rev, updated_at = excluded.updated_at, data = excluded.data")
        .with(auth.accountId, kind, id, rev, updatedAt, data)
        .run();
    tx.commit();
    sendJsonText(res, 200, data);
}

void handleList(ServerContext& ctx, const httplib::Request& req, httplib::Response& res,
                const AuthContext& auth) {
    // Without "since" every record up to the current revision is sent.
    int64_t since = 0;
    if (req.has_param("since")) {
        const std::string text = req.get_param_value("since");
        // Digits only and at most 18 of them, so std::stoll always fits in 64 bits.
        if (text.empty() || text.size() > 18 ||
            text.find_first_not_of("0123456789") != std::string::npos) {
            fail(422, "invalid_since");
        }
        since = std::stoll(text);
    }
    // The revision is read first: items are those up to it, so a change that lands meanwhile
    // is not skipped by the client's next pull.
    auto revision = ctx.db.prepare("SELECT annotations_rev FROM accounts WHERE id = ?1");
    revision.with(auth.accountId);
    if (!revision.next()) {
        fail(401, "unauthorized");
    }
    const int64_t rev = revision.integer(0);
    // Only records in the range (since, rev] are selected, in revision order.
    auto items = ctx.db.prepare("SELECT kind, data FROM annotations WHERE account_id = ?1 AND "
                                "rev > ?2 AND rev <= ?3 ORDER BY rev");
    items.with(auth.accountId, since, rev);

    // A full pull of a big account is megabytes: it is written out in pieces as the rows are
    // read, so the answer never sits whole in memory.
    struct Pull {
        explicit Pull(Statement statement) : items(std::move(statement)) {}
        Statement items;
        std::string piece;
        bool started = false;
        bool first = true;
    };
    // Shared, because the content provider is called many times and its copies must keep the open
    // statement and cursor state alive between calls.
    auto pull = std::make_shared<Pull>(std::move(items));
    res.status = 200;
    res.set_chunked_content_provider(
        "application/json; charset=utf-8", [pull, rev](size_t, httplib::DataSink& sink) {
            std::string& out = pull->piece;
            out.clear();
            if (!pull->started) {
                pull->started = true;
                out += "{\"items\":[";
            }
            bool more = true;
            try {
                // Each call fills about 256 KiB and then sends it. `more` turns false once the
                // rows are exhausted.
                while (out.size() < 256 * 1024 && (more = pull->items.next())) {
                    if (!pull->first) {
                        out += ',';
                    }
                    pull->first = false;
                    // The stored data is a JSON object text, and dropping its "{" splices it after
                    // the kind: {"id":"a"} becomes {"kind":"work","id":"a"}. For "{}" no comma is
                    // added, which gives {"kind":"work"}.
                    const std::string_view data = pull->items.textView(1);
                    out += "{\"kind\":\"";
                    out += pull->items.textView(0); // one of the four kind names
                    out += '"';
                    if (data.size() > 2) {
                        out += ',';
                    }
                    out += data.substr(1);
                }
            } catch (const std::exception& error) {
                logLine(std::string("annotation pull stopped: ") + error.what());
                return false;
            }
            // The closing part carries the revision read at the start, which the client sends back
            // as "since" on its next pull.
            if (!more) {
                out += "],\"rev\":" + std::to_string(rev) + "}";
            }
            // A failed write stops the provider.
            if (!sink.write(out.data(), out.size())) {
                return false;
            }
            if (!more) {
                sink.done();
            }
            return true;
        });
}

} // namespace

// Both routes go through authed, which is where each handler gets its AuthContext.
void registerAnnotationRoutes(httplib::Server& server, ServerContext& ctx) {
    server.Get("/annotations",
               authed(ctx, [&ctx](const httplib::Request& req, httplib::Response& res,
                                  const AuthContext& auth) { handleList(ctx, req, res, auth); }));
    server.Put("/annotations/([^/]+)/(.+)",
               authed(ctx, [&ctx](const httplib::Request& req, httplib::Response& res,
                                  const AuthContext& auth) { handlePut(ctx, req, res, auth); }));
}

} // namespace sorvel::server
