#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace sorvel::server {

// Which machine translation the server uses and its limits. Kept flat in "settings.json" next to
// the other keys (the account quota, "translation_quota_chars", is one of those).
struct TranslationSettings {
    // "deepl", "libretranslate", "apertium" or "none"; empty when not chosen (then a development
    // server uses Apertium when it is installed, any other server translates nothing).
    std::string engine;
    std::string deeplBaseUrl = "https://api-free.deepl.com";
    // Sent in the Authorization header only; never logged.
    std::string deeplApiKey;
    std::string libretranslateUrl;
    std::string libretranslateApiKey;
    // Where Apertium's language pairs put their modes.
    std::string apertiumModesDir = "/usr/share/apertium/modes";
    // 0 pauses translation: requests wait in "queued".
    int64_t workers = 1;
    // Articles with more characters to translate are refused.
    int64_t maxChars = 400'000;
    // Characters this server may translate in a calendar month, all accounts together; 0 means
    // no limit.
    int64_t monthlyBudgetChars = 0;
    // Limits of one article and of one request to an online service.
    double jobTimeoutSeconds = 1800;
    double requestTimeoutSeconds = 60;
    // Retries of a busy or unreachable service, waiting this long, then twice as long, ...
    int64_t retries = 3;
    double retryDelaySeconds = 1;
};

// Reads the translation keys of "settings.json" into `settings` and adds the missing ones to
// `json`. Throws std::runtime_error for a value of the wrong type or an unknown engine.
void loadTranslationSettings(nlohmann::ordered_json& json, TranslationSettings& settings);

} // namespace sorvel::server
