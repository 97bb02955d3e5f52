#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class BreakIterator;
U_NAMESPACE_END

namespace sorvel::server {

// A sentence of a text in UTF-16 code units, end exclusive, without the whitespace around it.
struct SentenceSpan {
    int32_t start = 0;
    int32_t end = 0;
};

// Splits text into sentences with ICU's sentence rules for a language, with ICU's abbreviation
// suppressions plus those common in research articles ("Fig.", "et al.", "e.g.", ...), so that
// an abbreviation never ends a sentence. Not thread-safe: one per worker.
class SentenceSplitter {
public:
    // `language` is a language code such as "en"; unknown codes fall back to the root rules.
    explicit SentenceSplitter(const std::string& language);
    ~SentenceSplitter();
    SentenceSplitter(const SentenceSplitter&) = delete;
    SentenceSplitter& operator=(const SentenceSplitter&) = delete;

    // The sentences of `text` in order; every character that is not whitespace lies in one.
    [[nodiscard]] std::vector<SentenceSpan> split(const std::u16string& text);

private:
    [[nodiscard]] bool endsWithAbbreviation(const std::u16string& text, SentenceSpan span) const;

    std::unique_ptr<icu::BreakIterator> m_iterator;
    std::vector<std::u16string> m_abbreviations;
};

[[nodiscard]] std::u16string toUtf16(std::string_view utf8);
[[nodiscard]] std::string toUtf8(std::u16string_view utf16);
// White space as the reader counts it: Unicode white space and the usual separators.
[[nodiscard]] bool isSpaceUnit(char16_t unit);

} // namespace sorvel::server
