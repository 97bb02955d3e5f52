#pragma once

#include "conversion/layout.h"
#include "json.h"
#include "text_util.h"

#include <optional>
#include <string>
#include <vector>

namespace sorvel::server {

struct ArticleMetadata {
    std::optional<std::string> title;
    std::optional<std::string> journal;
    std::optional<std::string> publisher;
    std::vector<std::string> topics;
    Json csl = Json::object();
};

// What the article says about itself: title (the PDF's own when meaningful, else the largest
// text of page 1), DOI, authors and year from the first pages, the journal from running
// headers, and topics from the words of the text.
[[nodiscard]] ArticleMetadata extractMetadata(const Layout& layout, const std::string& infoTitle);

// The topic names (at most three) whose keywords the text clearly uses.
[[nodiscard]] std::vector<std::string> classifyTopics(const std::string& text);

// The first valid DOI in the text, without trailing punctuation.
[[nodiscard]] std::optional<std::string> findDoi(const std::string& text);

} // namespace sorvel::server
