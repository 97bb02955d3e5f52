#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sorvel::server {

class Database;

// The development identity provider: sign-ins waiting for approval on this server's own page,
// and the codes handed out once approved. They live in the database, so that any server
// process answers any step, for at most 15 minutes.
class DevOAuth {
public:
    explicit DevOAuth(Database& db);

    struct Request {
        std::string state;
        std::string provider;
        std::string challenge;
        std::string redirectUri;
        std::string pageId;
        int64_t createdAtMs = 0;
        enum class Status { pending, approved, denied } status = Status::pending;
        std::string code;
        bool codeSpent = false;
        std::string email;
        std::string name;
    };

    // False when the state is already in use or too many sign-ins are waiting.
    bool start(Request request);
    [[nodiscard]] std::optional<Request> byPage(const std::string& pageId);
    [[nodiscard]] std::optional<Request> byState(const std::string& state);
    // Records the decision taken on the approval page; the code when approved.
    std::optional<std::string> decide(const std::string& pageId, bool approve,
                                      const std::string& email, const std::string& name);
    // Spends the code of `state` (any attempt spends it) and returns the request as it was.
    std::optional<Request> spend(const std::string& state, const std::string& code);

private:
    void prune(int64_t now);

    Database& m_db;
};

} // namespace sorvel::server
