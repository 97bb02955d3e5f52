// The online translation services: DeepL's HTTP API and a self-hosted LibreTranslate.
#include "translation/apertium.h"
#include "translation/engine.h"

#include "fetch.h"
#include "json.h"
#include "log.h"

#include <httplib.h>

#include <chrono>
#include <thread>

namespace sorvel::server {

namespace {

// An empty origin means the URL did not parse, and postWithRetries then throws
// translation_not_configured.
struct ServiceAddress {
    std::string origin; // scheme://host:port
    std::string prefix; // path before the endpoint, without a trailing slash
};

// IPv6 hosts are bracketed, and the port is always written. Trailing slashes leave the prefix: a
// target of "/lt//" gives "/lt", and "/" gives an empty prefix.
ServiceAddress serviceAddress(const std::string& base) {
    const auto url = parseHttpUrl(base);
    if (!url) {
        return {};
    }
    ServiceAddress out;
    const bool v6 = url->host.find(':') != std::string::npos;
    out.origin = url->scheme + "://" + (v6 ? "[" + url->host + "]" : url->host) + ":" +
                 std::to_string(url->port);
    out.prefix = url->target == "/" ? std::string() : url->target;
    while (!out.prefix.empty() && out.prefix.back() == '/') {
        out.prefix.pop_back();
    }
    return out;
}

// One POST with retries: a busy answer (429), a server error or no answer at all is tried again
// after a growing pause, then reported as "translation_unavailable". The answer's status and body
// otherwise go back to the caller.
struct ServiceAnswer {
    int status = 0;
    std::string body;
};

// The connect timeout is the request timeout capped at 10 s; read and write use the full value.
// After the first post come settings.retries retries, with waits starting at retryDelaySeconds and
// doubling each time. With 3 retries and 1 s, there are 4 posts with waits of 1, 2 and 4 s between
// them.
ServiceAnswer postWithRetries(const TranslationSettings& settings, const ServiceAddress& address,
                              const std::string& path, const httplib::Headers& headers,
                              const std::string& body, const char* serviceName) {
    if (address.origin.empty()) {
        throw TranslationFailure("translation_not_configured", true);
    }
    httplib::Client client(address.origin);
    const auto limit = std::chrono::duration<double>(settings.requestTimeoutSeconds);
    client.set_connection_timeout(std::chrono::duration_cast<std::chrono::microseconds>(
        std::min(limit, std::chrono::duration<double>(10))));
    client.set_read_timeout(std::chrono::duration_cast<std::chrono::microseconds>(limit));
    client.set_write_timeout(std::chrono::duration_cast<std::chrono::microseconds>(limit));
    double delay = settings.retryDelaySeconds;
    for (int64_t attempt = 0;; ++attempt) {
        // The prefix keeps endpoints below the service's base path, for example "/lt" +
        // "/translate".
        auto result = client.Post(address.prefix + path, headers, body, "application/json");
        int status = result ? result->status : 0;
        // Any answer below 500 except 429 is returned at once, including other client errors,
        // which each engine maps itself.
        if (result && status != 429 && status < 500) {
            return {status, result->body};
        }
        if (attempt >= settings.retries) {
            // Status numbers only: an answer could echo what was sent, key included.
            logLine(std::string(serviceName) + " did not answer usefully (" +
                    (result ? "status " + std::to_string(status) : std::string("no answer")) +
                    "); giving up");
            throw TranslationFailure("translation_unavailable", true);
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(delay));
        delay *= 2;
    }
}

// Keeps the sentences aligned: the answer must be an array of exactly `expected` strings.
// Otherwise only this call fails (wholeJob false).
std::vector<std::string> stringsFrom(const Json& array, size_t expected) {
    std::vector<std::string> out;
    if (!array.is_array() || array.size() != expected) {
        throw TranslationFailure("translation_unavailable", false);
    }
    for (const Json& item : array) {
        if (!item.is_string()) {
            throw TranslationFailure("translation_unavailable", false);
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

class DeepLEngine : public TranslationEngine {
public:
    explicit DeepLEngine(const TranslationSettings& settings)
        : m_settings(settings), m_address(serviceAddress(settings.deeplBaseUrl)) {}

    // DeepL takes up to 50 texts and 128 KiB per request.
    [[nodiscard]] size_t maxTexts() const override { return 50; }
    [[nodiscard]] size_t maxBytes() const override { return 100 * 1024; }
    // Every language is accepted, and translate sends no source language.
    [[nodiscard]] bool reads(const std::string&) const override { return true; }

    std::vector<std::string> translate(const std::vector<std::string>& texts,
                                       const std::string&) override {
        Json request = Json::object();
        request["text"] = texts;
        request["target_lang"] = "PT-BR";
        // Every text is one sentence already: DeepL must not split or join them.
        request["split_sentences"] = "0";
        // Built on each call from m_settings, so whatever key the settings hold at that moment is
        // used.
        const httplib::Headers headers = {
            {"Authorization", "DeepL-Auth-Key " + m_settings.deeplApiKey}};
        const ServiceAnswer answer = postWithRetries(m_settings, m_address, "/v2/translate",
                                                     headers, request.dump(), "DeepL");
        // A 403 or 456 stops the whole job; any other status except 200 costs only this call.
        if (answer.status == 403) {
            throw TranslationFailure("translation_auth_failed", true);
        }
        if (answer.status == 456) {
            throw TranslationFailure("translation_quota_exceeded", true);
        }
        if (answer.status != 200) {
            logLine("DeepL refused a request (status " + std::to_string(answer.status) + ")");
            throw TranslationFailure("translation_unavailable", false);
        }
        // Parsing without exceptions turns a malformed body into a discarded value, which is not
        // an object and so fails like an answer of the wrong shape.
        const Json json = Json::parse(answer.body, nullptr, false);
        const Json translations = json.is_object() ? json.value("translations", Json()) : Json();
        if (!translations.is_array() || translations.size() != texts.size()) {
            throw TranslationFailure("translation_unavailable", false);
        }
        // An entry without a string "text" becomes null, so stringsFrom rejects the whole answer.
        Json textsOnly = Json::array();
        for (const Json& item : translations) {
            textsOnly.push_back(item.is_object() ? item.value("text", Json()) : Json());
        }
        return stringsFrom(textsOnly, texts.size());
    }

private:
    // A reference: the settings must outlive the engine.
    const TranslationSettings& m_settings;
    ServiceAddress m_address;
};

class LibreTranslateEngine : public TranslationEngine {
public:
    explicit LibreTranslateEngine(const TranslationSettings& settings)
        : m_settings(settings), m_address(serviceAddress(settings.libretranslateUrl)) {}

    [[nodiscard]] size_t maxTexts() const override { return 50; }
    [[nodiscard]] size_t maxBytes() const override { return 20 * 1024; }
    [[nodiscard]] bool reads(const std::string&) const override { return true; }

    std::vector<std::string> translate(const std::vector<std::string>& texts,
                                       const std::string& language) override {
        Json request = Json::object();
        request["q"] = texts;
        // An empty language code is sent as "auto".
        request["source"] = language.empty() ? std::string("auto") : language;
        request["target"] = "pt";
        request["format"] = "text";
        // The key goes in the request body, and only when it is set.
        if (!m_settings.libretranslateApiKey.empty()) {
            request["api_key"] = m_settings.libretranslateApiKey;
        }
        const ServiceAnswer answer = postWithRetries(m_settings, m_address, "/translate", {},
                                                     request.dump(), "LibreTranslate");
        // Both 401 and 403 mean refused credentials and stop the whole job.
        if (answer.status == 401 || answer.status == 403) {
            throw TranslationFailure("translation_auth_failed", true);
        }
        if (answer.status != 200) {
            logLine("LibreTranslate refused a request (status " + std::to_string(answer.status) +
                    ")");
            throw TranslationFailure("translation_unavailable", false);
        }
        const Json json = Json::parse(answer.body, nullptr, false);
        const Json translated = json.is_object() ? json.value("translatedText", Json()) : Json();
        // A single text may come back as a plain string.
        if (translated.is_string() && texts.size() == 1) {
            return {translated.get<std::string>()};
        }
        return stringsFrom(translated, texts.size());
    }

private:
    const TranslationSettings& m_settings;
    ServiceAddress m_address;
};

} // namespace

// `name` always ends up holding the engine actually returned, "none" when the result is null.
std::unique_ptr<TranslationEngine> makeTranslationEngine(const TranslationSettings& settings,
                                                         bool dev, std::string& name) {
    name = settings.engine;
    if (name.empty()) {
        // With no engine set, Apertium is picked only in dev mode and only when installed.
        name = dev && apertiumInstalled(settings) ? "apertium" : "none";
    }
    if (name == "deepl") {
        // Created without checking the key or URL; an unparseable URL surfaces on the first call
        // as translation_not_configured.
        return std::make_unique<DeepLEngine>(settings);
    }
    if (name == "libretranslate") {
        if (settings.libretranslateUrl.empty()) {
            logLine("translation: \"libretranslate_url\" is not set; translation is off");
            name = "none";
            return nullptr;
        }
        return std::make_unique<LibreTranslateEngine>(settings);
    }
    if (name == "apertium") {
        if (!apertiumInstalled(settings)) {
            logLine("translation: Apertium (eng-spa, es-pt_BR) is not installed; translation is "
                    "off");
            name = "none";
            return nullptr;
        }
        return std::make_unique<ApertiumEngine>(settings.apertiumModesDir);
    }
    // An unknown engine name also turns translation off.
    name = "none";
    return nullptr;
}

} // namespace sorvel::server
