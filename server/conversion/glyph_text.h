#pragma once

#include "conversion/pdf_text.h"

#include <memory>
#include <string>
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

// The characters a glyph name stands for when poppler knows none: ligature and dash names
// ("ff", "f_f_i", "endash"), empty for others.
[[nodiscard]] std::u32string charactersOfGlyphName(std::string_view name);

} // namespace sorvel::server
