/*
 * Keeps sign-in failure counts and request rate buckets in database tables, so each process using
 * the same database reads the same state. waitSeconds only reads, and recordFailure, recordSuccess
 * and prune write. Callers are expected to check the wait before trying a password and to report
 * the outcome afterwards. admitRate is a separate token bucket per key that reads and updates its
 * row in one transaction.
 */
#include "throttle.h"

#include "db.h"
#include "http_util.h"

#include <algorithm>

namespace sorvel::server {

namespace {
constexpr int64_t kWindowMs = 15 * 60 * 1000;
constexpr int64_t kFirstWaitMs = 30 * 1000;
constexpr int64_t kLongestWaitMs = 15 * 60 * 1000;
constexpr int kAddressFactor = 10;

// Keys of the two counts: one account tried from one address, and one address.
std::string throttlePairKey(const std::string& account, const std::string& address) {
    return "pair\n" + account + '\n' + address;
}

std::string throttleAddressKey(const std::string& address) {
    return "address\n" + address;
}
} // namespace

// A threshold below 1 is raised to 1, so the first failure can already block.
LoginThrottle::LoginThrottle(Database& db, int failuresBeforeWait)
    : m_db(db), m_threshold(std::max(1, failuresBeforeWait)) {}

int64_t LoginThrottle::waitSeconds(const std::string& account, const std::string& address) {
    const int64_t now = nowMs();
    auto find = m_db.prepare(
        "SELECT COALESCE(MAX(blocked_until), 0) FROM login_failures WHERE key IN (?1, ?2)");
    find.with(throttlePairKey(account, address), throttleAddressKey(address));
    // The later block of the pair key and the address key wins; without rows COALESCE gives 0.
    const int64_t until = find.next() ? find.integer(0) : 0;
    if (until <= now) {
        return 0;
    }
    // Rounds up: 1500 ms left reports 2 seconds.
    return (until - now + 999) / 1000;
}

void LoginThrottle::fail(const std::string& key, int threshold, int64_t now) {
    int64_t failures = 0;
    int64_t firstFailureMs = 0;
    int64_t blockedUntilMs = 0;
    auto find = m_db.prepare(
        "SELECT failures, first_failure_at, blocked_until FROM login_failures WHERE key = ?1");
    find.with(key);
    if (find.next()) {
        failures = find.integer(0);
        firstFailureMs = find.integer(1);
        blockedUntilMs = find.integer(2);
    }
    // The count restarts only when it has run past its 15-minute window and no block is active;
    // while blocked, failures keep adding up.
    if (failures == 0 || now - firstFailureMs > kWindowMs) {
        if (blockedUntilMs <= now) {
            failures = 0;
            firstFailureMs = now;
        }
    }
    ++failures;
    if (failures >= threshold) {
        // With threshold 5, the fifth failure waits 30 s, the sixth 60 s and the tenth 960 s,
        // capped to 900. The doubling cap keeps the shift small.
        const int64_t doublings = std::min<int64_t>(failures - threshold, 10);
        const int64_t wait = std::min(kFirstWaitMs << doublings, kLongestWaitMs);
        blockedUntilMs = now + wait;
    }
    m_db.prepare("INSERT INTO login_failures (key, failures, first_failure_at, blocked_until) "
                 "VALUES (?1, ?2, ?3, ?4) ON CONFLICT (key) DO UPDATE SET failures = ?2, "
                 "first_failure_at = ?3, blocked_until = ?4")
        .with(key, failures, firstFailureMs, blockedUntilMs)
        .run();
}

void LoginThrottle::recordFailure(const std::string& account, const std::string& address) {
    const int64_t now = nowMs();
    Database::Transaction tx(m_db);
    fail(throttlePairKey(account, address), m_threshold, now);
    // Address-wide, ten times as many failures are allowed: a threshold of 5 blocks the address
    // after 50.
    fail(throttleAddressKey(address), m_threshold * kAddressFactor, now);
    tx.commit();
}

// Only the pair count is cleared; the address count stays.
void LoginThrottle::recordSuccess(const std::string& account, const std::string& address) {
    m_db.prepare("DELETE FROM login_failures WHERE key = ?1")
        .with(throttlePairKey(account, address))
        .run();
}

void LoginThrottle::prune() {
    const int64_t now = nowMs();
    // Removes only rows that fail would reset anyway: not blocked and past their window.
    m_db.prepare("DELETE FROM login_failures WHERE blocked_until <= ?1 AND first_failure_at < ?2")
        .with(now, now - kWindowMs)
        .run();
}

int64_t admitRate(Database& db, const std::string& key, double burst, double perSecond) {
    const int64_t now = nowMs();
    Database::Transaction tx(db);
    double tokens = burst;
    auto find = db.prepare("SELECT tokens, at FROM rate_buckets WHERE key = ?1");
    find.with(key);
    if (find.next()) {
        // Elapsed time is clamped at zero if the stored time is ahead of now. A new key starts
        // with a full burst.
        const double elapsed = double(std::max<int64_t>(0, now - find.integer(1))) / 1000.0;
        tokens = std::min(burst, find.real(0) + elapsed * perSecond);
    }
    int64_t wait = 0;
    if (tokens >= 1) {
        tokens -= 1;
    } else {
        // E.g. 0.25 tokens at 0.5 per second: 1.5 becomes 1, plus 1, so 2 seconds.
        wait = int64_t((1 - tokens) / perSecond) + 1;
    }
    // A refused request still stores the refilled balance and the current time, so the refill is
    // not lost.
    db.prepare("INSERT INTO rate_buckets (key, tokens, at) VALUES (?1, ?2, ?3) "
               "ON CONFLICT (key) DO UPDATE SET tokens = ?2, at = ?3")
        .with(key, tokens, now)
        .run();
    tx.commit();
    return wait;
}

void pruneRates(Database& db) {
    // A dropped key starts full on its next request.
    db.prepare("DELETE FROM rate_buckets WHERE at < ?1").with(nowMs() - 3600 * 1000).run();
}

} // namespace sorvel::server
