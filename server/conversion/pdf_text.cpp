/*
 * Reads the words of a PDF's pages, with their boxes and font styles, and provides the rectangle
 * arithmetic used on word boxes. PdfText's constructor opens the file twice: through poppler for
 * the page count, size and orientation, and through GlyphTextReader for the words, which also adds
 * its glyph counts to m_glyphs. Once every page is read, glyphs still without characters may be
 * read from the rendering, and settleUnreadGlyphs then runs over all pages. describeWordFont sets
 * a word's style flags by looking for substrings in its lower-cased font name.
 */
#include "conversion/pdf_text.h"

#include "conversion/glyph_ocr.h"
#include "conversion/glyph_text.h"
#include "text_util.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <algorithm>
#include <stdexcept>

namespace sorvel::server {

namespace {

// Embedded font names carry a random prefix ("ABCDEF+CMBX12").
std::string baseFontName(const std::string& name) {
    // Only a '+' at index 6 marks a prefix: "ABCDEF+CMBX12" becomes "cmbx12", while "Foo+Bar"
    // keeps its whole name. The result is lower-cased because every list below is in lower case.
    const size_t plus = name.find('+');
    return toLowerAscii(plus == 6 ? name.substr(7) : name);
}

bool contains(const std::string& haystack, std::initializer_list<const char*> needles) {
    return std::any_of(needles.begin(), needles.end(), [&haystack](const char* needle) {
        return haystack.find(needle) != std::string::npos;
    });
}

} // namespace

void describeWordFont(Word& word, const std::string& rawName) {
    const std::string name = baseFontName(rawName);
    // Besides the substrings, a name longer than two characters that ends in "-b" counts as bold,
    // e.g. "times-b".
    word.bold = contains(name, {"bold", "cmbx", "cmb1", "black", "heavy", "semibold", "demi", "-bd",
                                ",bd", "lmroman10-bold", "sfbx", "cmssbx"}) ||
                (name.size() > 2 && name.ends_with("-b"));
    word.italic = contains(name, {"italic", "oblique", "cmti", "cmsl", "-it", ",it"});
    word.mono = contains(name, {"cmtt", "cmsltt", "cmitt", "courier", "mono", "typewriter", "lmtt",
                                "inconsolata", "consol", "beramono", "txtt", "pcrr", "nimbusmon",
                                "sourcecodepro", "menlo", "dejavusansm"});
    word.smallCaps =
        contains(name, {"cmcsc", "csc10", "csc9", "csc12", "smallcaps", "-sc", "caps"});
    // A name that matches both this list and the typewriter list counts as typewriter only.
    word.math = contains(name, {"cmmi", "cmsy", "cmex", "msam", "msbm", "math", "symbol", "euler",
                                "eufm", "rsfs", "stix", "cmr5", "cmr6", "cmr7"}) &&
                !word.mono;
}

namespace {

// Discards poppler's debug and error messages.
void quiet(const std::string&, void*) {}

} // namespace

// A default Rect is all zeros and empty, so uniting into it copies `other` instead of stretching
// from (0,0). An empty `other` changes nothing.
void Rect::unite(const Rect& other) {
    if (other.empty()) {
        return;
    }
    if (empty()) {
        *this = other;
        return;
    }
    x0 = std::min(x0, other.x0);
    y0 = std::min(y0, other.y0);
    x1 = std::max(x1, other.x1);
    y1 = std::max(y1, other.y1);
}

bool Rect::intersects(const Rect& other) const {
    // The comparisons are strict, so two boxes that only share an edge do not intersect.
    return x0 < other.x1 && other.x0 < x1 && y0 < other.y1 && other.y0 < y1;
}

double Rect::overlapArea(const Rect& other) const {
    // w and h are the sides of the common part: [0,10] and [5,20] give 5. Disjoint boxes give a
    // negative side and an area of 0.
    const double w = std::min(x1, other.x1) - std::max(x0, other.x0);
    const double h = std::min(y1, other.y1) - std::max(y0, other.y0);
    return w > 0 && h > 0 ? w * h : 0;
}

PdfText::PdfText(const std::string& path, int maxPages, const GlyphReading* reading) {
    // This is installed before loading, so messages about a broken file are swallowed as well.
    poppler::set_debug_error_function(quiet, nullptr);
    m_document.reset(poppler::document::load_from_file(path));
    // A locked file, or one without pages, is refused like a file that cannot be read.
    if (!m_document || m_document->is_locked() || m_document->pages() <= 0) {
        throw std::runtime_error("pdf_read_failed");
    }
    GlyphTextReader reader(path);
    if (!reader.ok()) {
        throw std::runtime_error("pdf_read_failed");
    }
    const int count = std::min(m_document->pages(), maxPages);
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<poppler::page> page(m_document->create_page(i));
        PageText text;
        text.number = i + 1;
        // A page poppler cannot create is still recorded, with its number but no size or words, so
        // m_pages[i] is always page i + 1.
        if (!page) {
            m_pages.push_back(std::move(text));
            continue;
        }
        const poppler::rectf rect = page->page_rect();
        const auto orientation = page->orientation();
        // For landscape and seascape pages, width and height are swapped so they describe the
        // turned page.
        const bool turned =
            orientation == poppler::page::landscape || orientation == poppler::page::seascape;
        text.width = turned ? rect.height() : rect.width();
        text.height = turned ? rect.width() : rect.height();
        text.words = reader.words(i + 1, m_glyphs);
        m_pages.push_back(std::move(text));
    }
    // Reading from the rendering runs only when a GlyphReading is given and some glyph is still
    // unmapped. settleUnreadGlyphs runs in either case.
    if (reading && m_glyphs.unmapped > 0) {
        m_glyphs.read = readUnreadGlyphs(*m_document, m_pages, *reading);
    }
    settleUnreadGlyphs(m_pages);
}

PdfText::~PdfText() = default;

} // namespace sorvel::server
