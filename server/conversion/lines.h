#pragma once

#include "conversion/pdf_text.h"

#include <string>
#include <vector>

namespace sorvel::server {

// One printed line: the words of a page that share a baseline, in reading order.
struct TextLine {
    int page = 0; // 1-based
    Rect box;
    double base = 0; // bottom of the main text (sub- and superscripts aside)
    std::string text;
    std::vector<Rect> wordBoxes;
    std::vector<size_t> wordStarts; // byte offset of each word in `text`
    std::vector<bool> wordBold;     // whether each word is set in bold
    std::vector<double> wordSizes;  // font size of each word
    double fontSize = 0;            // of most of its characters
    bool allBold = false;
    bool allSmallCaps = false;
    double styledShare = 0; // share of characters in bold or small capitals
    size_t boldPrefix = 0;  // bytes of text set in bold from the start of the line
    bool monoShare = false; // most characters in a typewriter face
    double mathShare = 0;   // share of characters in mathematics faces
    int words = 0;
    // Set by the analysis:
    bool runningHeader = false; // a running header or footer, or a page number (left out)
    bool contents = false;      // a line of a table of contents (left out too)
    int media = -1;             // index of the picture region that swallowed it
};

// Groups each page's words into lines.
[[nodiscard]] std::vector<TextLine> buildLines(const std::vector<PageText>& pages);

// Marks running headers and footers: lines near the top or bottom edge whose text (numbers
// aside) repeats on other pages, and lone page numbers. Returns the texts of those repeated.
std::vector<std::string> markRunningLines(std::vector<TextLine>& lines,
                                          const std::vector<PageText>& pages);

// Marks the lines of tables of contents (and lists of figures or tables): a "Contents" title
// and the entries that follow it, and any line with dot leaders. They are left out like running
// headers: the reader makes its own contents from the headings. Returns how many.
int markContents(std::vector<TextLine>& lines);

// The size of body text: the font size that covers most characters.
[[nodiscard]] double bodyFontSize(const std::vector<TextLine>& lines);

// Text helpers shared by the analysis.
[[nodiscard]] std::u32string toUtf32(std::string_view text);
[[nodiscard]] std::string toUtf8(std::u32string_view text);
[[nodiscard]] bool startsLower(std::string_view text);
[[nodiscard]] bool startsUpperOrDigit(std::string_view text);
[[nodiscard]] bool endsSentence(std::string_view text);
[[nodiscard]] std::string normalizedForRepeat(std::string_view text);

} // namespace sorvel::server
