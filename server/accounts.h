#pragma once

#include "context.h"
#include "http_util.h"

#include <optional>
#include <string>

namespace sorvel::server {

struct Account {
    std::string id;
    std::string email;
    std::string name;
    std::optional<std::string> passwordHash;
    bool emailVerified = false;
    std::string locale = "pt";
    std::optional<std::string> termsAcceptedVersion;
    std::optional<int64_t> termsAcceptedAt;
    int64_t translationUsedChars = 0;
    std::optional<std::string> translationMonth;
    std::optional<std::string> avatarType;
};

[[nodiscard]] bool isValidEmail(std::string_view email);
[[nodiscard]] std::string normalizeEmail(std::string_view email);
// 422 "password_too_short:8" / "password_too_long:128".
void checkPasswordLength(std::string_view password);
// 422 "name_required"; returns the trimmed name.
[[nodiscard]] std::string checkName(const Json& value);

[[nodiscard]] std::optional<Account> findAccountById(ServerContext& ctx, const std::string& id);
[[nodiscard]] std::optional<Account> findAccountByEmail(ServerContext& ctx, std::string_view email);

struct NewAccount {
    std::string email;
    std::string name;
    std::optional<std::string> passwordHash;
    bool verified = false;
    std::string locale = "pt";
    bool acceptedTerms = false;
};
// 409 "email_taken" when the address is in use.
[[nodiscard]] std::string createAccount(ServerContext& ctx, const NewAccount& account);

[[nodiscard]] int64_t storageUsedBytes(ServerContext& ctx, const std::string& accountId);
[[nodiscard]] Json profileJson(ServerContext& ctx, const Account& account);
// Removes every row and every file of the account.
void deleteAccount(ServerContext& ctx, const std::string& accountId);

// One-time links (e-mail verification, password reset): random, stored as digests, single use.
[[nodiscard]] std::string createOneTimeToken(ServerContext& ctx, const std::string& accountId,
                                             const std::string& purpose, int64_t validSeconds);
// The account id of a valid token, which is spent by this call; none when unknown, expired,
// used or meant for another purpose.
[[nodiscard]] std::optional<std::string>
spendOneTimeToken(ServerContext& ctx, const std::string& token, const std::string& purpose);

// Writes a message into the outbox folder under the data folder (this server sends no mail
// itself; an operator can forward the folder to a mail system).
void sendMail(ServerContext& ctx, const std::string& to, const std::string& subject,
              const std::string& body);

[[nodiscard]] std::string percentEncode(std::string_view text);

} // namespace sorvel::server
