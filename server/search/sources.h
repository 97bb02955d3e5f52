#pragma once

// The four open scholarly sources: how each is asked for one page of a search and how its
// answer becomes search hits. Pure functions; the network lives in search_service.
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel::server {

enum class Source { openAlex, arxiv, crossref, semanticScholar };

inline constexpr std::array<Source, 4> kAllSources = {Source::openAlex, Source::arxiv,
                                                      Source::crossref, Source::semanticScholar};

// "openalex", "arxiv", "crossref", "semanticscholar": the identifiers the app sends.
[[nodiscard]] std::string_view sourceName(Source source);
[[nodiscard]] std::optional<Source> sourceFromName(std::string_view name);

// One result as a source states it. Empty optionals are sent as null.
struct SearchHit {
    std::string title;
    std::vector<std::string> authors;
    std::optional<int> year;
    std::optional<std::string> venue;
    // Without any "https://doi.org/" prefix.
    std::optional<std::string> doi;
    // The landing page.
    std::optional<std::string> url;
    // Only an open-access PDF address the source states.
    std::optional<std::string> pdfUrl;
};

// An answer that is not what the source sends for a search (wrong shape, an error feed,
// malformed JSON or XML).
class SourceAnswerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SourceQuery {
    std::string text;
    int offset = 0;
    int count = 20;
    // Sent as "mailto" where a source has a polite pool; empty leaves it out.
    std::string contactEmail;
};

// The path below the source's base address and the query string, e.g.
// "/works?search=...&per-page=5&page=1".
[[nodiscard]] std::string sourceTarget(Source source, const SourceQuery& query);

// The hits of one answer body (status 200), in the source's order. Throws SourceAnswerError.
[[nodiscard]] std::vector<SearchHit> parseSourceAnswer(Source source, std::string_view body);

// The works of a Crossref answer (status 200 of "/works") as CSL-JSON items: title, authors
// with given and family names, container-title, volume, issue, page, issued, DOI, publisher,
// URL and the CSL type. Throws SourceAnswerError.
[[nodiscard]] std::vector<nlohmann::ordered_json> parseCrossrefWorks(std::string_view body);

// The DOI (normalised) and topic names of each work of an OpenAlex "/works" answer, topics
// in OpenAlex's order. Throws SourceAnswerError.
struct WorkTopics {
    std::optional<std::string> doi;
    std::vector<std::string> topics;
};
[[nodiscard]] std::vector<WorkTopics> parseOpenAlexTopics(std::string_view body);

// "https://doi.org/10.1/x", "doi:10.1/x" and "10.1/x" all give "10.1/x"; none when empty.
[[nodiscard]] std::optional<std::string> normalizeDoi(std::string_view text);

} // namespace sorvel::server
