#pragma once

// Search in the open scholarly sources on behalf of the app. The sources named in a search are
// asked at once, each on its own thread and within one time limit; whatever has not answered
// by then is reported as failed and the answer goes out without it. Answers are cached for ten
// minutes, connections are kept open per source, arXiv is asked at most once per interval, and
// every account's search rate is limited.
#include "search/search_settings.h"
#include "search/sources.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sorvel::server {

class Database;

// A result of the merged page: the hit of the source that ranked it first, and every source
// of the page that found the same DOI.
struct MergedHit {
    SearchHit hit;
    std::vector<Source> sources;
};

struct SearchPageResult {
    std::vector<MergedHit> results;
    std::vector<Source> failed;
};

// Ranks per source on one page: ⌈20 / number of sources⌉.
[[nodiscard]] int ranksPerSource(size_t sourceCount);

// Page p takes ranks [(p−1)·k, p·k) of every source (`perSource` holds exactly those, in rank
// order, one list per source in the order asked) and interleaves them by rank, the sources in
// the order asked. A later hit whose DOI (in any letter case) is already on the page is
// dropped; its source joins the kept hit, which also takes any field it lacks from it.
[[nodiscard]] std::vector<MergedHit>
mergeRanks(const std::vector<Source>& sources,
           const std::vector<std::vector<SearchHit>>& perSource);

class SearchService {
public:
    // The per-account search limit is counted in `db`, shared by every server process.
    SearchService(SearchSettings settings, Database& db);
    ~SearchService();
    SearchService(const SearchService&) = delete;
    SearchService& operator=(const SearchService&) = delete;

    // Seconds the account must wait before it may search again; 0 lets the search through and
    // counts it.
    [[nodiscard]] int64_t admit(const std::string& accountId);

    // One page (from 1) of `query` in `sources` (in the order the app gave, without repeats).
    [[nodiscard]] SearchPageResult search(const std::string& query,
                                          const std::vector<Source>& sources, int page);

    struct Shared;

private:
    // Shared with the threads still asking a source that missed its time limit.
    std::shared_ptr<Shared> m_shared;
    Database& m_db;
};

} // namespace sorvel::server
