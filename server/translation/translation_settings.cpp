/*
 * Reads the translation keys of the parsed settings JSON into TranslationSettings. It checks the
 * engine name, the addresses and the time limits, and clamps the worker and retry counts. It then
 * writes the main keys that were absent back into the same JSON with their values from the
 * settings. Any invalid value ends loading with a runtime_error that names the key.
 */
#include "translation/translation_settings.h"

#include "fetch.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace sorvel::server {

namespace {

template <class T>
void readTranslationKey(const nlohmann::ordered_json& json, const char* key, T& value) {
    // A missing or null key keeps the default already in `value`; a value of the wrong type
    // becomes a runtime_error naming the key.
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

void checkTranslationUrl(const char* key, std::string& value) {
    while (!value.empty() && value.back() == '/') {
        value.pop_back();
    }
    if (value.empty()) {
        return;
    }
    const auto url = parseHttpUrl(value);
    if (!url || url->target.find('?') != std::string::npos) {
        throw std::runtime_error(std::string("settings.json: \"") + key +
                                 "\" must be an http:// or https:// address without a query");
    }
}

} // namespace

void loadTranslationSettings(nlohmann::ordered_json& json, TranslationSettings& settings) {
    readTranslationKey(json, "translation_engine", settings.engine);
    readTranslationKey(json, "deepl_base_url", settings.deeplBaseUrl);
    readTranslationKey(json, "deepl_api_key", settings.deeplApiKey);
    readTranslationKey(json, "libretranslate_url", settings.libretranslateUrl);
    readTranslationKey(json, "libretranslate_api_key", settings.libretranslateApiKey);
    readTranslationKey(json, "apertium_modes_dir", settings.apertiumModesDir);
    readTranslationKey(json, "translation_workers", settings.workers);
    readTranslationKey(json, "translation_max_chars", settings.maxChars);
    readTranslationKey(json, "translation_monthly_budget_chars", settings.monthlyBudgetChars);
    readTranslationKey(json, "translation_timeout_seconds", settings.jobTimeoutSeconds);
    readTranslationKey(json, "translation_request_timeout_seconds", settings.requestTimeoutSeconds);
    readTranslationKey(json, "translation_retries", settings.retries);
    readTranslationKey(json, "translation_retry_delay_seconds", settings.retryDelaySeconds);
    // The empty name stands for a key that was left out or null.
    static const char* const engines[] = {"", "deepl", "libretranslate", "apertium", "none"};
    if (std::find(std::begin(engines), std::end(engines), settings.engine) == std::end(engines)) {
        throw std::runtime_error("settings.json: \"translation_engine\" must be \"deepl\", "
                                 "\"libretranslate\", \"apertium\" or \"none\"");
    }
    checkTranslationUrl("deepl_base_url", settings.deeplBaseUrl);
    checkTranslationUrl("libretranslate_url", settings.libretranslateUrl);
    // Counts out of range are clamped rather than refused: 9 workers become 4, and -1 retries
    // become 0.
    settings.workers = std::clamp<int64_t>(settings.workers, 0, 4);
    settings.retries = std::clamp<int64_t>(settings.retries, 0, 10);
    // Written as negated comparisons, which also reject NaN.
    if (!(settings.jobTimeoutSeconds > 0) || !(settings.requestTimeoutSeconds > 0) ||
        !(settings.retryDelaySeconds >= 0)) {
        throw std::runtime_error("settings.json: translation time limits must be above 0");
    }

    // Writes only the keys the file lacks, so values set by hand are never overwritten. The modes
    // folder, request timeout, retries and retry delay are not written back.
    auto fill = [&json](const char* key, const auto& value) {
        if (!json.contains(key)) {
            json[key] = value;
        }
    };
    // Not chosen is written as null, so that a development server keeps its own default.
    if (!json.contains("translation_engine")) {
        json["translation_engine"] = nullptr;
    }
    fill("deepl_base_url", settings.deeplBaseUrl);
    fill("deepl_api_key", settings.deeplApiKey);
    fill("libretranslate_url", settings.libretranslateUrl);
    fill("libretranslate_api_key", settings.libretranslateApiKey);
    fill("translation_workers", settings.workers);
    fill("translation_max_chars", settings.maxChars);
    fill("translation_monthly_budget_chars", settings.monthlyBudgetChars);
    fill("translation_timeout_seconds", settings.jobTimeoutSeconds);
}

} // namespace sorvel::server
