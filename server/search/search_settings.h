#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace sorvel::server {

// Where and how the server searches the open scholarly sources. Kept flat in "settings.json"
// next to the other keys; plain http:// base addresses are accepted (a local stand-in).
struct SearchSettings {
    std::string openAlexBaseUrl = "https://api.openalex.org";
    std::string arxivBaseUrl = "https://export.arxiv.org/api";
    std::string crossrefBaseUrl = "https://api.crossref.org";
    std::string semanticScholarBaseUrl = "https://api.semanticscholar.org/graph/v1";
    // Sent as "x-api-key" when set; never logged.
    std::string semanticScholarApiKey;
    // Named in the User-Agent and sent as "mailto" (the polite pools of OpenAlex and Crossref).
    std::string contactEmail;
    double searchTimeoutSeconds = 8;
    // arXiv asks for no more than one request every three seconds.
    double arxivIntervalSeconds = 3;
    // Converted articles are completed from Crossref (and OpenAlex for topics), each lookup
    // within this time limit. A development server asks only services on this machine.
    bool metadataLookup = true;
    double metadataLookupTimeoutSeconds = 5;
};

// Reads the search keys of "settings.json" into `settings` and adds the missing ones to `json`
// with their defaults. Throws std::runtime_error for a value of the wrong type or a base address
// that is not an http(s) address.
void loadSearchSettings(nlohmann::ordered_json& json, SearchSettings& settings);

} // namespace sorvel::server
