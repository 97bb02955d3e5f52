// Sign-in through an identity provider with PKCE (S256). With --dev the server itself plays the
// provider for "google", "apple" and "orcid": the browser shows a small approval page, and the
// outcome reaches the app through the sorvel:// callback or the result poll.
#include "oauth.h"

#include "accounts.h"
#include "crypto.h"
#include "routes.h"
#include "sessions.h"

namespace sorvel::server {

namespace {

// Fifteen minutes (900,000 ms): how long a sign-in request may wait before byPage and byState stop
// finding it and prune deletes it.
constexpr int64_t kLifetimeMs = 15 * 60 * 1000;
// Ten minutes (600,000 ms) that the exchange allows on top of kLifetimeMs, so a code is accepted
// until 25 minutes (1,500,000 ms) after the request was created.
constexpr int64_t kCodeLifetimeMs = 10 * 60 * 1000;
// Upper bound on rows in oauth_requests, checked by start after pruning, so unapproved requests
// cannot grow the table without limit.
constexpr size_t kMaxWaiting = 10000;
// The only redirect target authorize accepts, and the base of the Location sent after a decision.
const char* const kRedirectUri = "sorvel://oauth/callback";

// Only these three ids are served; any other value captured by the route is rejected by
// requireDevProvider.
bool isProvider(const std::string& id) {
    return id == "google" || id == "apple" || id == "orcid";
}

// Anything not "google" or "apple" falls through to "ORCID", so callers must pass an id that
// isProvider has accepted.
std::string providerLabel(const std::string& id) {
    if (id == "google") {
        return "Google";
    }
    if (id == "apple") {
        return "Apple";
    }
    return "ORCID";
}

// Checks the length bounds and that every character is an RFC 3986 unreserved character (letters,
// digits, "-", ".", "_", "~"), the alphabet PKCE uses for verifiers and challenges.
bool isUnreserved(std::string_view text, size_t minLength, size_t maxLength) {
    if (text.size() < minLength || text.size() > maxLength) {
        return false;
    }
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Authorize and exchange are always routed, so outside --dev, or for an unknown provider, this
// check answers 400 oauth_not_configured.
void requireDevProvider(ServerContext& ctx, const std::string& provider) {
    if (!ctx.options.dev || !isProvider(provider)) {
        fail(400, "oauth_not_configured");
    }
}

void handleAuthorize(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
    // The provider comes from the "([a-z]+)" route capture.
    const std::string provider = req.matches[1];
    requireDevProvider(ctx, provider);
    DevOAuth::Request request;
    request.provider = provider;
    request.state = req.get_param_value("state");
    request.challenge = req.get_param_value("code_challenge");
    request.redirectUri = req.get_param_value("redirect_uri");
    const std::string method = req.get_param_value("code_challenge_method");
    // A base64url SHA-256 challenge is exactly 43 characters (32 bytes unpadded). A missing method
    // is accepted as well as "S256", since the exchange always checks the verifier by hashing it.
    if (request.redirectUri != kRedirectUri || !isUnreserved(request.state, 8, 200) ||
        !isUnreserved(request.challenge, 43, 43) || (!method.empty() && method != "S256")) {
        fail(400, "oauth_invalid");
    }
    // The page id, not the state, is what the browser sees, so the approval page never exposes the
    // state that the app polls with.
    request.pageId = randomToken(24);
    request.createdAtMs = nowMs();
    // Copied before the request is moved into start, because the reply still needs it.
    const std::string pageId = request.pageId;
    if (!ctx.devOAuth->start(std::move(request))) {
        fail(400, "oauth_invalid");
    }
    sendJson(res, 200, Json{{"url", ctx.publicUrl + "/oauth-dev/approve?request=" + pageId}});
}

void handleApprovePage(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
    const auto request = ctx.devOAuth->byPage(req.get_param_value("request"));
    // byPage drops requests older than kLifetimeMs, and a request already approved or denied
    // cannot be shown again.
    if (!request || request->status != DevOAuth::Request::Status::pending) {
        sendHtml(res, 404, "Sorvel",
                 "<h1>Pedido expirado</h1><p>Volte ao Sorvel e tente de novo.</p>"
                 "<h1>Request expired</h1><p>Go back to Sorvel and try again.</p>");
        return;
    }
    const std::string label = htmlEscape(providerLabel(request->provider));
    const std::string suggested = request->provider + ".user@sorvel.local";
    sendHtml(res, 200, "Sorvel — " + providerLabel(request->provider),
             "<h1>" + label +
                 " (desenvolvimento / development)</h1>"
                 "<p>Este servidor está em modo de desenvolvimento e faz o papel do provedor. "
                 "Escolha a identidade com que o Sorvel vai entrar.</p>"
                 "<p>This server runs in development mode and stands in for the provider. Choose "
                 "the identity Sorvel signs in with.</p>"
                 "<form method=\"post\" action=\"/oauth-dev/approve\">"
                 "<input type=\"hidden\" name=\"request\" value=\"" +
                 htmlEscape(request->pageId) +
                 "\"><label>E-mail <input name=\"email\" type=\"email\" required value=\"" +
                 htmlEscape(suggested) +
                 "\"></label><label>Nome / Name <input name=\"name\" required value=\"" + label +
                 " User\"></label><p><button name=\"decision\" value=\"approve\">Permitir / "
                 "Allow</button> <button name=\"decision\" value=\"deny\">Recusar / "
                 "Deny</button></p></form>");
}

void handleApproveDecision(ServerContext& ctx, const httplib::Request& req,
                           httplib::Response& res) {
    const std::string pageId = req.get_param_value("request");
    // Any decision value other than "approve", including a missing one, counts as a denial.
    const bool approve = req.get_param_value("decision") == "approve";
    const std::string email = trim(req.get_param_value("email"));
    const std::string name = trim(sanitizeUtf8(req.get_param_value("name")));
    const auto request = ctx.devOAuth->byPage(pageId);
    if (!request || request->status != DevOAuth::Request::Status::pending) {
        sendHtml(res, 404, "Sorvel", "<h1>Pedido expirado / Request expired</h1>");
        return;
    }
    // The e-mail and name are checked only on approval; a denial needs neither. The name limit
    // counts UTF-8 characters, not bytes.
    if (approve && (!isValidEmail(email) || name.empty() || utf8Length(name) > 200)) {
        sendHtml(res, 422, "Sorvel",
                 "<h1>E-mail ou nome inválido / Invalid e-mail or name</h1>"
                 "<p><a href=\"/oauth-dev/approve?request=" +
                     htmlEscape(percentEncode(pageId)) + "\">Voltar / Back</a></p>");
        return;
    }
    // Returns no code both for a denial and when the row stopped being pending after it was read
    // above, and either case sends error=access_denied.
    const auto code = ctx.devOAuth->decide(pageId, approve, email, name);
    std::string target = std::string(kRedirectUri) + "?";
    if (code) {
        target += "code=" + percentEncode(*code);
    } else {
        target += "error=access_denied";
    }
    // The state is echoed back so the app can match the callback to the sign-in it started.
    target += "&state=" + percentEncode(request->state);
    // The 303 carries a Location header that opens the app, and a body whose link does the same if
    // the browser does not follow it.
    sendHtml(res, 303, "Sorvel",
             "<h1>Pronto / Done</h1><p>Volte ao Sorvel. / Go back to Sorvel.</p>"
             "<p><a href=\"" +
                 htmlEscape(target) + "\">Abrir o Sorvel / Open Sorvel</a></p>");
    res.set_header("Location", target);
}

void handleResult(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
    const auto request = ctx.devOAuth->byState(req.get_param_value("state"));
    if (!request) {
        fail(404, "oauth_unknown_state");
    }
    switch (request->status) {
    case DevOAuth::Request::Status::pending:
        // 202 tells the poller to ask again; the two final outcomes both answer 200, with exactly
        // one of code and error set.
        sendJson(res, 202, Json{{"status", "pending"}});
        return;
    case DevOAuth::Request::Status::approved: {
        Json answer = Json::object();
        answer["code"] = request->code;
        answer["error"] = nullptr;
        sendJson(res, 200, answer);
        return;
    }
    case DevOAuth::Request::Status::denied: {
        Json answer = Json::object();
        answer["code"] = nullptr;
        answer["error"] = "oauth_denied";
        sendJson(res, 200, answer);
        return;
    }
    }
}

std::string signInIdentity(ServerContext& ctx, const std::string& provider,
                           const std::string& email, const std::string& name) {
    // The subject is the normalized e-mail, so differently written forms of one address map to one
    // identity.
    const std::string subject = normalizeEmail(email);
    auto linked = ctx.db.prepare(
        "SELECT account_id FROM oauth_identities WHERE provider = ?1 AND subject = ?2");
    linked.with(provider, subject);
    // An identity that is already linked signs straight into its account, whatever the e-mail now
    // maps to.
    if (linked.next()) {
        return linked.text(0);
    }
    std::string accountId;
    // With no linked identity, an account whose e-mail matches is linked to this provider
    // identity.
    if (const auto existing = findAccountByEmail(ctx, email)) {
        // Taking over a password account from a provider would let whoever controls that
        // provider identity into someone else's library.
        if (existing->passwordHash) {
            fail(409, "oauth_email_conflict");
        }
        accountId = existing->id;
    } else {
        // A new account counts as verified because the provider vouched for the e-mail.
        NewAccount account;
        account.email = email;
        account.name = name;
        account.verified = true;
        accountId = createAccount(ctx, account);
    }
    // ON CONFLICT DO NOTHING leaves an existing link for the same provider and subject untouched
    // rather than failing.
    ctx.db
        .prepare("INSERT INTO oauth_identities (provider, subject, account_id) "
                 "VALUES (?1, ?2, ?3) ON CONFLICT DO NOTHING")
        .with(provider, subject, accountId)
        .run();
    return accountId;
}

void handleExchange(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
    const std::string provider = req.matches[1];
    requireDevProvider(ctx, provider);
    const Json body = parseJsonObject(req.body);
    auto text = [&body](const char* key) {
        auto it = body.find(key);
        // Missing keys or non-string values become empty strings, which the checks below reject.
        return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string code = text("code");
    const std::string verifier = text("code_verifier");
    const std::string state = text("state");
    const std::string redirectUri = text("redirect_uri");
    if (code.empty() || state.empty()) {
        fail(400, "oauth_invalid");
    }
    // spend succeeds only once per approved code, so a replayed or concurrent exchange gets
    // nothing.
    const auto request = ctx.devOAuth->spend(state, code);
    // Unlike byPage and byState, spend does not filter by age, so the age check here gives the
    // code its longer limit. The verifier must hash to the challenge stored at authorize; this is
    // the PKCE proof.
    if (!request || request->provider != provider || request->redirectUri != redirectUri ||
        nowMs() - request->createdAtMs > kCodeLifetimeMs + kLifetimeMs ||
        !isUnreserved(verifier, 43, 128) ||
        !constantTimeEquals(base64Url(sha256Raw(verifier)), request->challenge)) {
        fail(400, "oauth_invalid");
    }
    // The identity lookup, any account creation and the link insert commit together, or not at all
    // if signInIdentity fails.
    Database::Transaction tx(ctx.db);
    const std::string accountId = signInIdentity(ctx, provider, request->email, request->name);
    tx.commit();
    sendJson(res, 200, createSession(ctx, accountId).toJson());
}

} // namespace

DevOAuth::DevOAuth(Database& db) : m_db(db) {}

namespace {

// Column order here matches the indices read in readOAuthRequest.
const char* const kOAuthRequestColumns =
    "state, provider, challenge, redirect_uri, page_id, created_at, status, email, name, "
    "code_spent, code";

DevOAuth::Request readOAuthRequest(const Statement& row) {
    DevOAuth::Request request;
    request.state = row.text(0);
    request.provider = row.text(1);
    request.challenge = row.text(2);
    request.redirectUri = row.text(3);
    request.pageId = row.text(4);
    request.createdAtMs = row.integer(5);
    const std::string status = row.text(6);
    // Any stored status other than "approved" or "denied" is read as pending.
    request.status = status == "approved" ? DevOAuth::Request::Status::approved
                     : status == "denied" ? DevOAuth::Request::Status::denied
                                          : DevOAuth::Request::Status::pending;
    request.email = row.text(7);
    request.name = row.text(8);
    request.codeSpent = row.integer(9) != 0;
    request.code = row.text(10);
    return request;
}

} // namespace

bool DevOAuth::start(Request request) {
    Database::Transaction tx(m_db);
    // Expired requests are removed before counting, so only requests still within kLifetimeMs
    // count toward kMaxWaiting.
    prune(request.createdAtMs);
    auto waiting = m_db.prepare("SELECT COUNT(*) FROM oauth_requests");
    if (waiting.next() && size_t(waiting.integer(0)) >= kMaxWaiting) {
        return false;
    }
    m_db.prepare("INSERT INTO oauth_requests (state, provider, challenge, redirect_uri, page_id, "
                 "created_at, status, email, name, code_spent) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'pending', '', '', 0) ON CONFLICT DO NOTHING")
        .with(request.state, request.provider, request.challenge, request.redirectUri,
              request.pageId, request.createdAtMs)
        .run();
    // Zero changes means the insert hit a conflict and inserted nothing; the method returns false
    // before commit.
    if (m_db.changes() == 0) {
        return false;
    }
    tx.commit();
    return true;
}

std::optional<DevOAuth::Request> DevOAuth::byPage(const std::string& pageId) {
    auto find = m_db.prepare(std::string("SELECT ") + kOAuthRequestColumns +
                             " FROM oauth_requests WHERE page_id = ?1 AND created_at >= ?2");
    // Rows older than kLifetimeMs are not found even if prune has not yet deleted them.
    find.with(pageId, nowMs() - kLifetimeMs);
    if (!find.next()) {
        return std::nullopt;
    }
    return readOAuthRequest(find);
}

std::optional<DevOAuth::Request> DevOAuth::byState(const std::string& state) {
    auto find = m_db.prepare(std::string("SELECT ") + kOAuthRequestColumns +
                             " FROM oauth_requests WHERE state = ?1 AND created_at >= ?2");
    find.with(state, nowMs() - kLifetimeMs);
    if (!find.next()) {
        return std::nullopt;
    }
    return readOAuthRequest(find);
}

std::optional<std::string> DevOAuth::decide(const std::string& pageId, bool approve,
                                            const std::string& email, const std::string& name) {
    // A denial only affects a pending request, and its outcome is not checked: the caller gets no
    // code either way.
    if (!approve) {
        m_db.prepare("UPDATE oauth_requests SET status = 'denied' WHERE page_id = ?1 AND "
                     "status = 'pending'")
            .with(pageId)
            .run();
        return std::nullopt;
    }
    // The code is drawn before the update and returned only if the update actually changed a
    // pending row.
    const std::string code = randomToken(32);
    m_db.prepare("UPDATE oauth_requests SET status = 'approved', code = ?1, email = ?2, "
                 "name = ?3 WHERE page_id = ?4 AND status = 'pending'")
        .with(code, email, name, pageId)
        .run();
    // Zero changes means the request was no longer pending, for example because another process
    // decided it first.
    if (m_db.changes() == 0) {
        return std::nullopt;
    }
    return code;
}

std::optional<DevOAuth::Request> DevOAuth::spend(const std::string& state,
                                                 const std::string& code) {
    auto find = m_db.prepare(std::string("SELECT ") + kOAuthRequestColumns +
                             " FROM oauth_requests WHERE state = ?1");
    find.with(state);
    if (!find.next()) {
        return std::nullopt;
    }
    Request request = readOAuthRequest(find);
    // The code is compared in constant time. A wrong code, an unapproved request or an already
    // spent code returns nothing and leaves the row unchanged.
    if (request.status != Request::Status::approved || request.codeSpent ||
        !constantTimeEquals(request.code, code)) {
        return std::nullopt;
    }
    // Of two processes spending the same code at once, one wins.
    m_db.prepare("UPDATE oauth_requests SET code_spent = 1 WHERE state = ?1 AND code_spent = 0")
        .with(state)
        .run();
    // The update only matches while code_spent is still 0, so when two attempts race, only the
    // first to write gets a change.
    if (m_db.changes() == 0) {
        return std::nullopt;
    }
    // The returned request is the row as read before code_spent was set.
    return request;
}

void DevOAuth::prune(int64_t now) {
    // Deletes every request created more than kLifetimeMs before the given time; it runs only from
    // start.
    m_db.prepare("DELETE FROM oauth_requests WHERE created_at < ?1").with(now - kLifetimeMs).run();
}

void registerOAuthRoutes(httplib::Server& server, ServerContext& ctx) {
    // Reports each provider as available exactly when the server runs with --dev.
    server.Get("/auth/providers", guarded([&ctx](const httplib::Request&, httplib::Response& res) {
                   const bool on = ctx.options.dev;
                   sendJson(res, 200, Json{{"google", on}, {"apple", on}, {"orcid", on}});
               }));
    server.Get("/auth/oauth/result",
               guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                   handleResult(ctx, req, res);
               }));
    server.Get("/auth/oauth/([a-z]+)/authorize",
               guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                   handleAuthorize(ctx, req, res);
               }));
    server.Post("/auth/oauth/([a-z]+)",
                guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                    handleExchange(ctx, req, res);
                }));
    // The approval page and its form post exist only in development mode.
    if (ctx.options.dev) {
        server.Get("/oauth-dev/approve",
                   guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                       handleApprovePage(ctx, req, res);
                   }));
        server.Post("/oauth-dev/approve",
                    guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                        handleApproveDecision(ctx, req, res);
                    }));
    }
}

} // namespace sorvel::server
