/*
 * Splits UTF-16 text into sentence spans with ICU's sentence break iterator and a list of
 * abbreviations after which no break should fall. The constructor wraps the locale's iterator in
 * ICU's abbreviation filter when one can be built, and keeps the same abbreviations in UTF-16 for
 * a second check. split trims spaces from each ICU segment, drops empty segments, and merges a
 * segment into the next when it ends in a listed abbreviation. toUtf16 and toUtf8 convert between
 * the encodings, and isSpaceUnit decides what trimming removes.
 */
#include "translation/segmenter.h"

#include <unicode/brkiter.h>
#include <unicode/filteredbrk.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <stdexcept>

namespace sorvel::server {

namespace {

// Abbreviations of research writing that ICU's own lists lack or only know capitalised.
const char* const kSegmenterAbbreviations[] = {
    "e.g.",    "i.e.", "E.g.",  "I.e.",   "et al.", "Fig.",  "Figs.", "fig.",  "figs.", "Eq.",
    "Eqs.",    "eq.",  "eqs.",  "Eqn.",   "eqn.",   "Sect.", "Sec.",  "Secs.", "sect.", "sec.",
    "Tab.",    "Tbl.", "Ref.",  "Refs.",  "ref.",   "refs.", "cf.",   "Cf.",   "vs.",   "resp.",
    "approx.", "Dr.",  "Prof.", "No.",    "Nos.",   "Vol.",  "vol.",  "pp.",   "Ch.",   "Chap.",
    "Eds.",    "Ed.",  "ca.",   "Suppl.", "Thm.",   "Prop.", "Def.",  "Alg.",  "Appx.", "Jr."};

} // namespace

// The result copies ICU's buffer, so it outlives the temporary UnicodeString.
std::u16string toUtf16(std::string_view utf8) {
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), int32_t(utf8.size())));
    return std::u16string(reinterpret_cast<const char16_t*>(text.getBuffer()),
                          size_t(text.length()));
}

std::string toUtf8(std::u16string_view utf16) {
    std::string out;
    // The read-only aliasing constructor reads the UTF-16 in place for the conversion, without
    // copying it first.
    icu::UnicodeString(false, reinterpret_cast<const UChar*>(utf16.data()), int32_t(utf16.size()))
        .toUTF8String(out);
    return out;
}

// Looks at single code units, so only spaces in the Basic Multilingual Plane count, plus tab, line
// breaks, no-break space and the byte-order mark.
bool isSpaceUnit(char16_t unit) {
    return u_isUWhiteSpace(UChar32(unit)) || unit == u'\t' || unit == u'\n' || unit == u'\r' ||
           unit == 0x00A0 || unit == 0xFEFF;
}

SentenceSplitter::SentenceSplitter(const std::string& language) {
    UErrorCode status = U_ZERO_ERROR;
    // An empty language falls back to English rules.
    const icu::Locale locale(language.empty() ? "en" : language.c_str());
    std::unique_ptr<icu::BreakIterator> plain(
        icu::BreakIterator::createSentenceInstance(locale, status));
    if (U_FAILURE(status) || !plain) {
        throw std::runtime_error("no sentence rules");
    }
    std::unique_ptr<icu::FilteredBreakIteratorBuilder> builder(
        icu::FilteredBreakIteratorBuilder::createInstance(locale, status));
    // Without a filter builder the plain iterator is used, and only endsWithAbbreviation keeps
    // those sentences together.
    if (U_FAILURE(status) || !builder) {
        for (const char* abbreviation : kSegmenterAbbreviations) {
            m_abbreviations.push_back(toUtf16(abbreviation));
        }
        m_iterator = std::move(plain);
        return;
    }
    for (const char* abbreviation : kSegmenterAbbreviations) {
        m_abbreviations.push_back(toUtf16(abbreviation));
        // A failure to suppress one abbreviation is ignored; endsWithAbbreviation still handles
        // it.
        UErrorCode ignored = U_ZERO_ERROR;
        builder->suppressBreakAfter(icu::UnicodeString::fromUTF8(abbreviation), ignored);
    }
    m_iterator.reset(builder->wrapIteratorWithFilter(plain.release(), status));
    if (U_FAILURE(status) || !m_iterator) {
        throw std::runtime_error("no sentence rules");
    }
}

SentenceSplitter::~SentenceSplitter() = default;

// Spans are UTF-16 indices into text. From "See e.g. the fig. Next.", a break after "e.g." is
// merged, so the first span covers "See e.g. the fig.".
std::vector<SentenceSpan> SentenceSplitter::split(const std::u16string& text) {
    std::vector<SentenceSpan> out;
    const icu::UnicodeString unicode(false, reinterpret_cast<const UChar*>(text.data()),
                                     int32_t(text.size()));
    m_iterator->setText(unicode);
    int32_t from = m_iterator->first();
    bool joinNext = false;
    for (int32_t to = m_iterator->next(); to != icu::BreakIterator::DONE;
         from = to, to = m_iterator->next()) {
        int32_t start = from;
        int32_t end = to;
        while (start < end && isSpaceUnit(text[size_t(start)])) {
            ++start;
        }
        while (end > start && isSpaceUnit(text[size_t(end - 1)])) {
            --end;
        }
        // A segment of only spaces adds nothing and leaves joinNext as it was.
        if (start == end) {
            continue;
        }
        if (joinNext && !out.empty()) {
            out.back().end = end;
        } else {
            out.push_back({start, end});
        }
        // ICU's filter misses abbreviations with inner full stops ("e.g.", "i.e."): a sentence
        // that ends in one of ours goes on.
        joinNext = endsWithAbbreviation(text, out.back());
    }
    // The iterator keeps a pointer to the text, which lives only for this call.
    m_iterator->setText(icu::UnicodeString());
    return out;
}

// Compares by suffix against every listed abbreviation; at == 0 means the sentence is the
// abbreviation alone.
bool SentenceSplitter::endsWithAbbreviation(const std::u16string& text, SentenceSpan span) const {
    const std::u16string_view sentence(text.data() + span.start, size_t(span.end - span.start));
    for (const std::u16string& abbreviation : m_abbreviations) {
        if (sentence.size() < abbreviation.size() || !sentence.ends_with(abbreviation)) {
            continue;
        }
        const size_t at = sentence.size() - abbreviation.size();
        // A whole word: "Fig." but not "config."
        if (at == 0 || !u_isalnum(UChar32(sentence[at - 1]))) {
            return true;
        }
    }
    return false;
}

} // namespace sorvel::server
