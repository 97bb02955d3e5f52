// Accounts with e-mail and password: sign-up, e-mail confirmation, sign-in, session renewal,
// sign-out and password reset.
#include "accounts.h"
#include "crypto.h"
#include "routes.h"
#include "sessions.h"

namespace sorvel::server {

namespace {

// 48 hours is 172800 seconds, which matches what the verification mail promises; a reset link
// lasts one hour.
constexpr int64_t kVerifyValidSeconds = 48 * 3600;
constexpr int64_t kResetValidSeconds = 3600;

// A text field; absent or null reads as empty, any other type is refused as "invalid_<key>".
std::string stringField(const Json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) {
        return {};
    }
    // A number, an array or any other non-string value is refused with 422 rather than converted,
    // so "email": 5 gives "invalid_email".
    if (!it->is_string()) {
        fail(422, std::string("invalid_") + key);
    }
    return it->get<std::string>();
}

// A "verify" token goes into a link under publicUrl, percent-encoded. The English text is used
// only for locale "en"; every other locale gets Portuguese.
void sendVerificationMail(ServerContext& ctx, const std::string& accountId,
                          const std::string& email, const std::string& locale) {
    const std::string token = createOneTimeToken(ctx, accountId, "verify", kVerifyValidSeconds);
    const std::string link = ctx.publicUrl + "/auth/verify?token=" + percentEncode(token);
    if (locale == "en") {
        sendMail(ctx, email, "Confirm your e-mail for Sorvel",
                 "Open this link to confirm your e-mail address and start using Sorvel:\r\n\r\n" +
                     link + "\r\n\r\nThe link is valid for 48 hours.\r\n");
    } else {
        sendMail(ctx, email, "Confirme seu e-mail no Sorvel",
                 "Abra este link para confirmar seu e-mail e começar a usar o Sorvel:\r\n\r\n" +
                     link + "\r\n\r\nO link vale por 48 horas.\r\n");
    }
}

void sendResetMail(ServerContext& ctx, const Account& account) {
    const std::string token = createOneTimeToken(ctx, account.id, "reset", kResetValidSeconds);
    // The link uses a custom URL scheme so that it opens the installed app rather than this
    // server. The raw token is also written out for pasting by hand, so the reset endpoint trims
    // what it receives.
    const std::string link = "sorvel://auth/reset?token=" + percentEncode(token);
    if (account.locale == "en") {
        sendMail(ctx, account.email, "Reset your Sorvel password",
                 "Open this link on the computer where Sorvel is installed to choose a new "
                 "password:\r\n\r\n" +
                     link + "\r\n\r\nOr paste this code in the app:\r\n\r\n" + token +
                     "\r\n\r\nThe link is valid for one hour and works once. If you did not ask "
                     "for it, ignore this message.\r\n");
    } else {
        sendMail(ctx, account.email, "Redefina sua senha do Sorvel",
                 "Abra este link no computador onde o Sorvel está instalado para escolher uma "
                 "nova senha:\r\n\r\n" +
                     link + "\r\n\r\nOu cole este código no aplicativo:\r\n\r\n" + token +
                     "\r\n\r\nO link vale por uma hora e funciona uma vez. Se você não pediu, "
                     "ignore esta mensagem.\r\n");
    }
}

// The checks run in this order: e-mail, name, password, locale, terms. A duplicate address is
// caught only after all of them, so a malformed body is refused with 422 before 409 "email_taken"
// can show whether the address exists. Locale defaults to "pt" and accepts only "pt" or "en".
void handleRegister(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
    const Json body = parseJsonObject(req.body);
    const std::string email = trim(stringField(body, "email"));
    if (!isValidEmail(email)) {
        fail(422, "invalid_email");
    }
    const std::string name = checkName(body.contains("name") ? body["name"] : Json());
    const std::string password = stringField(body, "password");
    checkPasswordLength(password);
    std::string locale = "pt";
    if (auto it = body.find("locale"); it != body.end() && !it->is_null()) {
        if (!it->is_string() || (*it != "pt" && *it != "en")) {
            fail(422, "invalid_locale");
        }
        locale = it->get<std::string>();
    }
    bool acceptedTerms = false;
    if (auto it = body.find("accepted_terms"); it != body.end() && !it->is_null()) {
        if (!it->is_boolean()) {
            fail(422, "invalid_accepted_terms");
        }
        acceptedTerms = it->get<bool>();
    }
    if (findAccountByEmail(ctx, email)) {
        fail(409, "email_taken");
    }
    NewAccount account;
    account.email = email;
    account.name = name;
    account.passwordHash = hashPassword(password);
    // In dev mode accounts start verified and no mail goes out; otherwise the answer's
    // "verification_required" tells the client to wait for the mail.
    account.verified = ctx.options.dev;
    account.locale = locale;
    account.acceptedTerms = acceptedTerms;
    const std::string id = createAccount(ctx, account);
    if (!account.verified) {
        sendVerificationMail(ctx, id, email, locale);
    }
    Json answer = Json::object();
    answer["id"] = id;
    answer["email"] = email;
    answer["email_verified"] = account.verified;
    answer["verification_required"] = !account.verified;
    sendJson(res, 201, answer);
}

// A browser opens this link from the mail, so both outcomes are HTML pages in both languages
// rather than JSON. A token that yields no account id gets the same "expired or already used"
// page, whatever the reason.
void handleVerify(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
    const std::string token = req.get_param_value("token");
    const auto accountId = spendOneTimeToken(ctx, token, "verify");
    if (!accountId) {
        sendHtml(res, 400, "Sorvel",
                 "<h1>Link inválido</h1><p>Este link expirou ou já foi usado.</p>"
                 "<h1>Invalid link</h1><p>This link expired or was already used.</p>");
        return;
    }
    ctx.db.prepare("UPDATE accounts SET email_verified = 1 WHERE id = ?1").with(*accountId).run();
    sendHtml(res, 200, "Sorvel",
             "<h1>E-mail confirmado</h1><p>Você já pode entrar no Sorvel.</p>"
             "<h1>E-mail confirmed</h1><p>You can now sign in to Sorvel.</p>");
}

void handleLogin(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
    const Json body = parseJsonObject(req.body);
    // Sign-in normalises the address with normalizeEmail, while registration and reset requests
    // only trim it, so matching rests on findAccountByEmail.
    const std::string email = normalizeEmail(stringField(body, "email"));
    const std::string password = stringField(body, "password");
    const std::string& address = req.remote_addr;
    // The throttle is asked before any lookup, by address and e-mail together. The wait is sent
    // twice: in Retry-After and in the error code, as in "too_many_attempts:30".
    if (const int64_t wait = ctx.throttle.waitSeconds(email, address); wait > 0) {
        res.set_header("Retry-After", std::to_string(wait));
        fail(429, "too_many_attempts:" + std::to_string(wait));
    }
    const auto account = email.empty() ? std::nullopt : findAccountByEmail(ctx, email);
    // An unknown or empty address still goes through spendPasswordCheck and is recorded as a
    // failure, and it gets the same 401 as a wrong password.
    if (!account) {
        spendPasswordCheck(password);
        ctx.throttle.recordFailure(email, address);
        fail(401, "invalid_credentials");
    }
    // An account without a password hash cannot sign in here. This 403 is not counted as a failure
    // by the throttle.
    if (!account->passwordHash) {
        fail(403, "oauth_only_account");
    }
    // Empty passwords and those over 1024 bytes are refused without calling verifyPassword, and
    // both count as failures.
    if (password.empty() || password.size() > 1024 ||
        !verifyPassword(*account->passwordHash, password)) {
        ctx.throttle.recordFailure(email, address);
        fail(401, "invalid_credentials");
    }
    // Success is recorded before the verification check. The right password therefore clears the
    // throttle even when the account still gets 403 "email_not_verified".
    ctx.throttle.recordSuccess(email, address);
    if (!account->emailVerified) {
        fail(403, "email_not_verified");
    }
    sendJson(res, 200, createSession(ctx, account->id).toJson());
}

void handleRefresh(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
    const Json body = parseJsonObject(req.body);
    const std::string token = stringField(body, "refresh_token");
    // A missing, null or empty refresh_token all end here; refreshSession decides whether a
    // non-empty token is usable.
    if (token.empty()) {
        fail(400, "token_required");
    }
    sendJson(res, 200, refreshSession(ctx, token).toJson());
}

void handleForgot(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
    const Json body = parseJsonObject(req.body);
    // The address is trimmed and checked like at registration; a malformed one gets 422, not the
    // uniform answer below.
    const std::string email = trim(stringField(body, "email"));
    if (!isValidEmail(email)) {
        fail(422, "invalid_email");
    }
    // The answer is the same whether or not the address has an account.
    if (const auto account = findAccountByEmail(ctx, email)) {
        sendResetMail(ctx, *account);
    }
    sendJson(res, 200, Json{{"ok", true}});
}

// Hashing runs before the transaction opens. The token is spent inside it, together with the new
// hash, the voiding of other reset tokens and the session revocation, and nothing is committed
// until all of them have run.
void handleReset(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
    const Json body = parseJsonObject(req.body);
    const std::string token = trim(stringField(body, "token"));
    const std::string password = stringField(body, "password");
    if (token.empty() || password.empty()) {
        fail(400, "token_and_password_required");
    }
    checkPasswordLength(password);
    const std::string hash = hashPassword(password);
    Database::Transaction tx(ctx.db);
    const auto accountId = spendOneTimeToken(ctx, token, "reset");
    if (!accountId) {
        fail(400, "invalid_token");
    }
    // Following the link proves the mailbox; every other session ends with the old password.
    ctx.db.prepare("UPDATE accounts SET password_hash = ?1, email_verified = 1 WHERE id = ?2")
        .with(hash, *accountId)
        .run();
    // Every other unused reset token of the account is marked used, so the links of earlier reset
    // mails stop working too.
    ctx.db
        .prepare("UPDATE one_time_tokens SET used_at = ?1 WHERE account_id = ?2 AND "
                 "purpose = 'reset' AND used_at IS NULL")
        .with(nowMs(), *accountId)
        .run();
    revokeAllSessions(ctx, *accountId);
    tx.commit();
    sendJson(res, 200, Json{{"ok", true}});
}

} // namespace

// ctx is captured by reference, so it must outlive the server. Only logout goes through authed,
// which supplies the AuthContext; the other routes are public and use guarded.
void registerAuthRoutes(httplib::Server& server, ServerContext& ctx) {
    server.Post("/auth/register",
                guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                    handleRegister(ctx, req, res);
                }));
    server.Get("/auth/verify", guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                   handleVerify(ctx, req, res);
               }));
    server.Post("/auth/login", guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                    handleLogin(ctx, req, res);
                }));
    server.Post("/auth/refresh",
                guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                    handleRefresh(ctx, req, res);
                }));
    server.Post("/auth/logout", authed(ctx, [&ctx](const httplib::Request&, httplib::Response& res,
                                                   const AuthContext& auth) {
                    // Only the session that made the request is revoked; the account's other
                    // sessions stay valid.
                    revokeSession(ctx, auth.sessionId);
                    sendJson(res, 200, Json::object());
                }));
    server.Post("/auth/forgot",
                guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                    handleForgot(ctx, req, res);
                }));
    server.Post("/auth/reset", guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                    handleReset(ctx, req, res);
                }));
}

} // namespace sorvel::server
