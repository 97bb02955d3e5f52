#pragma once

#include <string>

namespace sorvel::server {

// Where articles wait for their translation into Portuguese.
class TranslationQueue {
public:
    virtual ~TranslationQueue() = default;
    // A translation engine is configured.
    [[nodiscard]] virtual bool configured() const = 0;
    // The article (already "queued" in the database) is translated when a worker is free.
    virtual void enqueue(const std::string& accountId, const std::string& articleId) = 0;
    // A waiting translation of the article is dropped; a running one keeps running but its
    // result is not kept.
    virtual void cancel(const std::string& articleId) = 0;
};

} // namespace sorvel::server
