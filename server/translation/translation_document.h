#pragma once

#include "json.h"
#include "translation/engine.h"
#include "translation/segmenter.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sorvel::server {

// A converted article cut into the sentences to translate.
struct TranslationPlan {
    struct Block {
        // Paragraphs, headings, list items and captions are translated; pictures, tables,
        // equations and code keep their own text.
        bool translatable = false;
        std::u16string text;
        std::vector<SentenceSpan> sentences;
    };
    std::string language;
    std::optional<std::string> title;
    std::optional<int64_t> convertedAt;
    std::vector<Block> blocks;
    // What the translation costs: UTF-16 code units of every sentence and of the title.
    int64_t characters = 0;
};

// The language of an article's running text ("en", "pt", ...; empty when unknown).
[[nodiscard]] std::string articleLanguage(const Json& content);

// Cuts the content ("content.json") into sentences with the rules of `language`.
[[nodiscard]] TranslationPlan planTranslation(const Json& content,
                                              std::optional<int64_t> convertedAt,
                                              const std::string& language);

// Translates a plan with `engine`, in calls within the engine's limits, and gives back the
// translation file ("translation.json"): the translated title, the conversion it belongs to and
// one element per block with its translated text and its sentences as four UTF-16 positions
// (original start, original end, translated start, translated end). A call that fails for its
// own texts leaves those blocks with null text; a failure of the whole job is thrown, and so is
// "translation_unavailable" once `deadline` passes. `stop` is asked between calls.
[[nodiscard]] std::string translateArticle(const TranslationPlan& plan, TranslationEngine& engine,
                                           std::chrono::steady_clock::time_point deadline,
                                           const std::function<bool()>& stop = {});

} // namespace sorvel::server
