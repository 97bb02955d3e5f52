// Development seeds: accounts, articles with prepared content and annotations from a JSON file.
#include "seed.h"

#include "accounts.h"
#include "articles.h"
#include "crypto.h"
#include "http_util.h"
#include "log.h"
#include "routes.h"
#include "sessions.h"

#include <map>
#include <set>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace sorvel::server {

namespace fs = std::filesystem;

// Help text for the seed format. The defaults it names are the ones that seedRead and
// seedReadArticle apply, so a change to those defaults needs this text changed with it.
const char* const kSeedHelp =
    R"(Seed file (--dev --seed FILE): JSON, read at start-up before the server accepts requests.
  {"accounts": [{
     "email": "ana@example.org", "name": "Ana", "password": "at least 8 characters",
     "locale": "pt" | "en",                    (default "pt")
     "terms_accepted": true,                    (default true; false puts the terms in front)
     "articles": [{
        "id": "<32 lower-case hex digits>",     (default: a new id)
        "filename": "paper.pdf",                (default "<id>.pdf")
        "status": "ready" | "queued" | "error", (default "ready")
        "error": "message",                     (status "error" only)
        "title": "...", "publisher": "...", "journal": "...", "topics": ["..."],
        "authors": ["Silva, Ana", {"family": "Souza"}], "year": 2021,
        "csl": {CSL-JSON},                      (authors, year and title fill what it lacks)
        "created_at": ms, "converted_at": ms, "cover_at": ms,   (defaults: now)
        "progress": {...}, "reading_state": {...},  (as PUT /articles/ID/progress|state)
        "content": {"blocks": [...]},           (content.json; default: no blocks)
        "pdf": FILE, "cover": FILE,             (default PDF: a small placeholder; no cover)
        "assets": {"fig-1.png": FILE, ...}      (the pictures the blocks name)
     }],
     "annotations": [{"kind": "highlight" | "excerpt" | "work" | "collection",
                      "id": "...", "updated_at": ms, ...the record's fields}]
  }]}
  FILE is {"path": "relative/to/the/seed/file"} or {"base64": "..."}.
  Seeded articles are stored as converted ones (status "ready", converted_at set, the same
  files), so clients download them. A "queued" article is converted at start unless
  conversion_workers is 0. Annotations take revisions 1, 2, ... in the order given. An account
  whose e-mail exists already is left as it is (a restart on the same data keeps its changes).
  Seeded passwords stand in the file in clear, so they are hashed at the least cost.
)";

namespace {

// Every validation failure throws a runtime_error of the form "seed: <where>: <what>".
// handleDevArticles catches runtime_error and answers 400 with this message, so the where labels
// also reach HTTP clients. [[noreturn]] lets callers such as seedBytes end on a call to this
// without a return.
[[noreturn]] void seedFail(const std::string& where, const std::string& what) {
    throw std::runtime_error("seed: " + where + ": " + what);
}

// A missing key and a JSON null both mean "not given" and yield nullopt. Any other non-string
// value fails instead of being converted, so {"title": 5} is rejected rather than read as "5".
std::optional<std::string> seedText(const Json& object, const char* key, const std::string& where) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        seedFail(where, std::string("\"") + key + "\" must be a string");
    }
    return it->get<std::string>();
}

// Accepts signed and unsigned JSON integers only. A float such as 2021.0 or a string "2021" fails,
// while a missing key or null gives nullopt.
std::optional<int64_t> seedInteger(const Json& object, const char* key, const std::string& where) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_number_integer() && !it->is_number_unsigned()) {
        seedFail(where, std::string("\"") + key + "\" must be an integer");
    }
    return it->get<int64_t>();
}

// The pointer refers into the caller's object and stays valid only while that object lives. Absent
// or null gives nullptr, and any other non-object fails.
const Json* seedObject(const Json& object, const char* key, const std::string& where) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    if (!it->is_object()) {
        seedFail(where, std::string("\"") + key + "\" must be an object");
    }
    return &*it;
}

// The static empty array lets callers loop over a missing or null list without copying or
// special-casing it. The returned reference stays valid for the whole run.
const Json& seedArray(const Json& object, const char* key, const std::string& where) {
    static const Json empty = Json::array();
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return empty;
    }
    if (!it->is_array()) {
        seedFail(where, std::string("\"") + key + "\" must be a list");
    }
    return *it;
}

// The bytes of a FILE entry: {"path": ...} relative to the seed's folder, or {"base64": ...}.
// An empty base takes base64 only (articles sent over HTTP never name files of the server).
std::string seedBytes(const Json& entry, const fs::path& base, const std::string& where) {
    // Not an object (a bare string path, for example) fails before either key is looked at.
    if (!entry.is_object()) {
        seedFail(where, "a file is {\"path\": ...} or {\"base64\": ...}");
    }
    if (auto path = seedText(entry, "path", where)) {
        // An empty base is how handleDevArticles passes requests in, so a "path" from an HTTP
        // client can never read the server's own files.
        if (base.empty()) {
            seedFail(where, "a file sent over HTTP is {\"base64\": ...}");
        }
        // Absolute paths are used as given. Relative ones are joined to the seed file's folder, so
        // "pdfs/a.pdf" next to "seeds/s.json" reads "seeds/pdfs/a.pdf".
        const fs::path file = fs::path(*path).is_absolute() ? fs::path(*path) : base / *path;
        auto bytes = readFile(file);
        if (!bytes) {
            seedFail(where, "cannot read " + file.string());
        }
        return *bytes;
    }
    if (auto text = seedText(entry, "base64", where)) {
        // Every 4 base64 characters decode to at most 3 bytes, and the +3 covers an unpadded tail.
        // For example, 8 characters get a 9-byte buffer and decode to at most 6 bytes. Spaces,
        // tabs and line breaks in the text are skipped.
        std::string out(text->size() / 4 * 3 + 3, '\0');
        size_t length = 0;
        if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(),
                              text->data(), text->size(), " \n\r\t", &length, nullptr,
                              sodium_base64_VARIANT_ORIGINAL) != 0) {
            seedFail(where, "\"base64\" is not valid base64");
        }
        // Shrinks the buffer to the decoded length, which is at most the size reserved above.
        out.resize(length);
        return out;
    }
    // An object with neither "path" nor "base64" is rejected.
    seedFail(where, "a file is {\"path\": ...} or {\"base64\": ...}");
}

// A picture name the article routes serve: a bare file name, never a path.
bool seedAssetName(std::string_view name) {
    // A leading dot excludes ".", ".." and hidden names. The character loop below excludes '/' and
    // '\\', so "fig-1.png" passes, while "../x" and "a/b.png" fail.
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

// "Family, Given" or a CSL name object.
Json seedAuthor(const Json& value, const std::string& where) {
    // Objects are passed through unchecked as CSL name objects.
    if (value.is_object()) {
        return value;
    }
    if (!value.is_string()) {
        seedFail(where, "an author is \"Family, Given\" or a CSL name object");
    }
    const std::string text = value.get<std::string>();
    // Splits at the first comma only. "Silva, Ana" gives family "Silva" and given "Ana", "Souza"
    // gives only a family name, and "A, B, C" gives family "A" and given "B, C".
    const size_t comma = text.find(',');
    Json name = Json::object();
    if (comma == std::string::npos) {
        name["family"] = trim(text);
    } else {
        name["family"] = trim(text.substr(0, comma));
        name["given"] = trim(text.substr(comma + 1));
    }
    return name;
}

// Seeded passwords stand in clear in the seed file, so a costly hash would protect nothing here:
// the least cost libsodium allows keeps the sign-ins of development and test accounts quick.
// Passwords set later through the account interface get the usual hash.
std::string seedPasswordHash(const std::string& password) {
    // crypto_pwhash_str writes a NUL-terminated string into this buffer, so returning it builds a
    // std::string up to that NUL.
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                          crypto_pwhash_MEMLIMIT_MIN) != 0) {
        throw std::runtime_error("seed: password hashing failed");
    }
    return out;
}

// One article after validation, in the form seedWriteArticle stores. progress, readingState and
// content hold serialised JSON, and pdf, cover and assets hold raw bytes.
struct SeedArticle {
    std::string id;
    std::string filename;
    std::string status;
    std::optional<std::string> error;
    std::optional<std::string> title;
    std::optional<std::string> publisher;
    std::optional<std::string> journal;
    Json topics = Json::array();
    Json csl = Json::object();
    int64_t createdAt = 0;
    // Set only for status "ready"; queued and failed articles keep it empty, which is stored as
    // null.
    std::optional<int64_t> convertedAt;
    // Set only when a cover is given and the status is "ready".
    std::optional<int64_t> coverAt;
    std::optional<std::string> progress;
    std::optional<std::string> readingState;
    std::string content;
    std::string pdf;
    std::optional<std::string> cover;
    std::map<std::string, std::string> assets;
};

// data is the entry's JSON without "kind" and "rev", so the stored record keeps "id", "updated_at"
// and every other field given.
struct SeedAnnotation {
    std::string kind;
    std::string id;
    int64_t updatedAt = 0;
    std::string data;
};

// With no password, NewAccount gets no password hash.
struct SeedAccount {
    std::string email;
    std::string name;
    std::optional<std::string> password;
    std::string locale = "pt";
    bool termsAccepted = true;
    std::vector<SeedArticle> articles;
    std::vector<SeedAnnotation> annotations;
};

// ids is shared by every article that seedRead reads from one file, so a repeated id fails even
// across two accounts. now differs per article so that list order can set the default creation
// times.
SeedArticle seedReadArticle(const Json& entry, const fs::path& base, const std::string& where,
                            int64_t now, std::set<std::string>& ids) {
    if (!entry.is_object()) {
        seedFail(where, "an article is an object");
    }
    SeedArticle article;
    // A missing id gets a newly generated one, and a given or generated id must pass isId.
    article.id = seedText(entry, "id", where).value_or(newId());
    if (!isId(article.id)) {
        seedFail(where, "\"id\" must be 32 lower-case hexadecimal digits");
    }
    if (!ids.insert(article.id).second) {
        seedFail(where, "the id " + article.id + " is used twice");
    }
    // cleanFilename is applied to both a given name and the "<id>.pdf" default.
    article.filename =
        cleanFilename(seedText(entry, "filename", where).value_or(article.id + ".pdf"));
    article.status = seedText(entry, "status", where).value_or("ready");
    if (article.status != "ready" && article.status != "queued" && article.status != "error") {
        seedFail(where, "\"status\" must be \"ready\", \"queued\" or \"error\"");
    }
    article.error = seedText(entry, "error", where);
    // A failed article without its own message gets a fixed one, so the error column is never null
    // for status "error".
    if (article.status == "error" && !article.error) {
        article.error = "Could not read the PDF";
    }
    article.title = seedText(entry, "title", where);
    article.publisher = seedText(entry, "publisher", where);
    article.journal = seedText(entry, "journal", where);
    for (const Json& topic : seedArray(entry, "topics", where)) {
        if (!topic.is_string()) {
            seedFail(where, "\"topics\" must be a list of strings");
        }
        article.topics.push_back(topic);
    }
    // The given CSL is taken whole, and the steps below only fill keys it lacks. With csl
    // {"title": "A"} and "title": "B", the CSL keeps "A" while "B" still goes to the title column
    // and the default content title.
    if (const Json* csl = seedObject(entry, "csl", where)) {
        article.csl = *csl;
    }
    Json authors = Json::array();
    for (const Json& author : seedArray(entry, "authors", where)) {
        authors.push_back(seedAuthor(author, where));
    }
    if (!authors.empty() && !article.csl.contains("author")) {
        article.csl["author"] = authors;
    }
    if (auto year = seedInteger(entry, "year", where); year && !article.csl.contains("issued")) {
        // A year of 2021 becomes {"date-parts": [[2021]]}, the CSL date form.
        article.csl["issued"] = Json{{"date-parts", Json::array({Json::array({*year})})}};
    }
    if (article.title && !article.csl.contains("title")) {
        article.csl["title"] = *article.title;
    }
    if (article.journal && !article.csl.contains("container-title")) {
        article.csl["container-title"] = *article.journal;
    }
    if (!article.csl.contains("type")) {
        // The type depends on whether "journal" was given, not on a container-title in the given
        // CSL.
        article.csl["type"] = article.journal ? "article-journal" : "article";
    }
    article.createdAt = seedInteger(entry, "created_at", where).value_or(now);
    if (article.status == "ready") {
        article.convertedAt = seedInteger(entry, "converted_at", where).value_or(now);
    }
    // Each of these must carry an integer "updated_at". The object is stored as its JSON text,
    // without further checks on its other fields.
    for (const char* key : {"progress", "reading_state"}) {
        if (const Json* value = seedObject(entry, key, where)) {
            if (!seedInteger(*value, "updated_at", where)) {
                seedFail(where, std::string("\"") + key + "\" needs \"updated_at\"");
            }
            (std::string_view(key) == "progress" ? article.progress : article.readingState) =
                value->dump();
        }
    }
    // The default content has no blocks and a total_weight of 0. A given "content" replaces it
    // whole, so its title is not filled from the article title.
    Json content = Json{{"title", article.title ? Json(*article.title) : Json(nullptr)},
                        {"total_weight", 0},
                        {"blocks", Json::array()}};
    if (const Json* given = seedObject(entry, "content", where)) {
        content = *given;
    }
    // The replace handler writes invalid UTF-8 as replacement characters instead of throwing.
    article.content = content.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (auto it = entry.find("pdf"); it != entry.end() && !it->is_null()) {
        article.pdf = seedBytes(*it, base, where + " pdf");
    } else {
        // Unique per article, so that the account's duplicate check never joins two of them.
        article.pdf = "%PDF-1.4\n% seeded article " + article.id + "\n%%EOF\n";
    }
    // Cover bytes are read for any status, but coverAt is set only for "ready". In that case
    // convertedAt was set above, so the dereference is valid.
    if (auto it = entry.find("cover"); it != entry.end() && !it->is_null()) {
        article.cover = seedBytes(*it, base, where + " cover");
        if (article.status == "ready") {
            article.coverAt = seedInteger(entry, "cover_at", where).value_or(*article.convertedAt);
        }
    }
    // Every asset name is checked before its bytes are read, because the name later becomes a file
    // name in the article's assets folder.
    if (const Json* assets = seedObject(entry, "assets", where)) {
        for (const auto& [name, file] : assets->items()) {
            if (!seedAssetName(name)) {
                seedFail(where, "\"" + name + "\" is not a bare picture name");
            }
            article.assets[name] = seedBytes(file, base, where + " assets/" + name);
        }
    }
    return article;
}

SeedAnnotation seedReadAnnotation(const Json& entry, const std::string& where) {
    if (!entry.is_object()) {
        seedFail(where, "an annotation is an object");
    }
    SeedAnnotation annotation;
    // A missing kind becomes "" and fails the check below.
    annotation.kind = seedText(entry, "kind", where).value_or("");
    if (annotation.kind != "highlight" && annotation.kind != "excerpt" &&
        annotation.kind != "work" && annotation.kind != "collection") {
        seedFail(where, "\"kind\" must be highlight, excerpt, work or collection");
    }
    annotation.id = seedText(entry, "id", where).value_or("");
    // The id must be 1 to 200 characters long.
    if (annotation.id.empty() || annotation.id.size() > 200) {
        seedFail(where, "\"id\" is required (at most 200 characters)");
    }
    const auto updated = seedInteger(entry, "updated_at", where);
    if (!updated) {
        seedFail(where, "\"updated_at\" is required");
    }
    annotation.updatedAt = *updated;
    // "kind" is removed because it is stored in its own column, and "rev" because seedWriteAccount
    // assigns revisions itself.
    Json data = entry;
    data.erase("kind");
    data.erase("rev");
    annotation.data = data.dump(-1, ' ', false, Json::error_handler_t::replace);
    return annotation;
}

// Parses and validates the whole file before anything is written, so a bad entry anywhere stops
// the load before any account is created.
std::vector<SeedAccount> seedRead(const fs::path& file) {
    const auto text = readFile(file);
    if (!text) {
        throw std::runtime_error("seed: cannot read " + file.string());
    }
    // Parsing without exceptions yields a discarded value on malformed JSON, which is reported
    // together with the non-object case.
    const Json root = Json::parse(*text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        throw std::runtime_error("seed: " + file.string() + " is not a JSON object");
    }
    // A bare file name such as "seed.json" has no parent, so relative paths resolve against the
    // working directory.
    const fs::path base = file.has_parent_path() ? file.parent_path() : fs::path(".");
    // One timestamp for the whole file, so default times are consistent across accounts.
    const int64_t now = nowMs();
    std::vector<SeedAccount> accounts;
    std::set<std::string> emails;
    std::set<std::string> articleIds;
    const Json& list = seedArray(root, "accounts", "the file");
    for (size_t i = 0; i < list.size(); ++i) {
        const Json& entry = list[i];
        std::string where = "account " + std::to_string(i + 1);
        if (!entry.is_object()) {
            seedFail(where, "an account is an object");
        }
        SeedAccount account;
        account.email = trim(seedText(entry, "email", where).value_or(""));
        if (!isValidEmail(account.email)) {
            seedFail(where, "\"email\" is missing or not an e-mail address");
        }
        where += " (" + account.email + ")";
        // Duplicates are compared after normalizeEmail, so two spellings that normalise to one
        // address count as the same e-mail.
        if (!emails.insert(normalizeEmail(account.email)).second) {
            seedFail(where, "the e-mail is used twice");
        }
        // checkName and checkPasswordLength report problems as HttpError, which is turned into a
        // seed failure naming the account.
        try {
            // Without "name", the account is named after its e-mail.
            account.name = checkName(entry.contains("name") ? entry["name"] : Json(account.email));
            account.password = seedText(entry, "password", where);
            if (account.password) {
                checkPasswordLength(*account.password);
            }
        } catch (const HttpError& error) {
            seedFail(where, error.detail());
        }
        account.locale = seedText(entry, "locale", where).value_or("pt");
        if (account.locale != "pt" && account.locale != "en") {
            seedFail(where, "\"locale\" must be \"pt\" or \"en\"");
        }
        // Null is treated like a missing key and keeps the default true.
        if (auto it = entry.find("terms_accepted"); it != entry.end() && !it->is_null()) {
            if (!it->is_boolean()) {
                seedFail(where, "\"terms_accepted\" must be true or false");
            }
            account.termsAccepted = it->get<bool>();
        }
        const Json& articles = seedArray(entry, "articles", where);
        for (size_t j = 0; j < articles.size(); ++j) {
            // Listed first is newest, as the shelf shows them, unless "created_at" says otherwise.
            account.articles.push_back(seedReadArticle(articles[j], base,
                                                       where + " article " + std::to_string(j + 1),
                                                       now - int64_t(j), articleIds));
        }
        const Json& annotations = seedArray(entry, "annotations", where);
        // Keys are checked per account. The same id under two kinds is allowed, but the same kind
        // and id twice fails.
        std::set<std::pair<std::string, std::string>> keys;
        for (size_t j = 0; j < annotations.size(); ++j) {
            const std::string at = where + " annotation " + std::to_string(j + 1);
            account.annotations.push_back(seedReadAnnotation(annotations[j], at));
            if (!keys.insert({account.annotations.back().kind, account.annotations.back().id})
                     .second) {
                seedFail(at, "the same record is given twice");
            }
        }
        accounts.push_back(std::move(account));
    }
    return accounts;
}

// Removes the article folders written before a failure (the transaction undoes the rows).
void seedRemoveFolders(const std::vector<fs::path>& written) {
    // Errors are ignored so that every folder is tried. The caller then rethrows the original
    // exception.
    std::error_code ignored;
    for (const fs::path& dir : written) {
        fs::remove_all(dir, ignored);
    }
}

// Writes the files first and then inserts the row. Any throw is left to the caller, which removes
// the folder and lets the transaction drop the rows.
void seedWriteArticle(ServerContext& ctx, const std::string& accountId,
                      const SeedArticle& article) {
    const fs::path dir = ctx.articleDir(accountId, article.id);
    fs::create_directories(dir / "assets");
    // The PDF is written for every status. Content, assets and cover are written only for "ready",
    // so queued and failed articles have none of them on disk.
    writeFileAtomically(dir / "original.pdf", article.pdf);
    if (article.status == "ready") {
        writeFileAtomically(dir / "content.json", article.content);
        for (const auto& [name, bytes] : article.assets) {
            writeFileAtomically(dir / "assets" / name, bytes);
        }
        if (article.cover) {
            writeFileAtomically(dir / "cover.jpg", *article.cover);
        }
    }
    // ?16 is bound twice, so csl and csl_auto start with the same CSL text. The error_code is
    // "pdf_read_failed" only for status "error".
    ctx.db
        .prepare("INSERT INTO articles (id, account_id, filename, title, status, error, "
                 "error_code, created_at, converted_at, publisher, journal, topics, cover_at, "
                 "progress, reading_state, csl, csl_auto, csl_incomplete, sha256, pdf_bytes) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
                 "?16, ?17, ?18, ?19)")
        .with(article.id, accountId, article.filename, article.title, article.status, article.error,
              article.status == "error" ? std::optional<std::string>("pdf_read_failed")
                                        : std::nullopt,
              article.createdAt, article.convertedAt, article.publisher, article.journal,
              article.topics.dump(), article.coverAt, article.progress, article.readingState,
              article.csl.dump(), cslIsIncomplete(article.csl), sha256Hex(article.pdf),
              int64_t(article.pdf.size()))
        .run();
    // Runs after both the files and the row exist.
    updateStoredBytes(ctx, accountId, article.id);
}

void seedWriteAccount(ServerContext& ctx, const SeedAccount& account) {
    NewAccount created;
    created.email = account.email;
    created.name = account.name;
    // Seeded accounts are created as verified.
    created.verified = true;
    created.locale = account.locale;
    created.acceptedTerms = account.termsAccepted;
    if (account.password) {
        created.passwordHash = seedPasswordHash(*account.password);
    }
    // Each folder is recorded before its article is written, so a folder left half-written by a
    // failure is also removed.
    std::vector<fs::path> written;
    try {
        // The account, its articles and its annotations are written in one transaction, so a
        // failure leaves no partial account in the database.
        Database::Transaction tx(ctx.db);
        const std::string accountId = createAccount(ctx, created);
        for (const SeedArticle& article : account.articles) {
            written.push_back(ctx.articleDir(accountId, article.id));
            seedWriteArticle(ctx, accountId, article);
        }
        // Revisions count from 1 in list order. Three annotations get 1, 2 and 3 and
        // annotations_rev becomes 3; with none it is set to 0.
        int64_t rev = 0;
        for (const SeedAnnotation& annotation : account.annotations) {
            ctx.db
                .prepare("INSERT INTO annotations (account_id, kind, id, rev, updated_at, data) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
                .with(accountId, annotation.kind, annotation.id, ++rev, annotation.updatedAt,
                      annotation.data)
                .run();
        }
        ctx.db.prepare("UPDATE accounts SET annotations_rev = ?1 WHERE id = ?2")
            .with(rev, accountId)
            .run();
        tx.commit();
    } catch (...) {
        seedRemoveFolders(written);
        throw;
    }
}

// POST /dev/articles: {"articles": [...]} as in a seed file (files as base64 only), added to
// the signed-in account; answers the records as GET /articles lists them, in the order given.
void handleDevArticles(ServerContext& ctx, const httplib::Request& req, httplib::Response& res,
                       const AuthContext& auth) {
    // Validation failures from the seed readers are runtime_errors and become 400 answers carrying
    // their message. An empty base path allows base64 files only.
    const Json body = parseJsonObject(req.body);
    std::vector<SeedArticle> articles;
    try {
        const Json& list = seedArray(body, "articles", "the request");
        // ids catches repeats within this request, and the query below catches ids already stored.
        std::set<std::string> ids;
        const int64_t now = nowMs();
        for (size_t i = 0; i < list.size(); ++i) {
            articles.push_back(seedReadArticle(
                list[i], fs::path(), "article " + std::to_string(i + 1), now - int64_t(i), ids));
        }
    } catch (const std::runtime_error& error) {
        fail(400, error.what());
    }
    std::vector<fs::path> written;
    try {
        Database::Transaction tx(ctx.db);
        for (const SeedArticle& article : articles) {
            // The lookup has no account filter, so an id taken by any account answers 409. That
            // failure is raised inside the transaction, which rolls back and removes the folders
            // already written.
            if (ctx.db.prepare("SELECT 1 FROM articles WHERE id = ?1").with(article.id).next()) {
                fail(409, "article_exists");
            }
            written.push_back(ctx.articleDir(auth.accountId, article.id));
            seedWriteArticle(ctx, auth.accountId, article);
        }
        tx.commit();
    } catch (...) {
        seedRemoveFolders(written);
        throw;
    }
    // Builds the JSON array by joining each article's stored record, read back after the commit,
    // in the request's order.
    std::string out = "[";
    for (const SeedArticle& article : articles) {
        if (out.size() > 1) {
            out += ',';
        }
        out += requireArticleJson(ctx, auth.accountId, article.id);
    }
    out += ']';
    sendJsonText(res, 201, std::move(out));
}

} // namespace

// Outside dev mode the route is not registered at all. Inside it, the handler runs only for an
// authenticated account.
void registerSeedRoutes(httplib::Server& server, ServerContext& ctx) {
    if (!ctx.options.dev) {
        return;
    }
    server.Post(
        "/dev/articles",
        authed(ctx, [&ctx](const httplib::Request& req, httplib::Response& res,
                           const AuthContext& auth) { handleDevArticles(ctx, req, res, auth); }));
}

// Each account is written in its own transaction, so a failure in a later account leaves the
// earlier ones committed.
SeedSummary loadSeed(ServerContext& ctx, const fs::path& file) {
    const std::vector<SeedAccount> accounts = seedRead(file);
    SeedSummary summary;
    for (const SeedAccount& account : accounts) {
        // An existing e-mail skips the whole account, including its articles and annotations.
        if (findAccountByEmail(ctx, account.email)) {
            ++summary.skippedAccounts;
            continue;
        }
        try {
            seedWriteAccount(ctx, account);
        } catch (const HttpError& error) {
            seedFail("account " + account.email, error.detail());
        } catch (const DbError& error) {
            seedFail("account " + account.email, error.what());
        }
        // The counts include only accounts actually written, with their articles and annotations.
        ++summary.accounts;
        summary.articles += int(account.articles.size());
        summary.annotations += int(account.annotations.size());
    }
    return summary;
}

} // namespace sorvel::server
