#pragma once

#include <memory>
#include <string>
#include <vector>

namespace poppler {
class document;
class page;
} // namespace poppler

namespace sorvel::server {

struct Rect {
    double x0 = 0;
    double y0 = 0;
    double x1 = 0;
    double y1 = 0;

    [[nodiscard]] double width() const { return x1 - x0; }
    [[nodiscard]] double height() const { return y1 - y0; }
    [[nodiscard]] double cx() const { return (x0 + x1) / 2; }
    [[nodiscard]] double cy() const { return (y0 + y1) / 2; }
    [[nodiscard]] bool empty() const { return x1 <= x0 || y1 <= y0; }
    void unite(const Rect& other);
    [[nodiscard]] bool intersects(const Rect& other) const;
    [[nodiscard]] double overlapArea(const Rect& other) const;
    [[nodiscard]] bool contains(double x, double y) const {
        return x >= x0 && x <= x1 && y >= y0 && y <= y1;
    }
};

// One word of a page as the PDF draws it, in points from the page's top-left corner.
struct Word {
    std::string text; // UTF-8
    Rect box;
    double fontSize = 0;
    double baseline = 0; // from the page's top, 0 when unknown (OCR)
    bool bold = false;
    bool italic = false;
    bool mono = false; // a typewriter face: code and program output
    bool math = false; // a mathematics face
    bool smallCaps = false;
    bool spaceAfter = true;
};

struct PageText {
    int number = 0; // 1-based
    double width = 0;
    double height = 0;
    std::vector<Word> words; // in the reading order poppler finds
};

// Sets a word's style (bold, italic, typewriter, mathematics, small capitals) from its font's
// name.
void describeWordFont(Word& word, const std::string& rawName);

// Glyphs of the text layer that had no character in the file.
struct GlyphTally {
    int recovered = 0; // given their characters from the font's glyph names or encoding
    int unmapped = 0;  // drawn but still without a character
    int read = 0;      // of those, read from the page's rendering
};

struct GlyphReading;

// What the file says about itself: the document information dictionary and the XMP packet,
// as UTF-8 (empty when absent); read by readPdfInfo (conversion/metadata.h).
struct PdfInfo {
    std::string title;
    std::string author;
    std::string subject;
    std::string keywords;
    std::string xmp;
};

// The words of every page. Throws std::runtime_error("pdf_read_failed") for a file poppler
// cannot open. Glyphs without characters are read from the rendering when `reading` is given
// (conversion/glyph_ocr.h), else left out.
class PdfText {
public:
    explicit PdfText(const std::string& path, int maxPages, const GlyphReading* reading = nullptr);
    ~PdfText();
    PdfText(const PdfText&) = delete;
    PdfText& operator=(const PdfText&) = delete;

    [[nodiscard]] const std::vector<PageText>& pages() const { return m_pages; }
    [[nodiscard]] poppler::document& document() const { return *m_document; }
    [[nodiscard]] const GlyphTally& glyphs() const { return m_glyphs; }

private:
    std::unique_ptr<poppler::document> m_document;
    std::vector<PageText> m_pages;
    GlyphTally m_glyphs;
};

} // namespace sorvel::server
