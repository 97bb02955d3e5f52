/*
 * Keeps user accounts in the server database, together with the checks that guard them. Input is
 * validated (address shape, password length, name), and rejects go through fail with an HTTP
 * status and an error code. Both account lookups select the columns in kAccountColumns and hand
 * the row to readAccount, which reads by position, so the two must stay in the same order.
 * Addresses are matched through a trimmed, lowercased email_norm column. One-time tokens are
 * stored only as SHA-256 digests and are spent by a single conditional UPDATE. Mail is written as
 * files into an outbox folder.
 */
#include "accounts.h"

#include "crypto.h"
#include "log.h"
#include "text_util.h"

#include <filesystem>
#include <system_error>

namespace sorvel::server {

namespace fs = std::filesystem;

namespace {

// The order here is the order of the indices 0–10 in readAccount. A new column is appended here
// and read at the next index there.
const char* const kAccountColumns =
    "id, email, name, password_hash, email_verified, locale, terms_accepted_version, "
    "terms_accepted_at, translation_used_chars, translation_month, avatar_type";

Account readAccount(const Statement& row) {
    Account account;
    account.id = row.text(0);
    account.email = row.text(1);
    account.name = row.text(2);
    // Columns that may be NULL are read with the optional accessors.
    account.passwordHash = row.optionalText(3);
    account.emailVerified = row.integer(4) != 0;
    account.locale = row.text(5);
    account.termsAcceptedVersion = row.optionalText(6);
    account.termsAcceptedAt = row.optionalInteger(7);
    account.translationUsedChars = row.integer(8);
    account.translationMonth = row.optionalText(9);
    account.avatarType = row.optionalText(10);
    return account;
}

// Letters, digits and the listed punctuation. A dot is allowed here, but isValidEmail checks where
// it may appear.
bool isLocalChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("!#$%&'*+-/=?^_`{|}~.").find(c) != std::string_view::npos;
}

} // namespace

bool isValidEmail(std::string_view email) {
    if (email.size() < 3 || email.size() > 254) {
        return false;
    }
    const size_t at = email.find('@');
    if (at == std::string_view::npos || at == 0 ||
        email.find('@', at + 1) != std::string_view::npos) {
        return false;
    }
    const std::string_view local = email.substr(0, at);
    const std::string_view domain = email.substr(at + 1);
    if (local.size() > 64 || local.front() == '.' || local.back() == '.' ||
        local.find("..") != std::string_view::npos) {
        return false;
    }
    for (char c : local) {
        if (!isLocalChar(c)) {
            return false;
        }
    }
    // A domain with at least one dot, labels of letters, digits and hyphens (or non-ASCII
    // letters of an internationalised name).
    if (domain.empty() || domain.find('.') == std::string_view::npos || domain.front() == '.' ||
        domain.back() == '.' || domain.find("..") != std::string_view::npos) {
        return false;
    }
    size_t labelStart = 0;
    // The loop runs one step past the end, so the last label is also checked. "mail.example.org"
    // is checked as "mail", "example" and "org".
    for (size_t i = 0; i <= domain.size(); ++i) {
        if (i == domain.size() || domain[i] == '.') {
            const std::string_view label = domain.substr(labelStart, i - labelStart);
            // Each label has 1–63 bytes and does not start or end with a hyphen.
            if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
                return false;
            }
            labelStart = i + 1;
            continue;
        }
        const auto c = static_cast<unsigned char>(domain[i]);
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c >= 0x80;
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::string normalizeEmail(std::string_view email) {
    return toLowerAscii(trim(email));
}

void checkPasswordLength(std::string_view password) {
    // Both limits are inclusive (8 and 128 are accepted), and each error code carries its limit
    // after the colon.
    const size_t length = utf8Length(password);
    if (length < 8) {
        fail(422, "password_too_short:8");
    }
    if (length > 128) {
        fail(422, "password_too_long:128");
    }
}

std::string checkName(const Json& value) {
    if (!value.is_string()) {
        fail(422, "name_required");
    }
    // The text is sanitized first and then trimmed, so a name of only spaces ends up empty and is
    // refused as name_required.
    std::string name = trim(sanitizeUtf8(value.get<std::string>()));
    if (name.empty()) {
        fail(422, "name_required");
    }
    if (utf8Length(name) > 200) {
        fail(422, "name_too_long");
    }
    return name;
}

std::optional<Account> findAccountById(ServerContext& ctx, const std::string& id) {
    auto find =
        ctx.db.prepare(std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE id = ?1");
    find.with(id);
    if (!find.next()) {
        return std::nullopt;
    }
    return readAccount(find);
}

std::optional<Account> findAccountByEmail(ServerContext& ctx, std::string_view email) {
    // The lookup compares against email_norm with the normalized input, so case and surrounding
    // spaces do not matter.
    auto find = ctx.db.prepare(std::string("SELECT ") + kAccountColumns +
                               " FROM accounts WHERE email_norm = ?1");
    find.with(normalizeEmail(email));
    if (!find.next()) {
        return std::nullopt;
    }
    return readAccount(find);
}

std::string createAccount(ServerContext& ctx, const NewAccount& account) {
    const std::string id = newId();
    const int64_t now = nowMs();
    std::optional<std::string> termsVersion;
    std::optional<int64_t> termsAt;
    // The terms version and time are recorded only when the terms were accepted; otherwise both
    // stay empty.
    if (account.acceptedTerms) {
        termsVersion = ctx.settings.termsVersion;
        termsAt = now;
    }
    try {
        // The email column keeps the trimmed address with its case, while email_norm gets the
        // lowercased form used for lookups.
        ctx.db
            .prepare("INSERT INTO accounts (id, email, email_norm, name, password_hash, "
                     "email_verified, locale, terms_accepted_version, terms_accepted_at, "
                     "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)")
            .with(id, trim(account.email), normalizeEmail(account.email), account.name,
                  account.passwordHash, account.verified, account.locale, termsVersion, termsAt,
                  now)
            .run();
    } catch (const DbError& error) {
        // Any constraint failure on this insert is reported as 409 email_taken; every other
        // database error is rethrown unchanged.
        if (error.isConstraint()) {
            fail(409, "email_taken");
        }
        throw;
    }
    return id;
}

int64_t storageUsedBytes(ServerContext& ctx, const std::string& accountId) {
    auto sum =
        ctx.db.prepare("SELECT COALESCE(SUM(stored_bytes), 0) FROM articles WHERE account_id = ?1");
    sum.with(accountId);
    // COALESCE turns "no articles" into 0. The avatar file's size is added only when its size
    // could be read.
    int64_t total = sum.next() ? sum.integer(0) : 0;
    std::error_code error;
    const auto avatar = fs::file_size(ctx.accountDir(accountId) / "avatar", error);
    if (!error) {
        total += int64_t(avatar);
    }
    return total;
}

Json profileJson(ServerContext& ctx, const Account& account) {
    Json json = Json::object();
    json["id"] = account.id;
    json["email"] = account.email;
    json["name"] = account.name;
    json["has_password"] = account.passwordHash.has_value();
    json["email_verified"] = account.emailVerified;
    json["locale"] = account.locale;
    json["storage_used_bytes"] = storageUsedBytes(ctx, account.id);
    json["storage_quota_bytes"] = ctx.settings.storageQuotaBytes;
    // The usage counter is reported only for the month it was counted in. In a new month it shows
    // 0 without any write.
    const bool thisMonth = account.translationMonth && *account.translationMonth == currentMonth();
    json["translation_used_chars"] = thisMonth ? account.translationUsedChars : 0;
    json["translation_quota_chars"] = ctx.settings.translationQuotaChars;
    json["terms_version"] = ctx.settings.termsVersion;
    json["terms_accepted_version"] =
        account.termsAcceptedVersion ? Json(*account.termsAcceptedVersion) : Json(nullptr);
    json["terms_accepted_at"] =
        account.termsAcceptedAt ? Json(*account.termsAcceptedAt) : Json(nullptr);
    // An optional that holds nothing never equals a string, so an account that never accepted the
    // terms always gets terms_required true.
    json["terms_required"] = account.termsAcceptedVersion != ctx.settings.termsVersion;
    return json;
}

void deleteAccount(ServerContext& ctx, const std::string& accountId) {
    // Rows first (sessions, tokens, articles and annotations follow the account), so that a
    // failure to remove a file never leaves an account that can still sign in.
    ctx.db.prepare("DELETE FROM accounts WHERE id = ?1").with(accountId).run();
    // Deleting the files can fail without failing the call; the error is only logged.
    std::error_code error;
    fs::remove_all(ctx.accountDir(accountId), error);
    if (error) {
        logLine("could not remove the files of a deleted account: " + error.message());
    }
}

std::string createOneTimeToken(ServerContext& ctx, const std::string& accountId,
                               const std::string& purpose, int64_t validSeconds) {
    const std::string token = randomToken(32);
    auto insert = ctx.db.prepare("INSERT INTO one_time_tokens (hash, account_id, purpose, "
                                 "expires_at) VALUES (?1, ?2, ?3, ?4)");
    // Only the digest goes into the database, and the plain token is returned to the caller. The
    // expiry is in milliseconds: validSeconds 3600 expires one hour after now.
    insert.bindBlob(1, sha256Raw(token))
        .bind(2, accountId)
        .bind(3, purpose)
        .bind(4, nowMs() + validSeconds * 1000);
    insert.run();
    return token;
}

std::optional<std::string> spendOneTimeToken(ServerContext& ctx, const std::string& token,
                                             const std::string& purpose) {
    // Empty or overlong input is turned away before any hashing or query.
    if (token.empty() || token.size() > 200) {
        return std::nullopt;
    }
    const std::string hash = sha256Raw(token);
    // One statement checks the purpose, that the token is unused and unexpired, and marks it used;
    // ?1 serves as both the time of use and the expiry cut-off. A second spend of the same token
    // finds used_at set and returns nothing.
    auto spend = ctx.db.prepare("UPDATE one_time_tokens SET used_at = ?1 WHERE hash = ?2 AND "
                                "purpose = ?3 AND used_at IS NULL AND expires_at > ?1 "
                                "RETURNING account_id");
    spend.bind(1, nowMs()).bindBlob(2, hash).bind(3, purpose);
    if (!spend.next()) {
        return std::nullopt;
    }
    std::string accountId = spend.text(0);
    spend.run();
    return accountId;
}

void sendMail(ServerContext& ctx, const std::string& to, const std::string& subject,
              const std::string& body) {
    std::error_code ignored;
    fs::create_directories(ctx.outboxDir(), ignored);
    // The file name starts with the time in milliseconds, so names sort by creation time; eight
    // characters of a fresh id keep two messages in the same millisecond apart.
    const std::string name = std::to_string(nowMs()) + "-" + newId().substr(0, 8) + ".eml";
    // Recipient and subject are sanitized, and the body goes in unchanged. Headers end with CRLF,
    // and a blank line separates them from the body.
    std::string message =
        "To: " + sanitizeUtf8(to) + "\r\nSubject: " + sanitizeUtf8(subject) +
        "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body;
    writeFileAtomically(ctx.outboxDir() / name, message);
}

std::string percentEncode(std::string_view text) {
    // Letters, digits and "-._~" are kept; every other byte becomes %XX with capital hex digits.
    // "a b/é" becomes "a%20b%2F%C3%A9".
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(hex[u >> 4]);
            out.push_back(hex[u & 0xF]);
        }
    }
    return out;
}

} // namespace sorvel::server
