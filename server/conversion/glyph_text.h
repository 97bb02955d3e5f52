#pragma once

#include "conversion/pdf_text.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class PDFDoc;

namespace sorvel::server {

// Reads the words of pages the way poppler's text layer does, and gives glyphs the file leaves
// without a character (the ligatures and dashes of Type 3 fonts made from TeX's bitmap fonts,
// whose glyphs are named after their codes) the characters their names or their font's
// encoding stand for. Presentation-form ligatures ("ﬁ") become their letters.
class GlyphTextReader {
public:
    explicit GlyphTextReader(const std::string& path);
    ~GlyphTextReader();
    GlyphTextReader(const GlyphTextReader&) = delete;
    GlyphTextReader& operator=(const GlyphTextReader&) = delete;

    [[nodiscard]] bool ok() const;
    // The words of page `number` (1-based), unrotated, in points from the top-left corner.
    [[nodiscard]] std::vector<Word> words(int number, GlyphTally& counts);

private:
    std::unique_ptr<PDFDoc> m_doc;
};

// Marks a glyph that has no character in the file and none from its name in the words read:
// kUnreadGlyph plus the glyph's advance in eighths of its word's font size, up to
// kUnreadGlyphSteps - 1 (code points the standard keeps for no character).
inline constexpr char32_t kUnreadGlyph = 0xFDD0;
inline constexpr int kUnreadGlyphSteps = 32;

[[nodiscard]] inline bool isUnreadGlyph(char32_t c) {
    return c >= kUnreadGlyph && c < kUnreadGlyph + kUnreadGlyphSteps;
}
// The advance of an unread glyph in ems of its word's font size.
[[nodiscard]] inline double unreadGlyphEms(char32_t c) {
    return double(c - kUnreadGlyph) / 8;
}
// Whether UTF-8 text holds an unread glyph (U+FDD0 to U+FDEF: EF B7 90 to EF B7 AF).
[[nodiscard]] inline bool hasUnreadGlyph(std::string_view text) {
    for (size_t at = text.find("\xEF\xB7"); at != std::string_view::npos && at + 2 < text.size();
         at = text.find("\xEF\xB7", at + 1)) {
        const auto last = static_cast<unsigned char>(text[at + 2]);
        if (last >= 0x90 && last <= 0xAF) {
            return true;
        }
    }
    return false;
}

// The characters a glyph name stands for when poppler knows none: ligature and dash names
// ("ff", "f_f_i", "endash"), empty for others.
[[nodiscard]] std::u32string charactersOfGlyphName(std::string_view name);

} // namespace sorvel::server
