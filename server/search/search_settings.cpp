/*
 * Reads the search keys from the flat settings JSON, validates base addresses and time limits, and
 * writes defaults back for absent keys. readKey replaces a default only when the key is present
 * and not null. The base-address and range checks run after every key has been read, so an invalid
 * value throws std::runtime_error before fill changes json.
 */
#include "search/search_settings.h"

#include "fetch.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace sorvel::server {

namespace {

// A missing or null key leaves the default in value; a value that cannot convert to T, such as a
// string where a double is expected, becomes a runtime_error naming the key.
template <class T> void readKey(const nlohmann::ordered_json& json, const char* key, T& value) {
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

void checkBaseUrl(const char* key, std::string& value) {
    while (!value.empty() && value.back() == '/') {
        value.pop_back();
    }
    const auto url = parseHttpUrl(value);
    if (!url || url->target.find('?') != std::string::npos) {
        throw std::runtime_error(std::string("settings.json: \"") + key +
                                 "\" must be an http:// or https:// address without a query");
    }
}

} // namespace

void loadSearchSettings(nlohmann::ordered_json& json, SearchSettings& settings) {
    readKey(json, "openalex_base_url", settings.openAlexBaseUrl);
    readKey(json, "arxiv_base_url", settings.arxivBaseUrl);
    readKey(json, "crossref_base_url", settings.crossrefBaseUrl);
    readKey(json, "semanticscholar_base_url", settings.semanticScholarBaseUrl);
    readKey(json, "semanticscholar_api_key", settings.semanticScholarApiKey);
    readKey(json, "contact_email", settings.contactEmail);
    readKey(json, "search_timeout_seconds", settings.searchTimeoutSeconds);
    readKey(json, "arxiv_interval_seconds", settings.arxivIntervalSeconds);
    readKey(json, "metadata_lookup", settings.metadataLookup);
    readKey(json, "metadata_lookup_timeout_seconds", settings.metadataLookupTimeoutSeconds);
    checkBaseUrl("openalex_base_url", settings.openAlexBaseUrl);
    checkBaseUrl("arxiv_base_url", settings.arxivBaseUrl);
    checkBaseUrl("crossref_base_url", settings.crossrefBaseUrl);
    checkBaseUrl("semanticscholar_base_url", settings.semanticScholarBaseUrl);
    // The negated comparisons also reject NaN, which fails every comparison; the accepted range is
    // above 0 and up to 120.
    if (!(settings.searchTimeoutSeconds > 0) || settings.searchTimeoutSeconds > 120) {
        throw std::runtime_error(
            "settings.json: \"search_timeout_seconds\" must be above 0 and at most 120");
    }
    // Zero is allowed; the Pacer then hands out the current moment every time.
    if (!(settings.arxivIntervalSeconds >= 0) || settings.arxivIntervalSeconds > 60) {
        throw std::runtime_error(
            "settings.json: \"arxiv_interval_seconds\" must be between 0 and 60");
    }
    if (!(settings.metadataLookupTimeoutSeconds > 0) ||
        settings.metadataLookupTimeoutSeconds > 60) {
        throw std::runtime_error(
            "settings.json: \"metadata_lookup_timeout_seconds\" must be above 0 and at most 60");
    }

    // Only absent keys are written, so keys the file already holds, including null ones, stay as
    // written; the server uses settings, not json.
    auto fill = [&json](const char* key, const auto& value) {
        if (!json.contains(key)) {
            json[key] = value;
        }
    };
    fill("openalex_base_url", settings.openAlexBaseUrl);
    fill("arxiv_base_url", settings.arxivBaseUrl);
    fill("crossref_base_url", settings.crossrefBaseUrl);
    fill("semanticscholar_base_url", settings.semanticScholarBaseUrl);
    fill("semanticscholar_api_key", settings.semanticScholarApiKey);
    fill("contact_email", settings.contactEmail);
    fill("search_timeout_seconds", settings.searchTimeoutSeconds);
    fill("arxiv_interval_seconds", settings.arxivIntervalSeconds);
    fill("metadata_lookup", settings.metadataLookup);
    fill("metadata_lookup_timeout_seconds", settings.metadataLookupTimeoutSeconds);
}

} // namespace sorvel::server
