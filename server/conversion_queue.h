#pragma once

#include <string>

namespace sorvel::server {

// Where new and reconverted articles wait for the converter.
class ConversionQueue {
public:
    virtual ~ConversionQueue() = default;
    // The article (already "queued" in the database) is converted when a worker is free.
    virtual void enqueue(const std::string& accountId, const std::string& articleId) = 0;
    // A conversion of the article that is running stops early; its result is dropped.
    virtual void cancel(const std::string& articleId) = 0;
};

} // namespace sorvel::server
