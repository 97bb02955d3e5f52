#pragma once

#include <cstdint>
#include <string>

namespace sorvel::server {

class Database;

// Slows down password guessing. Failed sign-ins are counted per account and client address,
// and per client address alone (many accounts tried from one place). After a few failures each
// further attempt waits, the wait doubling up to 15 minutes; a success clears the account's
// count for that address. The counts live in the database, so every server process sharing it
// sees the same ones: spreading attempts over processes gains nothing.
class LoginThrottle {
public:
    LoginThrottle(Database& db, int failuresBeforeWait);

    // Seconds the caller must still wait (0 = may try now).
    [[nodiscard]] int64_t waitSeconds(const std::string& account, const std::string& address);
    void recordFailure(const std::string& account, const std::string& address);
    void recordSuccess(const std::string& account, const std::string& address);
    // Forgets entries that no longer matter.
    void prune();

private:
    void fail(const std::string& key, int threshold, int64_t now);

    Database& m_db;
    int m_threshold;
};

// A bucket of `burst` requests per key, refilled at `perSecond`, kept in the database so that
// every server process draws from the same one. Seconds to wait, or 0: admitted and counted.
[[nodiscard]] int64_t admitRate(Database& db, const std::string& key, double burst,
                                double perSecond);
// Forgets buckets unused for an hour (full again by then).
void pruneRates(Database& db);

} // namespace sorvel::server
