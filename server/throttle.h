#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace sorvel::server {

// Slows down password guessing. Failed sign-ins are counted per account and client address,
// and per client address alone (many accounts tried from one place). After a few failures each
// further attempt waits, the wait doubling up to 15 minutes; a success clears the account's
// count for that address.
class LoginThrottle {
public:
    explicit LoginThrottle(int failuresBeforeWait);

    // Seconds the caller must still wait (0 = may try now).
    [[nodiscard]] int64_t waitSeconds(const std::string& account, const std::string& address);
    void recordFailure(const std::string& account, const std::string& address);
    void recordSuccess(const std::string& account, const std::string& address);
    // Forgets entries that no longer matter.
    void prune();

private:
    struct Entry {
        int failures = 0;
        int64_t firstFailureMs = 0;
        int64_t blockedUntilMs = 0;
    };

    void fail(Entry& entry, int threshold, int64_t now);

    std::mutex m_mutex;
    int m_threshold;
    std::unordered_map<std::string, Entry> m_pairs;
    std::unordered_map<std::string, Entry> m_addresses;
};

} // namespace sorvel::server
