/*
 * Runs one search page across the chosen scholarly sources. search starts a detached thread per
 * source, and each thread calls Shared::ask; search then waits on a shared Gathering until every
 * thread has reported or the time limit passes. ask first looks in the AnswerCache, then takes an
 * arXiv slot from the Pacer, borrows a client from the source's ClientPool and registers it in
 * Gathering::inFlight so that search can stop it, then parses the body with parseSourceAnswer. The
 * service and every worker hold Shared through a shared_ptr, so threads that outlive search can
 * still reach the pools, cache and pacer. mergeRanks then interleaves the answered lists by rank.
 */
#include "search/search_service.h"

#include "fetch.h"
#include "http_util.h"
#include "log.h"
#include "throttle.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace sorvel::server {

namespace {

using Clock = std::chrono::steady_clock;

// Together with ranksPerSource this sets how many ranks each source supplies; with three sources
// each gives 7, so a page can hold up to 21 hits before duplicates are merged.
constexpr int kPageSize = 20;
// A source's answer is read whole into memory; a search page is a few dozen kilobytes.
constexpr size_t kMaxAnswerBytes = size_t(5) * 1024 * 1024;
// An expired entry is dropped only when get next finds it, so it still counts toward kCacheEntries
// until it is read or evicted.
constexpr auto kCacheLifetime = std::chrono::minutes(10);
constexpr size_t kCacheEntries = 2000;
// This bounds only idle clients; clients in use are not limited, one per concurrent search of the
// source.
constexpr size_t kIdleClientsPerSource = 4;
// Searches per account: a burst of this many, then one more every two seconds.
constexpr double kRateBurst = 30;
constexpr double kRatePerSecond = 0.5;

// Each Source value is used as the index of its slot in basePaths and pools, which are filled in
// the order of kAllSources.
size_t sourceIndex(Source source) {
    return size_t(source);
}

// Connections kept open to one source. httplib serialises the requests of one client, so
// searches running at the same time each take their own; idle ones are kept for reuse.
class ClientPool {
public:
    explicit ClientPool(const HttpUrl& base) {
        const bool literal = base.host.find(':') != std::string::npos;
        m_origin = base.scheme + "://" + (literal ? "[" + base.host + "]" : base.host) + ":" +
                   std::to_string(base.port);
    }

    // Reuses the most recently returned idle client, or else makes a new one; the lock covers only
    // the idle list, so building a client never blocks other threads.
    std::shared_ptr<httplib::Client> take() {
        {
            std::lock_guard lock(m_mutex);
            if (!m_idle.empty()) {
                auto client = std::move(m_idle.back());
                m_idle.pop_back();
                return client;
            }
        }
        auto client = std::make_shared<httplib::Client>(m_origin);
        client->set_keep_alive(true);
        client->set_follow_location(true);
        // Targets from sourceTarget are already percent-encoded, so httplib must send them
        // unchanged rather than encode them again.
        client->set_url_encode(false);
        client->enable_server_certificate_verification(true);
        return client;
    }

    // Once four clients are idle, a handed-in client is not kept and is released with its last
    // shared_ptr.
    void give(std::shared_ptr<httplib::Client> client) {
        std::lock_guard lock(m_mutex);
        if (m_idle.size() < kIdleClientsPerSource) {
            m_idle.push_back(std::move(client));
        }
    }

private:
    std::string m_origin;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<httplib::Client>> m_idle;
};

// The hits of recent source answers by (source, query, offset, count), least recently used
// dropped first.
class AnswerCache {
public:
    // A hit moves the entry to the front of m_order, so eviction in put takes the least recently
    // read entry. The hits come back as a copy, since the entry may be evicted once the lock is
    // released.
    std::optional<std::vector<SearchHit>> get(const std::string& key) {
        std::lock_guard lock(m_mutex);
        auto it = m_index.find(key);
        if (it == m_index.end()) {
            return std::nullopt;
        }
        if (Clock::now() >= it->second->expires) {
            m_order.erase(it->second);
            m_index.erase(it);
            return std::nullopt;
        }
        m_order.splice(m_order.begin(), m_order, it->second);
        return it->second->hits;
    }

    // Replacing a key removes its old node first so m_index never points at a stale node; the back
    // of the list is then trimmed until at most kCacheEntries remain. An empty hit list is stored
    // like any other.
    void put(const std::string& key, std::vector<SearchHit> hits) {
        std::lock_guard lock(m_mutex);
        if (auto it = m_index.find(key); it != m_index.end()) {
            m_order.erase(it->second);
            m_index.erase(it);
        }
        m_order.push_front(Entry{key, Clock::now() + kCacheLifetime, std::move(hits)});
        m_index[key] = m_order.begin();
        while (m_order.size() > kCacheEntries) {
            m_index.erase(m_order.back().key);
            m_order.pop_back();
        }
    }

private:
    // The key is kept in the entry so that eviction from the back of m_order can erase the
    // matching m_index entry.
    struct Entry {
        std::string key;
        Clock::time_point expires;
        std::vector<SearchHit> hits;
    };
    std::mutex m_mutex;
    std::list<Entry> m_order;
    // List iterators stay valid across splice and across erasing other nodes, so the map can point
    // straight into m_order.
    std::unordered_map<std::string, std::list<Entry>::iterator> m_index;
};

// Hands out the moments at which requests to one source may be sent, at least `interval`
// apart.
class Pacer {
public:
    explicit Pacer(Clock::duration interval) : m_interval(interval) {}

    // None when the next free moment is at or after `deadline` (nothing is reserved then).
    std::optional<Clock::time_point> reserve(Clock::time_point deadline) {
        std::lock_guard lock(m_mutex);
        // The slot is now or the end of the last reservation, whichever is later. With a 3 s
        // interval and a deadline 8 s away, four searches at once get 0 s, 3 s and 6 s, and the
        // fourth, at 9 s, is refused. A zero interval never refuses, because every slot is then
        // now.
        const Clock::time_point slot = std::max(Clock::now(), m_next);
        if (m_interval.count() > 0 && slot >= deadline) {
            return std::nullopt;
        }
        // A reservation stands even if its search is later abandoned, so it still delays later
        // arXiv requests.
        m_next = slot + m_interval;
        return slot;
    }

private:
    std::mutex m_mutex;
    Clock::duration m_interval;
    Clock::time_point m_next{};
};

// Whitespace runs become one space and leading and trailing whitespace is dropped, e.g. "
// graph\t\tneural nets " gives "graph neural nets"; an all-blank query gives "".
std::string collapseSpaces(std::string_view text) {
    std::string out;
    bool space = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            space = !out.empty();
            continue;
        }
        if (space) {
            out.push_back(' ');
            space = false;
        }
        out.push_back(c);
    }
    return out;
}

// The state of one search, shared by the request thread and the threads asking the sources.
struct Gathering {
    // answers and inFlight have one slot per source, indexed like the sources vector; pending
    // counts the workers that have not yet reported.
    explicit Gathering(size_t count, Clock::time_point limit)
        : deadline(limit), answers(count), inFlight(count), pending(int(count)) {}

    const Clock::time_point deadline;
    std::mutex mutex;
    std::condition_variable changed;
    // An empty optional means no usable answer from that source; the worker fills it under mutex.
    std::vector<std::optional<std::vector<SearchHit>>> answers;
    // Holds the client now sending for each slot, so search can stop it at the deadline; ask
    // clears it when the request ends.
    std::vector<std::shared_ptr<httplib::Client>> inFlight;
    int pending;
    // Set by search once it stops waiting; ask checks it before sending, so late workers skip the
    // network.
    bool abandoned = false;

    bool isAbandoned() {
        std::lock_guard lock(mutex);
        return abandoned;
    }
};

} // namespace

struct SearchService::Shared {
    explicit Shared(SearchSettings searchSettings)
        : settings(std::move(searchSettings)),
          arxivPacer(std::chrono::duration_cast<Clock::duration>(
              std::chrono::duration<double>(settings.arxivIntervalSeconds))) {
        // This list must follow the order of kAllSources, because index i here is read back
        // through sourceIndex.
        const std::string* bases[] = {&settings.openAlexBaseUrl, &settings.arxivBaseUrl,
                                      &settings.crossrefBaseUrl, &settings.semanticScholarBaseUrl};
        for (size_t i = 0; i < kAllSources.size(); ++i) {
            // Checked when the settings were read.
            const HttpUrl base =
                parseHttpUrl(*bases[i]).value_or(HttpUrl{"http", "invalid", 80, "/"});
            // Trailing slashes are stripped because every target from sourceTarget starts with
            // '/'; a path ending in '/' would otherwise give a double slash.
            std::string path = base.target;
            while (!path.empty() && path.back() == '/') {
                path.pop_back();
            }
            basePaths[i] = path;
            pools[i] = std::make_unique<ClientPool>(base);
        }
        userAgent = "sorvel-server/0.1";
        if (!settings.contactEmail.empty()) {
            userAgent += " (mailto:" + settings.contactEmail + ")";
        }
    }

    std::optional<std::vector<SearchHit>> ask(Source source, const SourceQuery& query,
                                              Gathering& gathering, size_t slot);

    SearchSettings settings;
    std::string userAgent;
    std::array<std::string, kAllSources.size()> basePaths;
    std::array<std::unique_ptr<ClientPool>, kAllSources.size()> pools;
    AnswerCache cache;
    // Only arXiv requests are spaced out; the other sources are asked as soon as a worker reaches
    // them.
    Pacer arxivPacer;
};

// Returns one source's hits for one query, or empty when the source was skipped, failed or
// unreadable. The order of steps matters: the cache is checked before pacing, so a cached answer
// uses no arXiv slot, and pacing comes before the abandon check, so a worker that wakes after the
// search ended sends nothing.
std::optional<std::vector<SearchHit>> SearchService::Shared::ask(Source source,
                                                                 const SourceQuery& query,
                                                                 Gathering& gathering,
                                                                 size_t slot) {
    const std::string name(sourceName(source));
    // The key joins source name, cleaned text, offset and count with newlines, e.g.
    // "crossref\ngraph neural nets\n7\n7" for page 2 with three sources.
    const std::string key = name + '\n' + query.text + '\n' + std::to_string(query.offset) + '\n' +
                            std::to_string(query.count);
    if (auto cached = cache.get(key)) {
        return cached;
    }
    if (source == Source::arxiv) {
        const auto when = arxivPacer.reserve(gathering.deadline);
        if (!when) {
            logLine("search: arxiv skipped, its next free moment is past the time limit");
            return std::nullopt;
        }
        // The reservation was checked against the deadline, so this sleep ends before it; no lock
        // is held meanwhile.
        std::this_thread::sleep_until(*when);
    }
    if (gathering.isAbandoned()) {
        return std::nullopt;
    }
    // The remaining time is checked again because the sleep may have used it up.
    const auto remaining = gathering.deadline - Clock::now();
    if (remaining <= Clock::duration::zero()) {
        return std::nullopt;
    }
    ClientPool& pool = *pools[sourceIndex(source)];
    std::shared_ptr<httplib::Client> client = pool.take();
    // The whole remaining time becomes each of httplib's connect, read and write limits; the
    // content receiver below enforces the overall deadline.
    const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(remaining);
    client->set_connection_timeout(limit);
    client->set_read_timeout(limit);
    client->set_write_timeout(limit);
    {
        std::lock_guard lock(gathering.mutex);
        // Registered under the gathering mutex, which search also holds while it reads inFlight,
        // so search sees either this client or nothing.
        gathering.inFlight[slot] = client;
    }
    httplib::Headers headers = {{"User-Agent", userAgent},
                                {"Accept", source == Source::arxiv
                                               ? "application/atom+xml, application/xml"
                                               : "application/json"}};
    if (source == Source::semanticScholar && !settings.semanticScholarApiKey.empty()) {
        headers.emplace("x-api-key", settings.semanticScholarApiKey);
    }
    std::string body;
    int status = 0;
    bool tooLarge = false;
    // The response handler runs when the headers arrive and refuses a declared length above the
    // cap before any body is read. The content receiver applies the same cap to the bytes actually
    // received, which also covers answers without Content-Length, and stops once the deadline
    // passes. Either false return makes result an error.
    auto result = client->Get(
        basePaths[sourceIndex(source)] + sourceTarget(source, query), headers,
        [&](const httplib::Response& response) {
            status = response.status;
            if (response.has_header("Content-Length") &&
                response.get_header_value<uint64_t>("Content-Length") > kMaxAnswerBytes) {
                tooLarge = true;
                return false;
            }
            return true;
        },
        [&](const char* data, size_t size) {
            if (body.size() + size > kMaxAnswerBytes) {
                tooLarge = true;
                return false;
            }
            body.append(data, size);
            return Clock::now() < gathering.deadline;
        });
    {
        std::lock_guard lock(gathering.mutex);
        // Cleared before any early return, so search never stops a client that has gone back to
        // the pool.
        gathering.inFlight[slot].reset();
    }
    // tooLarge is tested before result because a refusal in a callback also makes result an error.
    if (tooLarge) {
        logLine("search: " + name + " answered more than the size limit");
        return std::nullopt;
    }
    if (!result) {
        logLine("search: " + name + " did not answer (" + httplib::to_string(result.error()) + ")");
        return std::nullopt;
    }
    if (status != 200) {
        logLine("search: " + name + " answered status " + std::to_string(status));
        return std::nullopt;
    }
    // Only a client whose request got status 200 goes back to the pool. It goes back before
    // parsing, so an unreadable body still leaves the connection reusable.
    pool.give(std::move(client));
    try {
        std::vector<SearchHit> hits = parseSourceAnswer(source, body);
        // A source may return more than it was asked for; trimming keeps each source's share at k.
        if (hits.size() > size_t(query.count)) {
            hits.resize(size_t(query.count));
        }
        // The answer is cached even when search has already given up, so the same search repeated
        // within ten minutes needs no request.
        cache.put(key, hits);
        return hits;
    } catch (const SourceAnswerError& error) {
        logLine("search: " + name + " answered something unreadable (" + error.what() + ")");
    } catch (const std::exception& error) {
        logLine("search: " + name + " answer failed: " + error.what());
    }
    return std::nullopt;
}

// Ceiling division: 4 sources give 5 each, 3 give (20 + 2) / 3 = 7, and 1 gives 20.
int ranksPerSource(size_t sourceCount) {
    if (sourceCount == 0) {
        return 0;
    }
    return int((kPageSize + sourceCount - 1) / sourceCount);
}

// Hits are taken rank by rank, with sources in order within each rank: sources A and B with A =
// [a1, a2] and B = [b1] yield a1, b1, a2. byDoi maps a lower-cased DOI to the index in merged of
// the first hit that carried it.
std::vector<MergedHit> mergeRanks(const std::vector<Source>& sources,
                                  const std::vector<std::vector<SearchHit>>& perSource) {
    std::vector<MergedHit> merged;
    std::unordered_map<std::string, size_t> byDoi;
    size_t deepest = 0;
    for (const auto& hits : perSource) {
        deepest = std::max(deepest, hits.size());
    }
    for (size_t rank = 0; rank < deepest; ++rank) {
        // The second bound keeps s inside perSource if the two vectors differ in length.
        for (size_t s = 0; s < sources.size() && s < perSource.size(); ++s) {
            if (rank >= perSource[s].size()) {
                continue;
            }
            const SearchHit& hit = perSource[s][rank];
            if (hit.doi) {
                const std::string key = toLowerAscii(*hit.doi);
                if (auto it = byDoi.find(key); it != byDoi.end()) {
                    MergedHit& kept = merged[it->second];
                    // A source that returns the same DOI twice is listed once.
                    if (std::find(kept.sources.begin(), kept.sources.end(), sources[s]) ==
                        kept.sources.end()) {
                        kept.sources.push_back(sources[s]);
                    }
                    SearchHit& first = kept.hit;
                    // The first hit keeps its own values; only an empty title or author list, or
                    // an absent venue, URL, PDF or year, is taken from the later hit.
                    if (first.title.empty()) {
                        first.title = hit.title;
                    }
                    if (first.authors.empty()) {
                        first.authors = hit.authors;
                    }
                    // The loop binds copies of the pointers, which still reach first and hit, so
                    // one loop fills three optional fields.
                    for (auto [mine, theirs] :
                         {std::pair{&first.venue, &hit.venue}, std::pair{&first.url, &hit.url},
                          std::pair{&first.pdfUrl, &hit.pdfUrl}}) {
                        if (!*mine) {
                            *mine = *theirs;
                        }
                    }
                    if (!first.year) {
                        first.year = hit.year;
                    }
                    continue;
                }
                // Hits without a DOI are never merged; each one gets its own row.
                byDoi.emplace(key, merged.size());
            }
            merged.push_back(MergedHit{hit, {sources[s]}});
        }
    }
    return merged;
}

SearchService::SearchService(SearchSettings settings, Database& db)
    : m_shared(std::make_shared<Shared>(std::move(settings))), m_db(db) {}

SearchService::~SearchService() = default;

int64_t SearchService::admit(const std::string& accountId) {
    // The account id is prefixed with "search\n" to form the key this limit is counted under.
    return admitRate(m_db, "search\n" + accountId, kRateBurst, kRatePerSecond);
}

SearchPageResult SearchService::search(const std::string& query, const std::vector<Source>& sources,
                                       int page) {
    SearchPageResult out;
    // With no sources the page is empty with no failures, and no thread starts.
    if (sources.empty()) {
        return out;
    }
    const int k = ranksPerSource(sources.size());
    SourceQuery sourceQuery;
    sourceQuery.text = collapseSpaces(query);
    // Page 2 with three sources asks each for offset 7 and count 7; pages are counted from 1.
    sourceQuery.offset = (page - 1) * k;
    sourceQuery.count = k;
    sourceQuery.contactEmail = m_shared->settings.contactEmail;

    const auto limit = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(m_shared->settings.searchTimeoutSeconds));
    auto gathering = std::make_shared<Gathering>(sources.size(), Clock::now() + limit);
    for (size_t i = 0; i < sources.size(); ++i) {
        // Each worker captures copies of the query and index and the shared pointers, and nothing
        // from this stack frame, because it may run after search has returned.
        auto work = [shared = m_shared, gathering, source = sources[i], sourceQuery, i] {
            std::optional<std::vector<SearchHit>> hits;
            // Exceptions are caught inside the thread; one escaping a detached thread would call
            // std::terminate.
            try {
                hits = shared->ask(source, sourceQuery, *gathering, i);
            } catch (const std::exception& error) {
                logLine(std::string("search: ") + std::string(sourceName(source)) +
                        " failed: " + error.what());
            }
            std::lock_guard lock(gathering->mutex);
            gathering->answers[i] = std::move(hits);
            --gathering->pending;
            gathering->changed.notify_all();
        };
        try {
            // Detached threads are never joined, so a slow source cannot hold the request past the
            // deadline.
            std::thread(std::move(work)).detach();
        } catch (const std::system_error& error) {
            logLine(std::string("search: cannot start a thread: ") + error.what());
            // A thread that never started will never report, so pending is lowered here to keep
            // search from waiting out the whole limit; its answer stays empty and the source is
            // listed as failed.
            std::lock_guard lock(gathering->mutex);
            --gathering->pending;
        }
    }

    std::vector<std::optional<std::vector<SearchHit>>> answers;
    {
        std::unique_lock lock(gathering->mutex);
        // Returns when every worker has reported or the deadline passes, whichever comes first.
        gathering->changed.wait_until(lock, gathering->deadline,
                                      [&] { return gathering->pending == 0; });
        gathering->abandoned = true;
        // Copied rather than moved, because late workers may still write into answers after this
        // point.
        answers = gathering->answers;
        // A source still busy is cut off, from a thread of its own: stopping a client waits
        // while it is still connecting.
        for (auto& client : gathering->inFlight) {
            if (client) {
                try {
                    std::thread([client] { client->stop(); }).detach();
                } catch (const std::system_error&) {
                    // Its own time limits end the request a little later.
                }
            }
        }
    }

    // Sources that answered keep their order for mergeRanks; a source that answered with an empty
    // list counts as answered, not failed.
    std::vector<Source> answered;
    std::vector<std::vector<SearchHit>> perSource;
    for (size_t i = 0; i < sources.size(); ++i) {
        if (answers[i]) {
            answered.push_back(sources[i]);
            perSource.push_back(std::move(*answers[i]));
        } else {
            out.failed.push_back(sources[i]);
        }
    }
    out.results = mergeRanks(answered, perSource);
    return out;
}

} // namespace sorvel::server
