/*
 * Issues, rotates, checks and revokes sign-in sessions kept in the database. A session row owns
 * bearer tokens stored only as SHA-256 digests, with a kind that tells access and refresh tokens
 * apart. createSession and refreshSession both hand out a fresh pair through issue inside their
 * own transaction, so a session row and its tokens are written together or not at all.
 * authenticate, and the authed wrappers built on it, accept an access token only while its session
 * row exists. pruneExpired is the periodic cleanup.
 */
#include "sessions.h"

#include "crypto.h"

namespace sorvel::server {

namespace {

// Values of the tokens.kind column; an access token never passes as a refresh token, nor the
// reverse.
constexpr int kAccess = 0;
constexpr int kRefresh = 1;

// Runs inside the caller's transaction. Expiry is stored in milliseconds: a TTL of 900 seconds
// gives now + 900000.
IssuedTokens issue(ServerContext& ctx, const std::string& sessionId) {
    IssuedTokens tokens;
    tokens.accessToken = randomToken(32);
    tokens.refreshToken = randomToken(32);
    tokens.expiresIn = ctx.settings.accessTokenTtlSeconds;
    const int64_t now = nowMs();
    auto insert = ctx.db.prepare(
        "INSERT INTO tokens (hash, session_id, kind, expires_at) VALUES (?1, ?2, ?3, ?4)");
    insert.bindBlob(1, sha256Raw(tokens.accessToken))
        .bind(2, sessionId)
        .bind(3, kAccess)
        .bind(4, now + ctx.settings.accessTokenTtlSeconds * 1000);
    insert.run();
    auto insertRefresh = ctx.db.prepare(
        "INSERT INTO tokens (hash, session_id, kind, expires_at) VALUES (?1, ?2, ?3, ?4)");
    insertRefresh.bindBlob(1, sha256Raw(tokens.refreshToken))
        .bind(2, sessionId)
        .bind(3, kRefresh)
        .bind(4, now + ctx.settings.refreshTokenTtlSeconds * 1000);
    insertRefresh.run();
    return tokens;
}

} // namespace

Json IssuedTokens::toJson() const {
    Json json = Json::object();
    json["access_token"] = accessToken;
    json["refresh_token"] = refreshToken;
    json["token_type"] = "bearer";
    json["expires_in"] = expiresIn;
    return json;
}

IssuedTokens createSession(ServerContext& ctx, const std::string& accountId) {
    Database::Transaction tx(ctx.db);
    const std::string sessionId = newId();
    ctx.db.prepare("INSERT INTO sessions (id, account_id, created_at) VALUES (?1, ?2, ?3)")
        .with(sessionId, accountId, nowMs())
        .run();
    IssuedTokens tokens = issue(ctx, sessionId);
    tx.commit();
    return tokens;
}

// The old access token is not touched here and keeps working until it expires.
IssuedTokens refreshSession(ServerContext& ctx, const std::string& refreshToken) {
    const int64_t now = nowMs();
    Database::Transaction tx(ctx.db);
    auto find = ctx.db.prepare(
        "SELECT session_id, expires_at, used_at FROM tokens WHERE hash = ?1 AND kind = ?2");
    find.bindBlob(1, sha256Raw(refreshToken)).bind(2, kRefresh);
    if (!find.next()) {
        fail(401, "invalid_token");
    }
    const std::string sessionId = find.text(0);
    const bool expired = find.integer(1) <= now;
    // A used refresh token stays in the table, marked, until it expires, so replaying it fails
    // here instead of looking unknown.
    const bool used = !find.isNull(2);
    if (expired || used) {
        fail(401, "invalid_token");
    }
    auto markUsed = ctx.db.prepare("UPDATE tokens SET used_at = ?1 WHERE hash = ?2");
    markUsed.bind(1, now).bindBlob(2, sha256Raw(refreshToken));
    markUsed.run();
    // Only this session's already expired rows go, so the table does not grow with each rotation;
    // the used token just marked survives while it is unexpired.
    ctx.db.prepare("DELETE FROM tokens WHERE session_id = ?1 AND expires_at <= ?2")
        .with(sessionId, now)
        .run();
    IssuedTokens tokens = issue(ctx, sessionId);
    tx.commit();
    return tokens;
}

// Once the session row is gone, authenticate's JOIN no longer matches that session's tokens,
// whatever happens to their rows.
void revokeSession(ServerContext& ctx, const std::string& sessionId) {
    ctx.db.prepare("DELETE FROM sessions WHERE id = ?1").with(sessionId).run();
}

void revokeAllSessions(ServerContext& ctx, const std::string& accountId) {
    ctx.db.prepare("DELETE FROM sessions WHERE account_id = ?1").with(accountId).run();
}

// Returns nullopt both without a bearer token and for an unknown, expired or revoked one.
std::optional<AuthContext> authenticate(ServerContext& ctx, const httplib::Request& req) {
    const auto token = bearerToken(req);
    if (!token) {
        return std::nullopt;
    }
    auto find = ctx.db.prepare("SELECT s.account_id, s.id FROM tokens t "
                               "JOIN sessions s ON s.id = t.session_id "
                               "WHERE t.hash = ?1 AND t.kind = ?2 AND t.expires_at > ?3");
    find.bindBlob(1, sha256Raw(*token)).bind(2, kAccess).bind(3, nowMs());
    if (!find.next()) {
        return std::nullopt;
    }
    return AuthContext{find.text(0), find.text(1)};
}

// Expired tokens go first, so a session whose tokens have all just expired is dropped by the next
// statement in the same pass.
void pruneExpired(ServerContext& ctx) {
    const int64_t now = nowMs();
    Database::Transaction tx(ctx.db);
    ctx.db.prepare("DELETE FROM tokens WHERE expires_at <= ?1").with(now).run();
    ctx.db
        .prepare("DELETE FROM sessions WHERE NOT EXISTS "
                 "(SELECT 1 FROM tokens WHERE tokens.session_id = sessions.id)")
        .run();
    ctx.db.prepare("DELETE FROM one_time_tokens WHERE expires_at <= ?1 OR used_at IS NOT NULL")
        .with(now)
        .run();
    tx.commit();
}

// Authentication runs before the wrapped handler on every request; ctx is captured by reference
// and must outlive the server.
Handler authed(ServerContext& ctx, AuthedHandler handler) {
    return guarded(
        [&ctx, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
            const auto auth = authenticate(ctx, req);
            if (!auth) {
                fail(401, "unauthorized");
            }
            handler(req, res, *auth);
        });
}

httplib::Server::HandlerWithContentReader authed(ServerContext& ctx, AuthedReaderHandler handler) {
    return guarded([&ctx, handler = std::move(handler)](const httplib::Request& req,
                                                        httplib::Response& res,
                                                        const httplib::ContentReader& reader) {
        const auto auth = authenticate(ctx, req);
        if (!auth) {
            fail(401, "unauthorized");
        }
        handler(req, res, *auth, reader);
    });
}

} // namespace sorvel::server
