/*
 * Settings come from "settings.json" in the data folder, with defaults for what is missing and for
 * a missing file. Each default the file lacks is written back so the operator can see it, while
 * their own keys and key order stay as they are. The same file helpers also serve the legal pages,
 * whose default texts are written on first use, and databaseLocation picks SQLite or PostgreSQL
 * from the command line or the settings. Both writers go through writeFileAtomically: a temporary
 * file, then a rename.
 */
#include "config.h"

#include "conversion/ocr.h"
#include "crypto.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace sorvel::server {

namespace fs = std::filesystem;

namespace {

// legalText writes this text to "legal/termos.txt" when that file is missing.
const char* const kDefaultTerms =
    "Termos de uso deste servidor Sorvel\n\n"
    "Este servidor guarda os artigos, anotações e dados de leitura que você envia, para que "
    "o aplicativo Sorvel os mostre e sincronize. Use-o apenas com arquivos que você tem o direito "
    "de guardar.\n\n"
    "O administrador deste servidor pode mudar estes termos; quando isso acontecer, o aplicativo "
    "pedirá que você os aceite de novo.\n\n"
    "Terms of use of this Sorvel server\n\n"
    "This server keeps the articles, annotations and reading data you send so that the Sorvel "
    "app can show and synchronise them. Only use it with files you are entitled to keep.\n\n"
    "The administrator of this server may change these terms; the app will then ask you to "
    "accept them again.\n";

// legalText falls back to this text for every name other than "termos".
const char* const kDefaultPrivacy =
    "Política de privacidade deste servidor Sorvel\n\n"
    "Guardamos seu nome, seu e-mail, um resumo seguro da sua senha e os arquivos e anotações que "
    "você envia. Nada disso é vendido ou compartilhado. Ao excluir sua conta, todos esses dados "
    "são apagados.\n\n"
    "Privacy policy of this Sorvel server\n\n"
    "We keep your name, your e-mail address, a secure digest of your password, and the files and "
    "annotations you send. None of it is sold or shared. Deleting your account erases all of "
    "it.\n";

// An absent or null key leaves the default in value. A present key of the wrong type becomes a
// runtime_error that names the key, so the operator sees which setting is wrong.
template <class T> void take(const nlohmann::json& json, const char* key, T& value) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) {
        return;
    }
    try {
        value = it->get<T>();
    } catch (const nlohmann::json::exception&) {
        throw std::runtime_error(std::string("settings.json: \"") + key + "\" has the wrong type");
    }
}

} // namespace

// The whole file is read as bytes. nullopt means the file could not be opened, while an empty file
// gives an empty string.
std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void writeFileAtomically(const fs::path& path, const std::string& content) {
    // The temporary file sits beside the target so that the rename stays within one folder. A
    // random suffix keeps concurrent writers apart.
    const fs::path temp = path.string() + ".tmp-" + randomToken(6);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot write " + temp.string());
    }
    size_t written = 0;
    // Short writes continue from where they stopped, and EINTR retries. Any other error closes and
    // deletes the temporary file before throwing.
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            throw std::system_error(error, std::generic_category(),
                                    "cannot write " + temp.string());
        }
        written += size_t(n);
    }
    ::fsync(fd);
    ::close(fd);
    // The data is fsynced before the rename, so the new name never points at unwritten content;
    // the rename replaces an existing file in one step.
    fs::rename(temp, path);
}

ServerSettings loadSettings(const fs::path& dataDir) {
    ServerSettings settings;
    const fs::path file = dataDir / "settings.json";
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    if (auto text = readFile(file)) {
        // Parsing with exceptions off yields a discarded value on bad syntax. That value and a
        // valid non-object such as [] both become the same readable error.
        json = nlohmann::ordered_json::parse(*text, nullptr, false);
        if (json.is_discarded() || !json.is_object()) {
            throw std::runtime_error(file.string() + " is not a JSON object");
        }
    }
    take(json, "terms_version", settings.termsVersion);
    take(json, "storage_quota_bytes", settings.storageQuotaBytes);
    take(json, "translation_quota_chars", settings.translationQuotaChars);
    take(json, "access_token_ttl_seconds", settings.accessTokenTtlSeconds);
    take(json, "refresh_token_ttl_seconds", settings.refreshTokenTtlSeconds);
    take(json, "max_upload_bytes", settings.maxUploadBytes);
    take(json, "max_json_bytes", settings.maxJsonBytes);
    take(json, "public_url", settings.publicUrl);
    take(json, "fetch_timeout_seconds", settings.fetchTimeoutSeconds);
    take(json, "conversion_timeout_seconds", settings.conversionTimeoutSeconds);
    take(json, "conversion_memory_mb", settings.conversionMemoryMb);
    take(json, "conversion_workers", settings.conversionWorkers);
    take(json, "ocr_enabled", settings.ocrEnabled);
    take(json, "ocr_languages", settings.ocrLanguages);
    take(json, "ocr_max_pages", settings.ocrMaxPages);
    take(json, "ocr_page_timeout_seconds", settings.ocrPageTimeoutSeconds);
    take(json, "export_timeout_seconds", settings.exportTimeoutSeconds);
    take(json, "export_memory_mb", settings.exportMemoryMb);
    take(json, "export_wait_seconds", settings.exportWaitSeconds);
    take(json, "login_failures_before_wait", settings.loginFailuresBeforeWait);
    take(json, "max_connections_per_address", settings.maxConnectionsPerAddress);
    take(json, "database_url", settings.databaseUrl);
    // conversion_workers is clamped to the range 0 to 4: 8 becomes 4 and -3 becomes 0.
    if (settings.conversionWorkers < 0) {
        settings.conversionWorkers = 0;
    }
    if (settings.conversionWorkers > 4) {
        settings.conversionWorkers = 4;
    }
    // Tesseract takes the languages as one argument; only language names joined by "+" go there.
    if (!validOcrLanguages(settings.ocrLanguages)) {
        throw std::runtime_error("settings.json: \"ocr_languages\" must be Tesseract language "
                                 "names joined by \"+\", such as \"eng+por\"");
    }
    // A negative ocr_max_pages becomes 0.
    settings.ocrMaxPages = std::max<int64_t>(0, settings.ocrMaxPages);

    // Write back every key so the file documents what can be set.
    const nlohmann::ordered_json before = json;
    // The snapshot is taken before the search and translation sections load, so any keys they add
    // also count as a change that triggers the write.
    loadSearchSettings(json, settings.search);
    loadTranslationSettings(json, settings.translation);
    // fill adds only missing keys and never overwrites what the operator wrote, even a clamped
    // value: a file saying 8 workers keeps 8 while the server uses 4.
    auto fill = [&json](const char* key, const auto& value) {
        if (!json.contains(key)) {
            json[key] = value;
        }
    };
    fill("terms_version", settings.termsVersion);
    fill("storage_quota_bytes", settings.storageQuotaBytes);
    fill("translation_quota_chars", settings.translationQuotaChars);
    fill("access_token_ttl_seconds", settings.accessTokenTtlSeconds);
    fill("refresh_token_ttl_seconds", settings.refreshTokenTtlSeconds);
    fill("max_upload_bytes", settings.maxUploadBytes);
    fill("max_json_bytes", settings.maxJsonBytes);
    fill("public_url", settings.publicUrl);
    fill("fetch_timeout_seconds", settings.fetchTimeoutSeconds);
    fill("conversion_timeout_seconds", settings.conversionTimeoutSeconds);
    fill("conversion_memory_mb", settings.conversionMemoryMb);
    fill("conversion_workers", settings.conversionWorkers);
    fill("ocr_enabled", settings.ocrEnabled);
    fill("ocr_languages", settings.ocrLanguages);
    fill("ocr_max_pages", settings.ocrMaxPages);
    fill("ocr_page_timeout_seconds", settings.ocrPageTimeoutSeconds);
    fill("export_timeout_seconds", settings.exportTimeoutSeconds);
    fill("export_memory_mb", settings.exportMemoryMb);
    fill("export_wait_seconds", settings.exportWaitSeconds);
    fill("login_failures_before_wait", settings.loginFailuresBeforeWait);
    fill("max_connections_per_address", settings.maxConnectionsPerAddress);
    fill("database_url", settings.databaseUrl);
    // The file is rewritten only when a key was added, so a complete file stays untouched at
    // start-up. ordered_json keeps the operator's order, with new keys at the end.
    if (json != before) {
        writeFileAtomically(file, json.dump(2) + "\n");
    }
    return settings;
}

std::string databaseLocation(const ServerOptions& options, const ServerSettings& settings) {
    // --database wins over "database_url", even when it is an empty string.
    const std::string url = options.databaseUrl.value_or(settings.databaseUrl);
    if (url.empty()) {
        return (options.dataDir / "sorvel.db").string();
    }
    if (!url.starts_with("postgresql://") && !url.starts_with("postgres://")) {
        throw std::runtime_error("the database URL must start with postgresql:// (or be empty "
                                 "for the SQLite file in the data folder)");
    }
    return url;
}

std::string legalText(const fs::path& dataDir, const std::string& name) {
    const fs::path dir = dataDir / "legal";
    const fs::path file = dir / (name + ".txt");
    if (auto text = readFile(file)) {
        return *text;
    }
    // A failure to create the folder is ignored; the write attempt below still runs and may fail
    // on its own.
    std::error_code ignored;
    fs::create_directories(dir, ignored);
    const std::string text = name == "termos" ? kDefaultTerms : kDefaultPrivacy;
    try {
        writeFileAtomically(file, text);
    } catch (const std::exception&) {
        // A read-only data folder still serves the default text.
    }
    return text;
}

} // namespace sorvel::server
