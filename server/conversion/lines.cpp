#include "conversion/lines.h"

#include "text_util.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <unordered_map>

namespace sorvel::server {

namespace {

// A short mark set small and raised (an affiliation letter, a footnote number) in superscript
// characters, so that it stays apart from the word it follows; nothing when a character has no
// superscript form.
std::optional<std::string> linesSuperscript(std::string_view word) {
    static const char* const digits[] = {"⁰", "¹", "²", "³", "⁴", "⁵", "⁶", "⁷", "⁸", "⁹"};
    static const char* const letters[] = {"ᵃ", "ᵇ", "ᶜ", "ᵈ", "ᵉ", "ᶠ", "ᵍ", "ʰ",     "ⁱ",
                                          "ʲ", "ᵏ", "ˡ", "ᵐ", "ⁿ", "ᵒ", "ᵖ", nullptr, "ʳ",
                                          "ˢ", "ᵗ", "ᵘ", "ᵛ", "ʷ", "ˣ", "ʸ", "ᶻ"};
    // Figures ("12", "1,3") or single letters ("a", "a,b"): words are not marks.
    if (word.empty() || word.size() > 5 ||
        (std::isalpha(static_cast<unsigned char>(word[0])) && word.size() > 1 && word[1] != ',')) {
        return std::nullopt;
    }
    std::string out;
    for (char c : word) {
        if (c >= '0' && c <= '9') {
            out += digits[c - '0'];
        } else if (c >= 'a' && c <= 'z' && letters[c - 'a']) {
            out += letters[c - 'a'];
        } else if (c == ',') {
            out += ',';
        } else {
            return std::nullopt;
        }
    }
    return out;
}

struct LineBuilder {
    TextLine line;
    double boldChars = 0;
    double capsChars = 0;
    double styledChars = 0;
    double monoChars = 0;
    double mathChars = 0;
    double chars = 0;
    std::map<double, double> sizes; // rounded size → characters
    double lastX1 = -1e9;
    bool lastSpaceAfter = true;
    double refY0 = 0;
    double refY1 = 0;
    double refBase = 0;       // baseline of the main text, 0 when unknown
    double firstBaseline = 0; // of the first word
    bool boldRun = true;

    void add(const Word& word) {
        const double n = double(utf8Length(word.text));
        if (line.words > 0) {
            const double gap = word.box.x0 - lastX1;
            if (lastSpaceAfter || gap > word.fontSize * 0.12) {
                line.text += ' ';
            }
        } else {
            refY0 = word.box.y0;
            refY1 = word.box.y1;
        }
        line.wordStarts.push_back(line.text.size());
        line.wordBold.push_back(word.bold);
        line.wordSizes.push_back(word.fontSize);
        std::optional<std::string> mark;
        if (line.words > 0 && raisedMark(word.fontSize, word.box, word.baseline)) {
            mark = linesSuperscript(word.text);
        }
        line.text += mark ? *mark : word.text;
        boldRun = boldRun && word.bold;
        if (boldRun) {
            line.boldPrefix = line.text.size();
        }
        line.box.unite(word.box);
        line.wordBoxes.push_back(word.box);
        chars += n;
        boldChars += word.bold ? n : 0;
        capsChars += word.smallCaps ? n : 0;
        styledChars += (word.smallCaps || word.bold) ? n : 0;
        monoChars += word.mono ? n : 0;
        mathChars += word.math ? n : 0;
        sizes[std::round(word.fontSize * 2) / 2] += n;
        lastX1 = word.box.x1;
        lastSpaceAfter = word.spaceAfter;
        ++line.words;
        // The line's own band follows its main text, not the sub- and superscripts.
        if (word.fontSize >= line.fontSize * 0.9) {
            refY0 = std::min(refY0, word.box.y0);
            refY1 = std::max(refY1, word.box.y1);
            refBase = std::max(refBase, word.baseline);
        }
        if (line.words == 1) {
            firstBaseline = word.baseline;
        }
        line.fontSize = std::max(line.fontSize, 0.0);
        double best = 0;
        for (const auto& [size, count] : sizes) {
            if (count > best || (count == best && size > line.fontSize)) {
                best = count;
                line.fontSize = size;
            }
        }
    }

    // Set smaller than the line's text and raised above its baseline (a subscript is lowered).
    [[nodiscard]] bool raisedMark(double size, const Rect& box, double baseline) const {
        if (size > line.fontSize * 0.82) {
            return false;
        }
        if (baseline > 0 && refBase > 0) {
            return baseline < refBase - line.fontSize * 0.2;
        }
        return box.y1 < refY1 - line.fontSize * 0.15;
    }

    // Whether `word` continues this line: to the right of it and overlapping its band.
    [[nodiscard]] bool continues(const Word& word) const {
        if (line.words == 0) {
            return true;
        }
        const double top = std::max(refY0, word.box.y0);
        const double bottom = std::min(refY1, word.box.y1);
        const double overlap = bottom - top;
        const double smaller = std::min(refY1 - refY0, word.box.height());
        const double back = lastX1 - word.box.x0;
        if (back > std::max(2.0, word.fontSize * 0.5)) {
            // Stacked sub- and superscripts step back a little on the same line.
            return back < word.fontSize * 1.5 && overlap > 0.5 * smaller;
        }
        return overlap > 0.3 * smaller;
    }

    TextLine finish() {
        // A mark that opens the line ("ᵃUniversity of ...", a footnote's number).
        if (line.words > 1 && line.wordStarts.size() > 1 && !line.wordSizes.empty() &&
            line.wordStarts[1] > 0 && line.text[line.wordStarts[1] - 1] != ' ' &&
            raisedMark(line.wordSizes[0], line.wordBoxes[0], firstBaseline)) {
            if (const auto mark = linesSuperscript(line.text.substr(0, line.wordStarts[1]))) {
                const size_t old = line.wordStarts[1];
                line.text = *mark + line.text.substr(old);
                for (size_t i = 1; i < line.wordStarts.size(); ++i) {
                    line.wordStarts[i] = line.wordStarts[i] - old + mark->size();
                }
                line.boldPrefix = line.boldPrefix >= old ? line.boldPrefix - old + mark->size() : 0;
            }
        }
        line.base = refY1;
        line.allBold = chars > 0 && boldChars >= chars * 0.95;
        line.allSmallCaps = chars > 0 && capsChars >= chars * 0.95;
        line.styledShare = chars > 0 ? styledChars / chars : 0;
        line.monoShare = chars > 0 && monoChars >= chars * 0.6;
        line.mathShare = chars > 0 ? mathChars / chars : 0;
        while (!line.text.empty() && (line.text.back() == ' ' || line.text.back() == '\t')) {
            line.text.pop_back();
        }
        return line;
    }
};

bool isPageNumber(std::string_view text) {
    const std::string t = toLowerAscii(trim(text));
    if (t.empty() || t.size() > 12) {
        return false;
    }
    if (t.find_first_not_of("0123456789") == std::string::npos) {
        return true;
    }
    if (t.find_first_not_of("ivxlc") == std::string::npos) {
        return true;
    }
    // "Page 3", "3 of 12", "- 3 -"
    std::string stripped;
    for (char c : t) {
        if (c != '-' && c != ' ' && c != '|') {
            stripped.push_back(c);
        }
    }
    return !stripped.empty() && stripped.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

std::string toUtf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::u32string toUtf32(std::string_view text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        char32_t cp = c;
        int extra = 0;
        if (c >= 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else if (c >= 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if (c >= 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        }
        ++i;
        for (int k = 0; k < extra && i < text.size(); ++k, ++i) {
            cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        }
        out.push_back(cp);
    }
    return out;
}

namespace {

char32_t firstLetterOrDigit(std::string_view text) {
    for (char32_t c : toUtf32(text)) {
        if (c == U'(' || c == U'"' || c == U'\'' || c == U'“' || c == U'‘' || c == U'[') {
            continue;
        }
        return c;
    }
    return 0;
}

bool isLowerLetter(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= 0xDF && c <= 0xFF && c != 0xF7);
}

bool isUpperLetter(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
}

} // namespace

bool startsLower(std::string_view text) {
    return isLowerLetter(firstLetterOrDigit(text));
}

bool startsUpperOrDigit(std::string_view text) {
    const char32_t c = firstLetterOrDigit(text);
    return isUpperLetter(c) || (c >= U'0' && c <= U'9');
}

bool endsSentence(std::string_view text) {
    std::u32string t = toUtf32(trim(text));
    while (!t.empty() && (t.back() == U')' || t.back() == U'"' || t.back() == U'\'' ||
                          t.back() == U'”' || t.back() == U'’' || t.back() == U']')) {
        t.pop_back();
    }
    if (t.empty()) {
        return false;
    }
    const char32_t c = t.back();
    return c == U'.' || c == U'?' || c == U'!' || c == U':' || c == U'…';
}

std::string normalizedForRepeat(std::string_view text) {
    std::string out;
    bool lastDigit = false;
    for (char c : toLowerAscii(trim(text))) {
        if (c >= '0' && c <= '9') {
            if (!lastDigit) {
                out += '#';
            }
            lastDigit = true;
            continue;
        }
        lastDigit = false;
        if (c != ' ') {
            out.push_back(c);
        }
    }
    return out;
}

namespace {

// Bytes of the line's text set in bold from its start, word by word.
size_t linesBoldPrefix(const TextLine& line) {
    size_t prefix = 0;
    for (size_t i = 0; i < line.wordBold.size() && i < line.wordStarts.size(); ++i) {
        if (!line.wordBold[i]) {
            break;
        }
        prefix = i + 1 < line.wordStarts.size() ? line.wordStarts[i + 1] : line.text.size();
    }
    while (prefix > 0 && prefix <= line.text.size() && line.text[prefix - 1] == ' ') {
        --prefix;
    }
    return prefix;
}

// The widest space between two words of the line.
double linesWidestSpace(const TextLine& line) {
    double widest = 0;
    for (size_t i = 1; i < line.wordBoxes.size(); ++i) {
        widest = std::max(widest, line.wordBoxes[i].x0 - line.wordBoxes[i - 1].x1);
    }
    return widest;
}

// Appends `right` (a piece of the same printed line, just to the right of `left`) to `left`.
void linesAppendFragment(TextLine& left, const TextLine& right) {
    const double leftChars = double(left.text.size());
    const double rightChars = double(right.text.size());
    const double total = std::max(1.0, leftChars + rightChars);
    const bool leftAllBold = left.boldPrefix >= left.text.size();
    left.text += ' ';
    const size_t offset = left.text.size();
    left.text += right.text;
    for (size_t start : right.wordStarts) {
        left.wordStarts.push_back(start + offset);
    }
    left.wordBoxes.insert(left.wordBoxes.end(), right.wordBoxes.begin(), right.wordBoxes.end());
    left.wordBold.insert(left.wordBold.end(), right.wordBold.begin(), right.wordBold.end());
    left.box.unite(right.box);
    left.base = std::max(left.base, right.base);
    if (rightChars > leftChars) {
        left.fontSize = right.fontSize;
    }
    left.allBold = left.allBold && right.allBold;
    left.allSmallCaps = left.allSmallCaps && right.allSmallCaps;
    left.styledShare = (left.styledShare * leftChars + right.styledShare * rightChars) / total;
    left.mathShare = (left.mathShare * leftChars + right.mathShare * rightChars) / total;
    if (left.monoShare != right.monoShare) {
        left.monoShare = rightChars > leftChars ? right.monoShare : left.monoShare;
    }
    left.words += right.words;
    if (leftAllBold) {
        left.boldPrefix = right.boldPrefix > 0 ? offset + right.boldPrefix : left.boldPrefix;
    }
}

// poppler sometimes hands out one printed line as two pieces, each in a different flow (a
// justified line with wide spaces, a run-in heading): pieces that share a baseline and nearly
// touch are one line again, in the place of the piece that came first.
void mergeLineFragments(std::vector<TextLine>& lines) {
    std::vector<bool> gone(lines.size(), false);
    bool merged = true;
    while (merged) {
        merged = false;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (gone[i]) {
                continue;
            }
            for (size_t j = 0; j < lines.size(); ++j) {
                if (j == i || gone[j]) {
                    continue;
                }
                TextLine& left = lines[i];
                const TextLine& right = lines[j];
                const double size = std::max({left.fontSize, right.fontSize, 1.0});
                const double gap = right.box.x0 - left.box.x1;
                // A justified line may space its words widely; the gap between the pieces is
                // then no wider than those spaces.
                const double widest =
                    std::max(linesWidestSpace(left), linesWidestSpace(right)) * 1.1;
                double allowed = std::max(size * 0.7, std::min(size * 1.3, widest));
                // A section number stands a quad away from its title.
                static const std::regex sectionNumber(
                    R"(^([0-9]{1,2}|[A-H])(\.[0-9]{1,2}){0,3}\.?$)");
                if (std::regex_match(left.text, sectionNumber)) {
                    allowed = std::max(allowed, size * 1.6);
                }
                // A word or two that a justified line set apart ("doi:" at its end); a gutter
                // wrongly crossed is cut again when the page's columns are ordered.
                if (right.words <= 2 && left.words >= 3) {
                    allowed = std::max(allowed, size * 1.8);
                }
                if (std::abs(left.base - right.base) > size * 0.3 || gap < -0.5 || gap > allowed ||
                    std::min(left.fontSize, right.fontSize) <
                        std::max(left.fontSize, right.fontSize) * 0.7) {
                    continue;
                }
                if (j < i) {
                    // The right piece came first: the joined line takes its place.
                    TextLine joined = lines[i];
                    linesAppendFragment(joined, lines[j]);
                    lines[j] = std::move(joined);
                    gone[i] = true;
                } else {
                    linesAppendFragment(left, right);
                    gone[j] = true;
                }
                merged = true;
                break;
            }
        }
    }
    std::vector<TextLine> kept;
    kept.reserve(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!gone[i]) {
            kept.push_back(std::move(lines[i]));
        }
    }
    lines = std::move(kept);
}

// A line that runs across the gutter of a two-column page without a word crossing it is two
// lines, one per column (poppler sometimes joins them).
std::vector<TextLine> splitAt(const TextLine& line, double gutter0, double gutter1) {
    size_t cut = 0;
    for (size_t i = 1; i < line.wordBoxes.size(); ++i) {
        if (line.wordBoxes[i - 1].x1 <= gutter1 && line.wordBoxes[i].x0 >= gutter0) {
            cut = i;
            break;
        }
    }
    if (cut == 0) {
        return {line};
    }
    // The halves keep the words' own boxes and text.
    std::vector<TextLine> halves(2);
    const size_t splitAtByte = line.wordStarts[cut];
    for (int h = 0; h < 2; ++h) {
        TextLine& half = halves[size_t(h)];
        half = line;
        const auto from = h == 0 ? size_t(0) : cut;
        const auto to = h == 0 ? cut : line.wordBoxes.size();
        half.wordBoxes.assign(line.wordBoxes.begin() + long(from),
                              line.wordBoxes.begin() + long(to));
        half.wordStarts.clear();
        for (size_t k = from; k < to; ++k) {
            half.wordStarts.push_back(line.wordStarts[k] - (h == 0 ? 0 : splitAtByte));
        }
        half.box = Rect();
        for (const Rect& box : half.wordBoxes) {
            half.box.unite(box);
        }
        half.text = h == 0 ? line.text.substr(0, splitAtByte) : line.text.substr(splitAtByte);
        while (!half.text.empty() && half.text.back() == ' ') {
            half.text.pop_back();
        }
        half.words = int(half.wordBoxes.size());
        half.wordBold.assign(line.wordBold.begin() + long(from), line.wordBold.begin() + long(to));
        half.boldPrefix = linesBoldPrefix(half);
    }
    if (halves[0].text.empty() || halves[1].text.empty()) {
        return {line};
    }
    return halves;
}

// Orders a page's lines column by column when the page is set in two columns: the gutter is a
// band in the middle third that the lines of column width never cross.
void orderColumns(std::vector<TextLine>& lines, const PageText& page) {
    if (lines.size() < 8 || page.width <= 0) {
        return;
    }
    const int bins = int(page.width / 2) + 1;
    std::vector<int> cover(size_t(bins), 0);
    int narrow = 0;
    size_t narrowChars = 0;
    size_t allChars = 0;
    for (const TextLine& line : lines) {
        allChars += line.text.size();
        if (line.box.width() > page.width * 0.55) {
            continue;
        }
        ++narrow;
        narrowChars += line.text.size();
        for (const Rect& box : line.wordBoxes) {
            for (int b = std::max(0, int(box.x0 / 2)); b <= std::min(bins - 1, int(box.x1 / 2));
                 ++b) {
                cover[size_t(b)]++;
            }
        }
    }
    // Columns hold most of the page's text; a one-column page has only its short lines (a
    // title block, the ends of paragraphs) narrow.
    if (narrow < 8 || narrowChars * 2 < allChars) {
        return;
    }
    // A few stray lines (a wide code line, a figure label) may cross the gutter.
    const int allowed = std::max(1, narrow / 50);
    int bestStart = -1;
    int bestLength = 0;
    for (int b = int(page.width * 0.3 / 2); b < int(page.width * 0.7 / 2); ++b) {
        int length = 0;
        while (b + length < bins && cover[size_t(b + length)] <= allowed) {
            ++length;
        }
        if (length > bestLength) {
            bestLength = length;
            bestStart = b;
        }
        b += length;
    }
    if (bestLength * 2 < 8) {
        return;
    }
    const double gutter0 = bestStart * 2.0;
    const double gutter1 = (bestStart + bestLength) * 2.0;
    // Both sides must hold lines of text as wide as a column (not only figure labels or the
    // ends of justified lines).
    int left = 0;
    int right = 0;
    for (const TextLine& line : lines) {
        if (line.box.width() < page.width * 0.25) {
            continue;
        }
        left += line.box.x1 <= gutter0 + 1 ? 1 : 0;
        right += line.box.x0 >= gutter1 - 1 ? 1 : 0;
    }
    if (left < 4 || right < 4) {
        return;
    }
    std::vector<TextLine> split;
    for (const TextLine& line : lines) {
        for (TextLine& part : splitAt(line, gutter0, gutter1)) {
            split.push_back(std::move(part));
        }
    }
    // Lines crossing the gutter cut the page into sections; each section reads left column,
    // then right column.
    struct Item {
        size_t index;
        int section;
        int side; // 0 spanning, 1 left, 2 right
    };
    std::vector<size_t> byTop(split.size());
    for (size_t i = 0; i < split.size(); ++i) {
        byTop[i] = i;
    }
    std::stable_sort(byTop.begin(), byTop.end(),
                     [&split](size_t a, size_t b) { return split[a].box.y0 < split[b].box.y0; });
    std::vector<Item> items;
    int section = 0;
    bool columnsSeen = false;
    for (size_t i : byTop) {
        const TextLine& line = split[i];
        int side = 0;
        if (line.box.x1 <= gutter1) {
            side = 1;
        } else if (line.box.x0 >= gutter0) {
            side = 2;
        }
        if (side == 0) {
            if (columnsSeen) {
                ++section;
                columnsSeen = false;
            }
        } else {
            columnsSeen = true;
        }
        items.push_back({i, side == 0 ? section * 2 : section * 2 + 1, side});
        if (side == 0) {
            // Spanning lines stay before the columns that follow them.
            items.back().section = section * 2;
        }
    }
    std::stable_sort(items.begin(), items.end(), [&split](const Item& a, const Item& b) {
        if (a.section != b.section) {
            return a.section < b.section;
        }
        if (a.side != b.side) {
            return a.side < b.side;
        }
        return split[a.index].box.y0 < split[b.index].box.y0;
    });
    std::vector<TextLine> ordered;
    ordered.reserve(split.size());
    for (const Item& item : items) {
        ordered.push_back(std::move(split[item.index]));
    }
    lines = std::move(ordered);
}

} // namespace

std::vector<TextLine> buildLines(const std::vector<PageText>& pages) {
    std::vector<TextLine> lines;
    for (const PageText& page : pages) {
        std::vector<TextLine> pageLines;
        LineBuilder builder;
        builder.line.page = page.number;
        for (const Word& word : page.words) {
            if (!builder.continues(word)) {
                pageLines.push_back(builder.finish());
                builder = LineBuilder();
                builder.line.page = page.number;
            }
            builder.add(word);
        }
        if (builder.line.words > 0) {
            pageLines.push_back(builder.finish());
        }
        mergeLineFragments(pageLines);
        orderColumns(pageLines, page);
        for (TextLine& line : pageLines) {
            lines.push_back(std::move(line));
        }
    }
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const TextLine& line) { return line.text.empty(); }),
                lines.end());
    return lines;
}

namespace {

// The letters of a text, lower-cased: numbers, dates and separators aside, a running header
// reads the same on every page.
std::string letterKey(std::string_view text) {
    std::string key;
    for (char32_t c : toUtf32(toLowerAscii(text))) {
        if (c >= U'a' && c <= U'z') {
            key.push_back(char(c));
        } else if ((c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) ||
                   (c >= 0x370 && c <= 0x52F)) {
            key += '#'; // any letter beyond ASCII counts as one mark
        }
    }
    return key;
}

// Pieces of a line separated by wide gaps (a footer often holds a title at one end and a page
// number or a date at the other).
std::vector<std::string> segments(const TextLine& line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 1; i < line.wordBoxes.size() && i < line.wordStarts.size(); ++i) {
        if (line.wordBoxes[i].x0 - line.wordBoxes[i - 1].x1 > line.fontSize * 2.5) {
            out.push_back(line.text.substr(start, line.wordStarts[i] - start));
            start = line.wordStarts[i];
        }
    }
    out.push_back(line.text.substr(std::min(start, line.text.size())));
    return out;
}

} // namespace

std::vector<std::string> markRunningLines(std::vector<TextLine>& lines,
                                          const std::vector<PageText>& pages) {
    std::unordered_map<int, const PageText*> byNumber;
    for (const PageText& page : pages) {
        byNumber[page.number] = &page;
    }
    // Candidates: the top and bottom rows of each page, inside its top and bottom bands.
    std::unordered_map<int, std::pair<double, double>> extent; // page → (min y0, max y1)
    for (const TextLine& line : lines) {
        auto [it, fresh] = extent.try_emplace(line.page, line.box.y0, line.box.y1);
        if (!fresh) {
            it->second.first = std::min(it->second.first, line.box.y0);
            it->second.second = std::max(it->second.second, line.box.y1);
        }
    }
    auto candidate = [&](const TextLine& line) {
        const PageText* page = byNumber[line.page];
        if (!page || page->height <= 0) {
            return false;
        }
        const auto [top, bottom] = extent[line.page];
        const double tolerance = std::max(4.0, line.fontSize * 0.6);
        const bool topRow = line.box.y0 <= top + tolerance && line.box.y1 < page->height * 0.15;
        const bool bottomRow =
            line.box.y1 >= bottom - tolerance && line.box.y0 > page->height * 0.85;
        return topRow || bottomRow;
    };
    std::unordered_map<std::string, std::set<int>> pagesOf;
    for (const TextLine& line : lines) {
        if (candidate(line)) {
            for (const std::string& piece : segments(line)) {
                pagesOf[letterKey(piece)].insert(line.page);
            }
        }
    }
    const size_t needed = pages.size() >= 2 ? 2 : 1000000;
    const double body = bodyFontSize(lines);
    std::unordered_map<std::string, std::set<int>> figureLines;
    for (const TextLine& line : lines) {
        if (candidate(line) && letterKey(line.text).empty()) {
            figureLines[normalizedForRepeat(line.text)].insert(line.page);
        }
    }
    std::vector<std::string> repeated;
    std::set<std::string> seen;
    for (TextLine& line : lines) {
        if (!candidate(line)) {
            continue;
        }
        bool running = true;
        for (const std::string& piece : segments(line)) {
            const std::string key = letterKey(piece);
            if (key.empty() && utf8Length(trim(piece)) <= 12) {
                continue; // a page number, a date in figures, a separator
            }
            if (key.size() < 3 || pagesOf[key].size() < needed) {
                running = false;
                break;
            }
        }
        // A line of figures alone is a page number, or repeats on other pages (a date); else
        // it is the end of the text above (a DOI's last digits).
        if (running && letterKey(line.text).empty() && !isPageNumber(line.text) &&
            figureLines[normalizedForRepeat(line.text)].size() < needed) {
            running = false;
        }
        // The title, set large at the top of the first page, may repeat in the headers.
        if (running && line.page == pages.front().number && line.fontSize >= body * 1.3) {
            running = false;
        }
        line.runningHeader = running;
        if (running && letterKey(line.text).size() >= 3 &&
            seen.insert(letterKey(line.text)).second) {
            repeated.push_back(line.text);
        }
    }
    return repeated;
}

namespace {

bool linesHasLeaders(std::string_view text) {
    static const std::regex leaders(R"((\.\s?){5,}\s*[0-9ivxlc]{0,5}\s*$)");
    return std::regex_search(text.begin(), text.end(), leaders);
}

bool linesEndsWithPageNumber(std::string_view text) {
    static const std::regex number(R"((^|\s)([0-9]{1,4}|[ivxlc]{1,6})$)");
    return std::regex_search(text.begin(), text.end(), number);
}

bool linesIsContentsTitle(std::string_view text) {
    const std::string t = toLowerAscii(trim(text));
    return t == "contents" || t == "table of contents" || t == "sumário" || t == "sumario" ||
           t == "índice" || t == "indice" || t == "list of figures" || t == "list of tables";
}

} // namespace

int markContents(std::vector<TextLine>& lines) {
    int marked = 0;
    auto mark = [&marked](TextLine& line) {
        if (!line.runningHeader) {
            line.runningHeader = true;
            line.contents = true;
            ++marked;
        }
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        if (linesHasLeaders(lines[i].text)) {
            mark(lines[i]);
        }
        if (!linesIsContentsTitle(lines[i].text)) {
            continue;
        }
        // The entries: lines that end in a page number (or are one), in the entries' size; an
        // entry's title may wrap onto a second line.
        double entrySize = 0;
        size_t j = i + 1;
        bool wrapped = false;
        for (; j < lines.size() && lines[j].page <= lines[i].page + 1; ++j) {
            const TextLine& line = lines[j];
            if (line.runningHeader && !line.contents) {
                continue;
            }
            if (entrySize > 0 && std::abs(line.fontSize - entrySize) > 1.0) {
                break;
            }
            const bool entry = linesHasLeaders(line.text) || linesEndsWithPageNumber(line.text);
            const bool nextIsEntry =
                j + 1 < lines.size() &&
                (linesHasLeaders(lines[j + 1].text) || linesEndsWithPageNumber(lines[j + 1].text));
            if (!entry && (wrapped || !nextIsEntry)) {
                break;
            }
            wrapped = !entry;
            entrySize = entrySize > 0 ? entrySize : line.fontSize;
        }
        if (j <= i + 2) {
            continue; // a title and at least two entries make a table of contents
        }
        double right = 0;
        double bottom = 0;
        for (size_t k = i; k < j; ++k) {
            mark(lines[k]);
            right = std::max(right, lines[k].box.x1);
            bottom = std::max(bottom, lines[k].box.y1);
        }
        // Page numbers the text layer gives apart from their entries.
        for (size_t k = j; k < lines.size() && lines[k].page == lines[i].page; ++k) {
            const TextLine& line = lines[k];
            if (!line.text.empty() &&
                line.text.find_first_not_of("0123456789ivxlc") == std::string::npos &&
                std::abs(line.fontSize - entrySize) <= 1.0 &&
                line.box.x0 > right - line.fontSize * 3 && line.box.y0 < bottom + line.fontSize) {
                mark(lines[k]);
            }
        }
    }
    return marked;
}

double bodyFontSize(const std::vector<TextLine>& lines) {
    std::map<double, double> sizes;
    for (const TextLine& line : lines) {
        if (!line.runningHeader && line.media < 0) {
            sizes[line.fontSize] += double(line.text.size());
        }
    }
    double best = 10;
    double count = -1;
    for (const auto& [size, chars] : sizes) {
        if (chars > count) {
            count = chars;
            best = size;
        }
    }
    return best;
}

} // namespace sorvel::server
