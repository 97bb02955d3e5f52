#pragma once

#include "context.h"
#include "http_util.h"

#include <functional>
#include <optional>
#include <string>

namespace sorvel::server {

// Tokens are random 256-bit secrets; only their SHA-256 digests are stored.
struct IssuedTokens {
    std::string accessToken;
    std::string refreshToken;
    int64_t expiresIn = 0;

    [[nodiscard]] Json toJson() const;
};

struct AuthContext {
    std::string accountId;
    std::string sessionId;
};

[[nodiscard]] IssuedTokens createSession(ServerContext& ctx, const std::string& accountId);
// Rotates the session of a refresh token: the token stops working and a new pair is issued.
// 401 "invalid_token" for an unknown, expired or already used token.
[[nodiscard]] IssuedTokens refreshSession(ServerContext& ctx, const std::string& refreshToken);
void revokeSession(ServerContext& ctx, const std::string& sessionId);
void revokeAllSessions(ServerContext& ctx, const std::string& accountId);
[[nodiscard]] std::optional<AuthContext> authenticate(ServerContext& ctx,
                                                      const httplib::Request& req);
// Drops expired tokens, sessions left without tokens and spent one-time tokens.
void pruneExpired(ServerContext& ctx);

using AuthedHandler =
    std::function<void(const httplib::Request&, httplib::Response&, const AuthContext&)>;
using AuthedReaderHandler = std::function<void(const httplib::Request&, httplib::Response&,
                                               const AuthContext&, const httplib::ContentReader&)>;

// Handlers that need a signed-in account: 401 "unauthorized" without a valid bearer token.
Handler authed(ServerContext& ctx, AuthedHandler handler);
httplib::Server::HandlerWithContentReader authed(ServerContext& ctx, AuthedReaderHandler handler);

} // namespace sorvel::server
