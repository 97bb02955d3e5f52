#include "throttle.h"

#include "http_util.h"

#include <algorithm>

namespace sorvel::server {

namespace {
constexpr int64_t kWindowMs = 15 * 60 * 1000;
constexpr int64_t kFirstWaitMs = 30 * 1000;
constexpr int64_t kLongestWaitMs = 15 * 60 * 1000;
constexpr int kAddressFactor = 10;
} // namespace

LoginThrottle::LoginThrottle(int failuresBeforeWait)
    : m_threshold(std::max(1, failuresBeforeWait)) {}

int64_t LoginThrottle::waitSeconds(const std::string& account, const std::string& address) {
    const int64_t now = nowMs();
    std::lock_guard lock(m_mutex);
    int64_t until = 0;
    if (auto it = m_pairs.find(account + '\n' + address); it != m_pairs.end()) {
        until = std::max(until, it->second.blockedUntilMs);
    }
    if (auto it = m_addresses.find(address); it != m_addresses.end()) {
        until = std::max(until, it->second.blockedUntilMs);
    }
    if (until <= now) {
        return 0;
    }
    return (until - now + 999) / 1000;
}

void LoginThrottle::fail(Entry& entry, int threshold, int64_t now) {
    if (entry.failures == 0 || now - entry.firstFailureMs > kWindowMs) {
        if (entry.blockedUntilMs <= now) {
            entry.failures = 0;
            entry.firstFailureMs = now;
        }
    }
    ++entry.failures;
    if (entry.failures >= threshold) {
        const int doublings = std::min(entry.failures - threshold, 10);
        const int64_t wait = std::min(kFirstWaitMs << doublings, kLongestWaitMs);
        entry.blockedUntilMs = now + wait;
    }
}

void LoginThrottle::recordFailure(const std::string& account, const std::string& address) {
    const int64_t now = nowMs();
    std::lock_guard lock(m_mutex);
    fail(m_pairs[account + '\n' + address], m_threshold, now);
    fail(m_addresses[address], m_threshold * kAddressFactor, now);
}

void LoginThrottle::recordSuccess(const std::string& account, const std::string& address) {
    std::lock_guard lock(m_mutex);
    m_pairs.erase(account + '\n' + address);
}

void LoginThrottle::prune() {
    const int64_t now = nowMs();
    std::lock_guard lock(m_mutex);
    for (auto* map : {&m_pairs, &m_addresses}) {
        for (auto it = map->begin(); it != map->end();) {
            const Entry& e = it->second;
            if (e.blockedUntilMs <= now && now - e.firstFailureMs > kWindowMs) {
                it = map->erase(it);
            } else {
                ++it;
            }
        }
    }
}

} // namespace sorvel::server
