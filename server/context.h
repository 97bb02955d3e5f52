#pragma once

#include "config.h"
#include "db.h"
#include "throttle.h"

#include <filesystem>
#include <memory>
#include <string>

namespace sorvel::server {

class DevOAuth;
class ConversionQueue;
class SearchService;
class TranslationQueue;

// What every request handler needs: the options, the settings, the database and the shared
// services. One per running server.
struct ServerContext {
    // Throws std::runtime_error when the settings name no usable database.
    ServerContext(ServerOptions options, ServerSettings settings);
    ~ServerContext();
    ServerContext(const ServerContext&) = delete;
    ServerContext& operator=(const ServerContext&) = delete;

    ServerOptions options;
    ServerSettings settings;
    // Base of the links this server writes into e-mails and pages (no trailing slash).
    std::string publicUrl;
    Database db;
    LoginThrottle throttle;
    std::unique_ptr<DevOAuth> devOAuth;
    std::unique_ptr<SearchService> search;
    // Set once the converter runs; absent while an article simply waits in "queued".
    ConversionQueue* conversions = nullptr;
    // Set once the translation workers run.
    TranslationQueue* translations = nullptr;

    [[nodiscard]] std::filesystem::path accountDir(const std::string& accountId) const;
    [[nodiscard]] std::filesystem::path articleDir(const std::string& accountId,
                                                   const std::string& articleId) const;
    [[nodiscard]] std::filesystem::path tempDir() const;
    [[nodiscard]] std::filesystem::path outboxDir() const;
};

} // namespace sorvel::server
