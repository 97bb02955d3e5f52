#pragma once

#include "conversion/pdf_text.h"

#include <chrono>
#include <string>
#include <vector>

namespace poppler {
class document;
}

namespace sorvel::server {

// How glyphs that have no character in the file (nor one their name or font explains) are read
// from the page's rendering.
struct GlyphReading {
    std::string languages = "eng+por";
    std::string workDir; // for the image Tesseract reads
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// Wherever the text layer lacks characters the page shows (words holding unread glyphs), renders
// the stretch of line around them, reads every such stretch of the document with Tesseract in one
// image, and gives each unread glyph the characters read in its place where the reading agrees
// with the known characters around it. Dashes take the length their glyph's width shows, quotes
// open or close by their place. Returns how many glyphs were read.
int readUnreadGlyphs(const poppler::document& document, std::vector<PageText>& pages,
                     const GlyphReading& reading);

// Unread glyphs that are left are dropped; a word is parted where a glyph of some width stood, as
// a gap in the text layer would part it.
void settleUnreadGlyphs(std::vector<PageText>& pages);

} // namespace sorvel::server
