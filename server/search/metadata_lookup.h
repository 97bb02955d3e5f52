#pragma once

// Completes what the converter found in a PDF with what Crossref knows about the work (found by
// its DOI, or by title and first author when both match), and takes OpenAlex's topics when the
// article states no keywords. Every lookup has a time limit; answers are cached; a service that
// cannot be reached leaves the article as the converter found it.
#include "json.h"
#include "search/search_settings.h"

#include <chrono>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace sorvel::server {

class MetadataLookup {
public:
    // `loopbackOnly`: only services on this machine are asked (a development server).
    MetadataLookup(SearchSettings settings, bool loopbackOnly);

    // Completes the converter's "meta.json" object (title, journal, publisher, topics, csl) in
    // place. Never throws.
    void complete(Json& meta);

    [[nodiscard]] bool enabled() const { return m_enabled; }

private:
    struct Answer {
        int status = 0; // 0: no answer
        std::string body;
    };
    Answer get(const std::string& baseUrl, const std::string& target);
    std::optional<Json> crossrefWork(const Json& csl);
    std::vector<std::string> openAlexTopics(const std::string& doi);

    // Cached results by request: the found value, or null for "nothing matches".
    std::optional<Json> cached(const std::string& key);
    void remember(const std::string& key, Json value);

    SearchSettings m_settings;
    bool m_enabled = false;
    std::string m_userAgent;
    std::mutex m_mutex;
    struct Entry {
        std::string key;
        std::chrono::steady_clock::time_point expires;
        Json value;
    };
    std::list<Entry> m_order;
    std::unordered_map<std::string, std::list<Entry>::iterator> m_index;
    // A service that did not answer is left alone for a while (by base address), so that a
    // batch of uploads does not wait out every time limit while the server is offline.
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> m_quietUntil;
};

} // namespace sorvel::server
