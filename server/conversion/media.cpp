// Pictures inside the text flow: figures, tables and display equations.
#include "conversion/layout.h"

#include "text_util.h"

#include <algorithm>
#include <cmath>
#include <regex>

namespace sorvel::server {

namespace {

// Matches a figure caption label at the start of the text. The label is one of the listed words,
// then a number in digits or in Roman I/V/X with an optional letter, optional punctuation, and a
// space or the end. "Figure 3: Results" and "FIG. II" fail or pass on the word list alone, while
// "Figures show" never matches because a number must follow the word. The regex is compiled once,
// on first use.
const std::regex& figureCaptionPattern() {
    static const std::regex pattern(
        R"(^(Figure|Fig\.|FIGURE|Figura|FIGURA|Gráfico|Ilustração)\s*[0-9IVX]+[A-Za-z]?\s*[.:\-–—]?(\s|$))");
    return pattern;
}

// Same shape as the figure pattern, for table labels: "Table II." and "Quadro 4 –" match, "Tables"
// does not.
const std::regex& tableCaptionPattern() {
    static const std::regex pattern(
        R"(^(Table|TABLE|Tabela|TABELA|Quadro|QUADRO)\s*[0-9IVX]+[A-Za-z]?\s*[.:\-–—]?(\s|$))");
    return pattern;
}

// Pushes every edge outward, so the box becomes 2·dx wider and 2·dy taller; negative values shrink
// it instead.
Rect grown(Rect r, double dx, double dy) {
    r.x0 -= dx;
    r.x1 += dx;
    r.y0 -= dy;
    r.y1 += dy;
    return r;
}

// Width of the x-range the two boxes share. It is negative when they are apart and then gives the
// distance between them: [0,10] and [15,20] give -5.
double horizontalOverlap(const Rect& a, const Rect& b) {
    return std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
}

// Gaps between words wider than a few spaces: the columns of a table.
int wideGaps(const TextLine& line) {
    // A gap counts when the space between consecutive word boxes exceeds 1.5 font sizes, so at 10
    // pt a gap wider than 15 units is a column break; lines with one word have none.
    int gaps = 0;
    for (size_t i = 1; i < line.wordBoxes.size(); ++i) {
        if (line.wordBoxes[i].x0 - line.wordBoxes[i - 1].x1 > line.fontSize * 1.5) {
            ++gaps;
        }
    }
    return gaps;
}

// A table row either has a wide gap or is mostly figures: it needs some digits and at least as
// many digits as ASCII letters. "12.5 3.4 7" qualifies, "Total 12" (5 letters, 2 digits) does not;
// letters beyond ASCII are not counted.
bool looksTabular(const TextLine& line) {
    if (wideGaps(line) >= 1) {
        return true;
    }
    // Rows of figures.
    int digits = 0;
    int letters = 0;
    for (char c : line.text) {
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            ++letters;
        }
    }
    return digits > 0 && digits >= letters;
}

// True when the text ends in a parenthesised number of one to three digits with an optional small
// letter, such as "(12)" or "( 3a )", the way display equations are numbered.
bool hasEquationNumber(const TextLine& line) {
    static const std::regex number(R"(\(\s*[0-9]{1,3}[a-z]?\s*\)$)");
    return std::regex_search(line.text, number);
}

// Ordinary sentences: several words of four or more small letters.
bool looksLikeProse(const TextLine& line) {
    // The appended space flushes the last run. Only unbroken runs of a–z count, and capitals or
    // other characters end a run, so "Because" counts as its six-letter tail; three runs of four
    // or more letters mark the line as prose.
    int longWords = 0;
    int letters = 0;
    for (char c : line.text + " ") {
        if (c >= 'a' && c <= 'z') {
            ++letters;
        } else {
            longWords += letters >= 4 ? 1 : 0;
            letters = 0;
        }
    }
    return longWords >= 3;
}

// The first line of a footnote: set smaller than the body, opening with its mark as a
// superscript (or an asterisk or dagger). Mathematics inside it stays in its text.
bool opensFootnote(const TextLine& line, double bodySize) {
    // A footnote line must be under 92% of the body size, e.g. under 9.2 pt with 10 pt text. Four
    // bytes are enough to decode the first UTF-8 character, and only that character is tested
    // against the Latin-1 superscripts, the ranges U+2070–U+2079 and U+1D43–U+1D5B, an asterisk or
    // a dagger.
    if (line.fontSize >= bodySize * 0.92 || line.text.empty()) {
        return false;
    }
    const std::u32string text = toUtf32(line.text.substr(0, 4));
    const char32_t c = text.empty() ? 0 : text[0];
    return c == U'¹' || c == U'²' || c == U'³' || (c >= 0x2070 && c <= 0x2079) ||
           (c >= 0x1D43 && c <= 0x1D5B) || c == U'*' || c == U'†' || c == U'‡';
}

struct PageInfo {
    double width = 0;
    double height = 0;
};

// Left and right edges of the text column around line `index`.
std::pair<double, double> columnAround(const std::vector<TextLine>& lines, size_t index,
                                       double bodySize) {
    // Scans a window of up to 12 lines on each side, clamped to the vector's ends, and widens the
    // line's own span by same-page neighbours that look like body text. Those are lines not in
    // headers or pictures, under 20% mathematics, within 1 pt of body size, and touching or
    // overlapping it horizontally. An indented line thus still gets the full column edges.
    const TextLine& line = lines[index];
    double left = line.box.x0;
    double right = line.box.x1;
    const size_t from = index >= 12 ? index - 12 : 0;
    const size_t to = std::min(lines.size(), index + 13);
    for (size_t i = from; i < to; ++i) {
        const TextLine& other = lines[i];
        if (other.page != line.page || other.runningHeader || other.media >= 0 ||
            other.mathShare > 0.2 || std::abs(other.fontSize - bodySize) > 1.0 ||
            horizontalOverlap(other.box, line.box) < 0) {
            continue;
        }
        left = std::min(left, other.box.x0);
        right = std::max(right, other.box.x1);
    }
    return {left, right};
}

} // namespace

// regex_search is used, but the pattern's ^ anchor means only a label at the very start of the
// text counts.
bool isFigureCaption(std::string_view text) {
    return std::regex_search(text.begin(), text.end(), figureCaptionPattern());
}

bool isTableCaption(std::string_view text) {
    return std::regex_search(text.begin(), text.end(), tableCaptionPattern());
}

// Works in three stages: figures from drawn areas, tables from captions, then footnote marking and
// display equations. Every stage skips lines whose media is already set, so a line claimed earlier
// never joins a later region. A region's index is its position in the returned vector, taken
// before push_back. Lines must be in page and reading order, because tables and equations grow by
// walking neighbouring indices.
std::vector<MediaRegion> findMedia(std::vector<TextLine>& lines, const std::vector<PageText>& pages,
                                   const std::vector<PageGraphics>& graphics, double bodySize) {
    std::vector<MediaRegion> media;
    std::vector<PageInfo> info(pages.size() + 1);
    for (const PageText& page : pages) {
        if (page.number > 0 && size_t(page.number) < info.size()) {
            info[size_t(page.number)] = {page.width, page.height};
        }
    }
    // The first region to claim a line keeps it; later claims through absorb leave media
    // unchanged.
    auto absorb = [&lines](size_t i, int region) {
        if (lines[i].media < 0) {
            lines[i].media = region;
        }
    };

    // Figures: drawings, with the labels inside and around them.
    for (size_t p = 0; p < graphics.size() && p < pages.size(); ++p) {
        const PageText& page = pages[p];
        for (const Rect& area : graphics[p].areas) {
            // Looks for the nearest figure caption on the same page that overlaps the drawing
            // horizontally, within six body sizes (60 units at 10 pt).
            int caption = -1;
            double best = 1e9;
            for (size_t i = 0; i < lines.size(); ++i) {
                const TextLine& line = lines[i];
                if (line.page != page.number || !isFigureCaption(line.text) ||
                    horizontalOverlap(line.box, area) <= 0) {
                    continue;
                }
                const double below = line.box.y0 - area.y1;
                const double above = area.y0 - line.box.y1;
                // Below is tried first and may overlap the drawing by 4 units. For a drawing
                // spanning y 100–300, a caption starting at y 310 gives 10. A caption ending at 95
                // gives below = -205, so above = 5 is used instead.
                const double distance = below >= -4 ? below : (above >= -4 ? above : 1e9);
                if (distance < bodySize * 6 && distance < best) {
                    best = distance;
                    caption = int(i);
                }
            }
            // Without a caption, a drawing is kept only when it is big (at least 18% of the page
            // width and 40 units tall) and its text coverage is at most 0.10.
            const double coverage = textCoverage(page, area);
            const bool big = area.width() >= page.width * 0.18 && area.height() >= 40;
            // A shaded box full of text (a code listing, an abstract) is text, not a picture.
            if (caption < 0 && (!big || coverage > 0.10)) {
                continue;
            }
            // Even a captioned area is dropped when it is taller than eight body sizes and its
            // coverage exceeds 0.35.
            if (caption >= 0 && coverage > 0.35 && area.height() > bodySize * 8) {
                continue;
            }
            MediaRegion region;
            region.kind = BlockKind::figure;
            region.page = page.number;
            region.box = area;
            region.captionLine = caption;
            const int index = int(media.size());
            // Three passes let the region grow. Lines absorbed in one pass enlarge region.box, and
            // the next pass's margin of 1.5 body sizes sideways and 1.3 vertically can reach
            // labels further out. Captions are never absorbed, so they stay as text.
            for (int pass = 0; pass < 3; ++pass) {
                const Rect near = grown(region.box, bodySize * 1.5, bodySize * 1.3);
                for (size_t i = 0; i < lines.size(); ++i) {
                    TextLine& line = lines[i];
                    if (line.page != page.number || line.runningHeader || line.media >= 0 ||
                        int(i) == caption || isFigureCaption(line.text)) {
                        continue;
                    }
                    // A line is inside when at least 60% of its area falls in the widened box, and
                    // zero-area lines never are. A label only has to touch the box, but it must be
                    // small: at most body size + 0.5, at most 14 words, narrower than 60% of the
                    // region, and not ending a sentence.
                    const double area = line.box.width() * line.box.height();
                    const bool inside = area > 0 && line.box.overlapArea(near) >= 0.6 * area;
                    const bool label = line.box.intersects(near) &&
                                       line.fontSize <= bodySize + 0.5 && line.words <= 14 &&
                                       line.box.width() < region.box.width() * 0.6 &&
                                       !endsSentence(line.text);
                    if (inside || label) {
                        absorb(i, index);
                        region.box.unite(line.box);
                    }
                }
            }
            // The words drawn inside the picture travel with it (for search and citation).
            for (size_t i = 0; i < lines.size(); ++i) {
                if (lines[i].media == index) {
                    if (!region.text.empty()) {
                        region.text += ' ';
                    }
                    region.text += lines[i].text;
                }
            }
            media.push_back(region);
        }
    }

    // Tables: the rows next to a "Table N" caption, with the rules around them.
    for (size_t c = 0; c < lines.size(); ++c) {
        if (lines[c].media >= 0 || lines[c].runningHeader || !isTableCaption(lines[c].text)) {
            continue;
        }
        const int page = lines[c].page;
        // Rules are looked up by page number minus one; outside the vector the pointer stays null
        // and the rule step is skipped.
        const PageGraphics* drawn =
            page >= 1 && size_t(page) <= graphics.size() ? &graphics[size_t(page) - 1] : nullptr;
        // Walks away from the caption one line at a time, downward (+1) or upward (-1), taking
        // tabular lines. It stops at a page change, a running header, a gap over 2.5 body sizes
        // from the last taken line, or a line lying more than 20 units clear of the caption
        // sideways. Lines already in a region are stepped over without moving the edge. When going
        // down and before any row, one close non-tabular line (gap under 0.8 body size) is passed
        // over as the caption's second line.
        auto collect = [&](int direction) {
            std::vector<size_t> rows;
            double edge = direction > 0 ? lines[c].box.y1 : lines[c].box.y0;
            // The caption's own continuation lines come first when the table is below it.
            size_t i = c;
            int misses = 0;
            while (true) {
                if (direction > 0) {
                    if (++i >= lines.size()) {
                        break;
                    }
                } else {
                    if (i == 0) {
                        break;
                    }
                    --i;
                }
                const TextLine& line = lines[i];
                if (line.page != page || line.runningHeader) {
                    break;
                }
                if (line.media >= 0) {
                    continue;
                }
                const double gap = direction > 0 ? line.box.y0 - edge : edge - line.box.y1;
                if (gap > bodySize * 2.5 || horizontalOverlap(line.box, lines[c].box) < -20) {
                    break;
                }
                if (!looksTabular(line)) {
                    if (rows.empty() && direction > 0 && gap < bodySize * 0.8 && misses == 0) {
                        // The caption goes on over another line.
                        edge = line.box.y1;
                        ++misses;
                        continue;
                    }
                    break;
                }
                rows.push_back(i);
                edge = direction > 0 ? line.box.y1 : line.box.y0;
            }
            return rows;
        };
        // The side with more rows wins and a tie keeps the rows below. Fewer than two rows means
        // no table, and the caption stays text.
        std::vector<size_t> rows = collect(+1);
        const std::vector<size_t> above = collect(-1);
        if (above.size() > rows.size()) {
            rows = above;
        }
        if (rows.size() < 2) {
            continue;
        }
        MediaRegion region;
        region.kind = BlockKind::table;
        region.page = page;
        region.captionLine = int(c);
        region.fontSize = lines[rows.front()].fontSize;
        for (size_t i : rows) {
            region.box.unite(lines[i].box);
        }
        // Rules lying within 1.5 body sizes above or below the rows and overlapping them
        // horizontally are added, so the table's borders fall inside the box.
        if (drawn) {
            for (const Rect& rule : drawn->rules) {
                if (rule.y0 >= region.box.y0 - bodySize * 1.5 &&
                    rule.y1 <= region.box.y1 + bodySize * 1.5 &&
                    horizontalOverlap(rule, region.box) > 0) {
                    region.box.unite(rule);
                }
            }
        }
        const int index = int(media.size());
        // After the rules widen the box, any other free line on the page with 60% of its area
        // inside joins, such as column headings that had no wide gaps. The caption itself stays
        // out.
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].page == page && lines[i].media < 0 && !lines[i].runningHeader && i != c &&
                lines[i].box.overlapArea(region.box) >=
                    0.6 * lines[i].box.width() * lines[i].box.height()) {
                absorb(i, index);
                if (!region.text.empty()) {
                    region.text += ' ';
                }
                region.text += lines[i].text;
            }
        }
        media.push_back(region);
    }

    // Footnotes: their first lines and the smaller lines that follow closely. Mathematics in
    // them stays in their text, not a picture beside it.
    std::vector<bool> footnote(lines.size(), false);
    for (size_t i = 0; i < lines.size(); ++i) {
        const TextLine& line = lines[i];
        footnote[i] = opensFootnote(line, bodySize) ||
                      (i > 0 && footnote[i - 1] && lines[i - 1].page == line.page &&
                       line.fontSize < bodySize * 0.92 && line.box.y1 > lines[i - 1].box.y0 &&
                       line.box.y0 - lines[i - 1].box.y1 < bodySize * 0.9);
    }
    // Display equations: indented lines set mostly in mathematics faces.
    for (size_t i = 0; i < lines.size(); ++i) {
        TextLine& line = lines[i];
        if (line.media >= 0 || line.runningHeader || line.monoShare || footnote[i]) {
            continue;
        }
        // Named, not bound: clang before 16 cannot capture a structured binding in a lambda.
        const std::pair<double, double> column = columnAround(lines, i, bodySize);
        const double left = column.first;
        const double right = column.second;
        // A display needs to be mathematical (at least 25% maths characters, or an equation number
        // plus '='). It must also be indented at least 1.5 body sizes from the column's left edge,
        // in a column at least 10 body sizes wide: at 10 pt, 15 units of indent in a column of 100
        // units or more.
        const double indent = line.box.x0 - left;
        const bool mathy = line.mathShare >= 0.25 ||
                           (hasEquationNumber(line) && line.text.find('=') != std::string::npos);
        if (!mathy || indent < bodySize * 1.5 || right - left < bodySize * 10) {
            continue;
        }
        // Lines of ordinary prose with a little mathematics stay text.
        int longWords = 0;
        size_t start = 0;
        while (start < line.text.size()) {
            size_t end = line.text.find(' ', start);
            if (end == std::string::npos) {
                end = line.text.size();
            }
            int letters = 0;
            for (size_t k = start; k < end; ++k) {
                const char ch = line.text[k];
                letters += (ch >= 'a' && ch <= 'z') ? 1 : 0;
            }
            longWords += letters >= 5 ? 1 : 0;
            start = end + 1;
        }
        if (longWords > 4 && line.mathShare < 0.5) {
            continue;
        }
        MediaRegion region;
        region.kind = BlockKind::equation;
        region.page = line.page;
        region.box = line.box;
        region.fontSize = line.fontSize;
        region.text = line.text;
        const int index = int(media.size());
        // The line is claimed before neighbours are gathered, so belongs() rejects it and it
        // cannot be added twice.
        line.media = index;
        // Neighbouring lines of the same display (numerators and denominators, matrix rows,
        // limits, continued formulas): indented, close, and not prose.
        auto belongs = [&](size_t at) {
            const TextLine& other = lines[at];
            if (other.page != line.page || other.media >= 0 || other.runningHeader ||
                other.monoShare || other.box.x0 - left < bodySize * 1.0 || looksLikeProse(other) ||
                footnote[at]) {
                return false;
            }
            const bool small = other.fontSize < bodySize - 0.5 || utf8Length(other.text) <= 40;
            return small || other.mathShare >= 0.25 || hasEquationNumber(other);
        };
        // Grows downward while each next line starts within 0.9 body size below the region and
        // does not end more than a body size above it. It stops at the first failure, so only
        // contiguous lines join.
        for (size_t j = i + 1; j < lines.size(); ++j) {
            TextLine& next = lines[j];
            if (next.box.y0 - region.box.y1 > bodySize * 0.9 ||
                next.box.y1 < region.box.y0 - bodySize || !belongs(j)) {
                break;
            }
            next.media = index;
            region.box.unite(next.box);
            region.text += ' ';
            region.text += next.text;
        }
        // Then grows upward in the same way, prepending text so region.text stays in reading
        // order. The j-- > 0 form runs from i-1 down to 0 without unsigned wraparound.
        for (size_t j = i; j-- > 0;) {
            TextLine& before = lines[j];
            if (region.box.y0 - before.box.y1 > bodySize * 0.9 || before.box.y0 > region.box.y1 ||
                !belongs(j)) {
                break;
            }
            before.media = index;
            region.box.unite(before.box);
            region.text = before.text + ' ' + region.text;
        }
        // Fraction bars and big delimiters are drawn, not typed.
        if (line.page >= 1 && size_t(line.page) <= graphics.size()) {
            // Rules within 2 units of the box vertically and narrower than the column join it;
            // drawn areas under six body sizes tall that touch the box join too.
            const PageGraphics& drawn = graphics[size_t(line.page) - 1];
            for (const Rect& rule : drawn.rules) {
                if (rule.y0 >= region.box.y0 - 2 && rule.y1 <= region.box.y1 + 2 &&
                    horizontalOverlap(rule, region.box) > 0 && rule.width() < (right - left)) {
                    region.box.unite(rule);
                }
            }
            for (const Rect& area : drawn.areas) {
                if (area.height() < bodySize * 6 && area.intersects(grown(region.box, 2, 2))) {
                    region.box.unite(area);
                }
            }
        }
        // A final 2-unit margin on every side keeps glyph edges inside the region.
        region.box = grown(region.box, 2, 2);
        media.push_back(region);
    }
    return media;
}

} // namespace sorvel::server
