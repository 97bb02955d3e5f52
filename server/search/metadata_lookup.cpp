/*
 * Fills in a converted article's bibliographic data from Crossref and its topics from OpenAlex.
 * complete drives the work: crossrefWork finds the registered work by DOI or by title and first
 * author, and agreesWith rejects a DOI that belongs to a different work. The agreed fields are
 * then merged into the CSL object and the top-level title, journal and publisher, and
 * openAlexTopics supplies topics when the article has none. Both services go through get, which
 * enforces one deadline per request and pauses a base address for a minute after it fails.
 * Results, "nothing matches" included, sit in a mutex-guarded cache of at most 1000 entries kept
 * 24 hours each, with the least recently used dropped first.
 */
#include "search/metadata_lookup.h"

#include "accounts.h"
#include "conversion/lines.h"
#include "fetch.h"
#include "log.h"
#include "search/sources.h"

#include <httplib.h>

#include <algorithm>

namespace sorvel::server {

namespace {

using LookupClock = std::chrono::steady_clock;

// A body that would exceed 4 MiB is abandoned and treated as no answer.
constexpr size_t kLookupMaxAnswerBytes = size_t(4) * 1024 * 1024;
constexpr auto kLookupCacheLifetime = std::chrono::hours(24);
constexpr size_t kLookupCacheEntries = 1000;
// At most 6 topics are kept, and a topic longer than 40 code points is skipped rather than
// shortened.
constexpr size_t kLookupMaxTopics = 6;
constexpr size_t kLookupMaxTopicLength = 40;
constexpr auto kLookupPause = std::chrono::seconds(60);

// Letters and digits only, lower case, accents of Latin letters dropped: texts that differ only
// in case, accents, spacing or punctuation give the same key.
std::string lookupKey(std::string_view text) {
    // Indexed by code point minus 0xC0, so its 64 entries cover 0xC0 to 0xFF, and a space entry
    // means the character is dropped. Every code point above 0xFF is dropped as well.
    static const char* const latin = "aaaaaaaceeeeiiiidnooooo ouuuuyts"
                                     "aaaaaaaceeeeiiiidnooooo ouuuuyty";
    std::string out;
    for (char32_t c : toUtf32(text)) {
        if (c >= U'A' && c <= U'Z') {
            out.push_back(char(c - U'A' + U'a'));
        } else if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) {
            out.push_back(char(c));
        } else if (c >= 0xC0 && c <= 0xFF && latin[c - 0xC0] != ' ') {
            out.push_back(latin[c - 0xC0]);
        }
    }
    return out;
}

std::string lookupText(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The family name, or the literal name of a group.
std::string lookupFamily(const Json& person) {
    if (!person.is_object()) {
        return {};
    }
    std::string family = lookupText(person, "family");
    return family.empty() ? lookupText(person, "literal") : family;
}

// Crossref sometimes keeps a middle initial with the family name ("M. Bran").
bool sameFamily(const std::string& ours, const std::string& theirs) {
    const std::string a = lookupKey(ours);
    const std::string b = lookupKey(theirs);
    if (a.empty() || b.empty()) {
        return false;
    }
    // With no space, rfind gives npos, and npos + 1 wraps to 0, so lastWord is the key of the
    // whole name. For "M. Bran" it is "bran", so our "Bran" matches.
    const std::string lastWord = lookupKey(theirs.substr(theirs.rfind(' ') + 1));
    return a == b || a == lastWord;
}

bool sameAuthors(const Json& ours, const Json& theirs) {
    // Authors match only position by position with equal counts; a different order or one missing
    // author counts as a difference.
    if (!ours.is_array() || !theirs.is_array() || ours.size() != theirs.size()) {
        return false;
    }
    for (size_t i = 0; i < ours.size(); ++i) {
        if (!sameFamily(lookupFamily(ours[i]), lookupFamily(theirs[i]))) {
            return false;
        }
    }
    return true;
}

std::string firstFamily(const Json& csl) {
    auto authors = csl.find("author");
    if (authors == csl.end() || !authors->is_array() || authors->empty()) {
        return {};
    }
    return lookupFamily(authors->front());
}

// Whether the registered work can be the article: a DOI printed near a citation may be the
// cited work's. The titles share most of their words, or the first authors agree; an article
// that has neither stated is taken at its DOI's word.
bool agreesWith(const Json& ours, const Json& theirs) {
    const std::string ourTitle = lookupText(ours, "title");
    const std::string ourFamily = firstFamily(ours);
    if (ourTitle.empty() && ourFamily.empty()) {
        return true;
    }
    // A first-author match is enough; otherwise the titles decide, even when our family name is
    // known and differs.
    if (!ourFamily.empty() && sameFamily(ourFamily, firstFamily(theirs))) {
        return true;
    }
    // Splits on spaces only and keeps words whose key has at least four characters, so short words
    // such as "of" do not count.
    auto words = [](const std::string& text) {
        std::vector<std::string> out;
        std::string word;
        for (char c : text + " ") {
            if (c == ' ') {
                if (const std::string key = lookupKey(word); key.size() >= 4) {
                    out.push_back(key);
                }
                word.clear();
            } else {
                word.push_back(c);
            }
        }
        return out;
    };
    const std::vector<std::string> theirWords = words(lookupText(theirs, "title"));
    const std::string ourKey = lookupKey(ourTitle);
    size_t shared = 0;
    for (const std::string& word : theirWords) {
        // Each of their words is searched for as a substring of our whole title key, which has no
        // spaces; "theory" counts inside "theoryofmind".
        shared += ourKey.find(word) != std::string::npos ? 1 : 0;
    }
    // At least 70% of their long words must be found: with 10 words, 7 shared gives 70 >= 70. A
    // title with no long words never agrees this way.
    return !theirWords.empty() && shared * 10 >= theirWords.size() * 7;
}

bool isLoopbackHost(const std::string& host) {
    return host == "localhost" || host == "::1" || host.starts_with("127.");
}

} // namespace

// Lookup is on only if the settings enable it and, for a loopback-only server, both base addresses
// parse and name loopback hosts; one failing address disables both services.
MetadataLookup::MetadataLookup(SearchSettings settings, bool loopbackOnly)
    : m_settings(std::move(settings)) {
    m_enabled = m_settings.metadataLookup;
    if (loopbackOnly) {
        for (const std::string* base : {&m_settings.crossrefBaseUrl, &m_settings.openAlexBaseUrl}) {
            const auto url = parseHttpUrl(*base);
            m_enabled = m_enabled && url && isLoopbackHost(url->host);
        }
    }
    m_userAgent = "sorvel-server/0.1";
    if (!m_settings.contactEmail.empty()) {
        m_userAgent += " (mailto:" + m_settings.contactEmail + ")";
    }
}

std::optional<Json> MetadataLookup::cached(const std::string& key) {
    std::lock_guard lock(m_mutex);
    auto it = m_index.find(key);
    if (it == m_index.end()) {
        return std::nullopt;
    }
    // An expired entry is removed when it is read and reported as a miss; entries never read again
    // stay until size eviction drops them.
    if (LookupClock::now() >= it->second->expires) {
        m_order.erase(it->second);
        m_index.erase(it);
        return std::nullopt;
    }
    // Moves the entry to the front as most recently used, so eviction takes from the back.
    m_order.splice(m_order.begin(), m_order, it->second);
    return it->second->value;
}

void MetadataLookup::remember(const std::string& key, Json value) {
    std::lock_guard lock(m_mutex);
    if (auto it = m_index.find(key); it != m_index.end()) {
        m_order.erase(it->second);
        m_index.erase(it);
    }
    m_order.push_front(Entry{key, LookupClock::now() + kLookupCacheLifetime, std::move(value)});
    m_index[key] = m_order.begin();
    while (m_order.size() > kLookupCacheEntries) {
        m_index.erase(m_order.back().key);
        m_order.pop_back();
    }
}

// Status 0 with an empty body means no answer: a bad base address, a paused service, a failed
// connection, an oversized body or a passed deadline. A non-200 status that arrives in time is
// returned as is and does not pause the service.
MetadataLookup::Answer MetadataLookup::get(const std::string& baseUrl, const std::string& target) {
    Answer answer;
    const auto base = parseHttpUrl(baseUrl);
    if (!base) {
        return answer;
    }
    {
        std::lock_guard lock(m_mutex);
        auto quiet = m_quietUntil.find(baseUrl);
        if (quiet != m_quietUntil.end() && LookupClock::now() < quiet->second) {
            return answer;
        }
    }
    const bool literal = base->host.find(':') != std::string::npos;
    httplib::Client client(base->scheme + "://" + (literal ? "[" + base->host + "]" : base->host) +
                           ":" + std::to_string(base->port));
    // The configured timeout is fractional seconds. Connect, read and write each get it, and the
    // deadline bounds the whole request, including a body that keeps trickling in.
    const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::duration<double>(m_settings.metadataLookupTimeoutSeconds));
    const auto deadline = LookupClock::now() + limit;
    client.set_connection_timeout(limit);
    client.set_read_timeout(limit);
    client.set_write_timeout(limit);
    client.set_follow_location(true);
    client.set_url_encode(false);
    client.enable_server_certificate_verification(true);
    std::string path = base->target;
    // Trailing slashes come off the base path so that the target, which begins with '/', does not
    // produce "//".
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    const httplib::Headers headers = {{"User-Agent", m_userAgent}, {"Accept", "application/json"}};
    bool tooLarge = false;
    auto result = client.Get(
        path + target, headers,
        [&](const httplib::Response& response) {
            answer.status = response.status;
            return true;
        },
        [&](const char* data, size_t size) {
            if (answer.body.size() + size > kLookupMaxAnswerBytes) {
                tooLarge = true;
                return false;
            }
            answer.body.append(data, size);
            return LookupClock::now() < deadline;
        });
    if (!result || tooLarge || LookupClock::now() >= deadline) {
        logLine(std::string("metadata lookup: no answer in time from ") + base->host +
                "; not asked again for a minute");
        std::lock_guard lock(m_mutex);
        // Until this pause ends, calls to the same base address return no answer without
        // connecting.
        m_quietUntil[baseUrl] = LookupClock::now() + kLookupPause;
        return {};
    }
    return answer;
}

// The Crossref work of the article: the one with its DOI, else one whose title and first
// author are the article's. Null when nothing matches; none when Crossref did not answer.
std::optional<Json> MetadataLookup::crossrefWork(const Json& csl) {
    // Null comes back uncached when there is neither a DOI nor a title key of at least 12
    // characters plus a first author. A null found after asking is cached, while a missing or
    // unreadable answer returns none uncached, so the next call asks again.
    const std::string doi = lookupText(csl, "DOI");
    const std::string title = lookupText(csl, "title");
    const std::string family = firstFamily(csl);
    std::string target;
    std::string key;
    const std::string mailto =
        m_settings.contactEmail.empty() ? "" : "&mailto=" + percentEncode(m_settings.contactEmail);
    if (!doi.empty()) {
        // The key is lowercased, so DOIs differing only in case share a cache entry, as they are
        // also compared case-insensitively below.
        key = "crossref-doi\n" + toLowerAscii(doi);
        target = "/works?filter=" + percentEncode("doi:" + doi) + "&rows=2" + mailto;
    } else if (lookupKey(title).size() >= 12 && !family.empty()) {
        key = "crossref-title\n" + lookupKey(title) + "\n" + lookupKey(family);
        target = "/works?query.bibliographic=" + percentEncode(title) +
                 "&query.author=" + percentEncode(family) + "&rows=3" + mailto;
    } else {
        return Json(nullptr);
    }
    if (auto hit = cached(key)) {
        return hit;
    }
    const Answer answer = get(m_settings.crossrefBaseUrl, target);
    if (answer.status != 200) {
        if (answer.status != 0) {
            logLine("metadata lookup: crossref answered status " + std::to_string(answer.status));
        }
        return std::nullopt;
    }
    std::vector<Json> works;
    try {
        works = parseCrossrefWorks(answer.body);
    } catch (const std::exception& error) {
        logLine(std::string("metadata lookup: crossref answered something unreadable (") +
                error.what() + ")");
        return std::nullopt;
    }
    Json found = nullptr;
    for (const Json& work : works) {
        // By DOI, the DOIs must match ignoring case. By search, the title key must equal ours and
        // the first author must pass sameFamily, since a search also returns near matches.
        const bool match = !doi.empty()
                               ? toLowerAscii(lookupText(work, "DOI")) == toLowerAscii(doi)
                               : lookupKey(lookupText(work, "title")) == lookupKey(title) &&
                                     sameFamily(family, firstFamily(work));
        if (match) {
            found = work;
            break;
        }
    }
    remember(key, found);
    return found;
}

std::vector<std::string> MetadataLookup::openAlexTopics(const std::string& doi) {
    // Topics are cached as an array, an empty one when no returned work has this DOI, so that DOI
    // is not asked about again for 24 hours.
    const std::string key = "openalex-topics\n" + toLowerAscii(doi);
    std::optional<Json> known = cached(key);
    if (!known) {
        const std::string mailto = m_settings.contactEmail.empty()
                                       ? ""
                                       : "&mailto=" + percentEncode(m_settings.contactEmail);
        const Answer answer = get(m_settings.openAlexBaseUrl,
                                  "/works?filter=" + percentEncode("doi:" + doi) + mailto);
        if (answer.status != 200) {
            return {};
        }
        Json topics = Json::array();
        try {
            for (const WorkTopics& work : parseOpenAlexTopics(answer.body)) {
                if (work.doi && toLowerAscii(*work.doi) == toLowerAscii(doi)) {
                    for (const std::string& topic : work.topics) {
                        if (utf8Length(topic) <= kLookupMaxTopicLength &&
                            topics.size() < kLookupMaxTopics) {
                            topics.push_back(topic);
                        }
                    }
                    break;
                }
            }
        } catch (const std::exception& error) {
            logLine(std::string("metadata lookup: openalex answered something unreadable (") +
                    error.what() + ")");
            return {};
        }
        remember(key, topics);
        known = topics;
    }
    return known->get<std::vector<std::string>>();
}

void MetadataLookup::complete(Json& meta) {
    if (!m_enabled || !meta.is_object()) {
        return;
    }
    try {
        Json csl = meta.value("csl", Json::object());
        if (!csl.is_object()) {
            return;
        }
        std::optional<Json> work = crossrefWork(csl);
        if (work && work->is_object() && !agreesWith(csl, *work)) {
            // The DOI is another work's (a cited one): neither its data nor the DOI is kept.
            logLine("metadata lookup: the printed DOI belongs to another work");
            // With the DOI erased from csl, the topics lookup below is skipped too, since it reads
            // the DOI from csl.
            csl.erase("DOI");
            meta["csl"] = csl;
            work.reset();
        }
        if (work && work->is_object()) {
            // The article's own wording wins where the service differs only in case or
            // punctuation; otherwise the registered data is taken.
            for (const char* key : {"title", "container-title"}) {
                const std::string theirs = lookupText(*work, key);
                if (!theirs.empty() && lookupKey(theirs) != lookupKey(lookupText(csl, key))) {
                    csl[key] = theirs;
                }
            }
            // The whole author list is replaced when family names differ anywhere, and kept with
            // its own spelling when they all agree.
            if (work->contains("author") &&
                !sameAuthors(csl.value("author", Json()), (*work)["author"])) {
                csl["author"] = (*work)["author"];
            }
            for (const char* key :
                 {"type", "volume", "issue", "page", "issued", "DOI", "publisher", "URL"}) {
                if (work->contains(key)) {
                    csl[key] = (*work)[key];
                }
            }
            meta["csl"] = csl;
            if (auto title = lookupText(csl, "title"); !title.empty()) {
                meta["title"] = title;
            }
            if (auto journal = lookupText(csl, "container-title"); !journal.empty()) {
                meta["journal"] = journal;
            }
            if (auto publisher = lookupText(csl, "publisher"); !publisher.empty()) {
                meta["publisher"] = publisher;
            }
        }
        // Topics the article already has are kept; otherwise they are asked for with the DOI as it
        // stands now, which may be Crossref's.
        const Json topics = meta.value("topics", Json::array());
        const std::string doi = lookupText(csl, "DOI");
        if ((!topics.is_array() || topics.empty()) && !doi.empty()) {
            meta["topics"] = openAlexTopics(doi);
        }
    } catch (const std::exception& error) {
        logLine(std::string("metadata lookup failed: ") + error.what());
    }
}

} // namespace sorvel::server
