#pragma once

#include "search/search_settings.h"
#include "translation/translation_settings.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace sorvel::server {

// What the command line chose.
struct ServerOptions {
    std::string listenHost = "127.0.0.1";
    int listenPort = 8787;
    std::filesystem::path dataDir;
    bool dev = false;
    bool allowPrivateFetch = false;
    std::optional<std::filesystem::path> portFile;
    // --database: overrides the setting "database_url".
    std::optional<std::string> databaseUrl;
};

// Settings of one server, kept in "settings.json" under the data folder. The file is written
// with every default on first start so that an operator sees what can be changed.
struct ServerSettings {
    std::string termsVersion = "2026-11";
    int64_t storageQuotaBytes = int64_t(2) * 1024 * 1024 * 1024;
    int64_t translationQuotaChars = 500'000;
    int64_t accessTokenTtlSeconds = 3600;
    int64_t refreshTokenTtlSeconds = int64_t(30) * 24 * 3600;
    int64_t maxUploadBytes = int64_t(100) * 1024 * 1024;
    int64_t maxJsonBytes = 1024 * 1024;
    // The address links in e-mails point at; empty means the listening address.
    std::string publicUrl;
    int64_t fetchTimeoutSeconds = 60;
    double conversionTimeoutSeconds = 120;
    int64_t conversionMemoryMb = 1536;
    // 0 pauses conversion: new articles wait in "queued".
    int64_t conversionWorkers = 1;
    // OCR of pages without a text layer (pdftoppm and Tesseract): languages as Tesseract names
    // them, the most pages of one article it reads, and the time one page may take. It runs
    // only when Tesseract is installed.
    bool ocrEnabled = true;
    std::string ocrLanguages = "eng+por";
    int64_t ocrMaxPages = 60;
    double ocrPageTimeoutSeconds = 60;
    // Exports of works (pandoc, WeasyPrint): limits of one run, and how long an export waits
    // while two others are running.
    double exportTimeoutSeconds = 60;
    int64_t exportMemoryMb = 1536;
    double exportWaitSeconds = 30;
    // Connections open at once from one address (0: no cap). Behind a reverse proxy every
    // connection comes from the proxy: raise it, or let the proxy cap per client.
    int64_t maxConnectionsPerAddress = 64;
    // Failed sign-ins from one address for one account before the wait starts.
    int64_t loginFailuresBeforeWait = 5;
    // Empty: the SQLite file "sorvel.db" in the data folder. A postgresql:// URL: that
    // PostgreSQL database (its password best kept in ~/.pgpass rather than here).
    std::string databaseUrl;
    SearchSettings search;
    TranslationSettings translation;
};

// Reads "settings.json" (creating it when absent); unknown keys are kept, missing keys take the
// defaults above. Throws std::runtime_error with a readable message on a malformed file.
ServerSettings loadSettings(const std::filesystem::path& dataDir);

// The database a server with these options and settings uses: a postgresql:// URL or the path
// of its SQLite file. Throws std::runtime_error when the chosen URL is not PostgreSQL's.
std::string databaseLocation(const ServerOptions& options, const ServerSettings& settings);

// Text of a legal page ("termos" or "privacidade"), from "legal/<name>.txt" under the data
// folder, written with a neutral default on first use.
std::string legalText(const std::filesystem::path& dataDir, const std::string& name);

// Writes a file through a temporary file and a rename, so readers never see half of it.
void writeFileAtomically(const std::filesystem::path& path, const std::string& content);
[[nodiscard]] std::optional<std::string> readFile(const std::filesystem::path& path);

} // namespace sorvel::server
