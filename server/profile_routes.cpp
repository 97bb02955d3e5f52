// The signed-in account: profile, language, terms acceptance, avatar and deletion.
#include "accounts.h"
#include "crypto.h"
#include "routes.h"
#include "sessions.h"

#include <filesystem>
#include <system_error>

namespace sorvel::server {

namespace fs = std::filesystem;

namespace {

// Upper bound of 2 MiB on a stored avatar, checked against the image bytes after they have been
// received.
constexpr size_t kMaxAvatarBytes = 2 * 1024 * 1024;

// Reloads the session's account; an account removed after the session was checked gives 401
// instead of a profile.
Account requireAccount(ServerContext& ctx, const AuthContext& auth) {
    auto account = findAccountById(ctx, auth.accountId);
    if (!account) {
        fail(401, "unauthorized");
    }
    return *account;
}

// Both fields are validated before either is written, so an invalid locale rejects the request
// without changing the name. A field absent from the body is left as it is, and the answer is the
// profile read back after the updates.
void handlePatch(ServerContext& ctx, const httplib::Request& req, httplib::Response& res,
                 const AuthContext& auth) {
    const Json body = parseJsonObject(req.body);
    std::optional<std::string> name;
    std::optional<std::string> locale;
    if (auto it = body.find("name"); it != body.end()) {
        name = checkName(*it);
    }
    if (auto it = body.find("locale"); it != body.end()) {
        // Only the exact strings "pt" and "en" pass; a non-string value fails the same way.
        if (!it->is_string() || (*it != "pt" && *it != "en")) {
            fail(422, "invalid_locale");
        }
        locale = it->get<std::string>();
    }
    if (name) {
        ctx.db.prepare("UPDATE accounts SET name = ?1 WHERE id = ?2")
            .with(*name, auth.accountId)
            .run();
    }
    if (locale) {
        ctx.db.prepare("UPDATE accounts SET locale = ?1 WHERE id = ?2")
            .with(*locale, auth.accountId)
            .run();
    }
    sendJson(res, 200, profileJson(ctx, requireAccount(ctx, auth)));
}

void handleTerms(ServerContext& ctx, const httplib::Request& req, httplib::Response& res,
                 const AuthContext& auth) {
    const Json body = parseJsonObject(req.body);
    auto it = body.find("version");
    if (it == body.end() || !it->is_string()) {
        fail(422, "terms_version_required");
    }
    // Only the version in force can be accepted; an older screen must fetch the new terms.
    if (it->get<std::string>() != ctx.settings.termsVersion) {
        fail(409, "terms_version_mismatch");
    }
    // The stored version is the server's own, which here equals the one sent, together with the
    // acceptance time in milliseconds.
    ctx.db
        .prepare("UPDATE accounts SET terms_accepted_version = ?1, terms_accepted_at = ?2 "
                 "WHERE id = ?3")
        .with(ctx.settings.termsVersion, nowMs(), auth.accountId)
        .run();
    sendJson(res, 200, profileJson(ctx, requireAccount(ctx, auth)));
}

// Deleting an account that has a password needs that password in the JSON body; an account without
// a password hash is deleted with no body at all.
void handleDelete(ServerContext& ctx, const httplib::Request& req, httplib::Response& res,
                  const AuthContext& auth) {
    const Account account = requireAccount(ctx, auth);
    Json body = Json::object();
    // An empty or whitespace-only body stands for an empty object instead of failing to parse.
    if (!trim(req.body).empty()) {
        body = parseJsonObject(req.body);
    }
    if (account.passwordHash) {
        const std::string key = normalizeEmail(account.email);
        // The throttle is consulted before the password is checked, keyed by normalized email and
        // client address. A blocked client therefore gets 429, with the wait in both the header
        // and the error code, even when it sends the right password.
        if (const int64_t wait = ctx.throttle.waitSeconds(key, req.remote_addr); wait > 0) {
            res.set_header("Retry-After", std::to_string(wait));
            fail(429, "too_many_attempts:" + std::to_string(wait));
        }
        auto it = body.find("password");
        const std::string password =
            it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
        // A missing, non-string or empty password is recorded as a failed attempt, just like a
        // wrong one.
        if (password.empty() || !verifyPassword(*account.passwordHash, password)) {
            ctx.throttle.recordFailure(key, req.remote_addr);
            fail(403, "invalid_credentials");
        }
    }
    deleteAccount(ctx, account.id);
    res.status = 204;
}

// Recognizes the format from the leading bytes only, whatever the request declares: three bytes
// for JPEG, the fixed eight-byte signature for PNG. Anything shorter or different yields none.
std::optional<std::string> imageType(std::string_view bytes) {
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xD8 &&
        static_cast<unsigned char>(bytes[2]) == 0xFF) {
        return "image/jpeg";
    }
    if (bytes.size() >= 8 && bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) {
        return "image/png";
    }
    return std::nullopt;
}

// Takes the image from the raw body, or from a multipart form's "file" part, else its "avatar"
// part; a form with neither leaves no bytes and ends in 415. Size is checked before format.
void handleAvatarPut(ServerContext& ctx, const httplib::Request& req, httplib::Response& res,
                     const AuthContext& auth) {
    std::string bytes = req.body;
    if (req.is_multipart_form_data()) {
        bytes.clear();
        for (const char* key : {"file", "avatar"}) {
            if (req.has_file(key)) {
                bytes = req.get_file_value(key).content;
                break;
            }
        }
    }
    if (bytes.size() > kMaxAvatarBytes) {
        fail(413, "avatar_too_large");
    }
    const auto type = imageType(bytes);
    if (!type) {
        fail(415, "avatar_invalid_format");
    }
    const fs::path dir = ctx.accountDir(auth.accountId);
    fs::create_directories(dir);
    // The file is written before its type is recorded. The recorded type is what GET serves it as,
    // since the stored file name has no extension.
    writeFileAtomically(dir / "avatar", bytes);
    ctx.db.prepare("UPDATE accounts SET avatar_type = ?1 WHERE id = ?2")
        .with(*type, auth.accountId)
        .run();
    sendJson(res, 200, profileJson(ctx, requireAccount(ctx, auth)));
}

void handleAvatarGet(ServerContext& ctx, httplib::Response& res, const AuthContext& auth) {
    const Account account = requireAccount(ctx, auth);
    // No recorded type, or a file that sendFile cannot send, both give 404.
    if (!account.avatarType ||
        !sendFile(res, ctx.accountDir(auth.accountId) / "avatar", *account.avatarType)) {
        fail(404, "avatar_not_found");
    }
}

// Removing an absent avatar is not an error: the file system error is discarded and the type
// cleared anyway, so repeating the call still gives 204.
void handleAvatarDelete(ServerContext& ctx, httplib::Response& res, const AuthContext& auth) {
    std::error_code ignored;
    fs::remove(ctx.accountDir(auth.accountId) / "avatar", ignored);
    ctx.db.prepare("UPDATE accounts SET avatar_type = NULL WHERE id = ?1")
        .with(auth.accountId)
        .run();
    res.status = 204;
}

} // namespace

// Every route here goes through authed, which supplies the AuthContext; the handlers hold a
// reference to ctx, so it must outlive the server.
void registerProfileRoutes(httplib::Server& server, ServerContext& ctx) {
    server.Get("/me", authed(ctx, [&ctx](const httplib::Request&, httplib::Response& res,
                                         const AuthContext& auth) {
                   sendJson(res, 200, profileJson(ctx, requireAccount(ctx, auth)));
               }));
    server.Patch(
        "/me", authed(ctx, [&ctx](const httplib::Request& req, httplib::Response& res,
                                  const AuthContext& auth) { handlePatch(ctx, req, res, auth); }));
    server.Delete(
        "/me", authed(ctx, [&ctx](const httplib::Request& req, httplib::Response& res,
                                  const AuthContext& auth) { handleDelete(ctx, req, res, auth); }));
    server.Post("/me/terms",
                authed(ctx, [&ctx](const httplib::Request& req, httplib::Response& res,
                                   const AuthContext& auth) { handleTerms(ctx, req, res, auth); }));
    server.Get("/me/avatar",
               authed(ctx, [&ctx](const httplib::Request&, httplib::Response& res,
                                  const AuthContext& auth) { handleAvatarGet(ctx, res, auth); }));
    server.Put("/me/avatar", authed(ctx, [&ctx](const httplib::Request& req, httplib::Response& res,
                                                const AuthContext& auth) {
                   handleAvatarPut(ctx, req, res, auth);
               }));
    server.Delete("/me/avatar", authed(ctx, [&ctx](const httplib::Request&, httplib::Response& res,
                                                   const AuthContext& auth) {
                      handleAvatarDelete(ctx, res, auth);
                  }));
}

} // namespace sorvel::server
