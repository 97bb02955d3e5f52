// From lines to blocks: paragraphs (joined over line, column and page breaks), headings with
// their levels, list items, captions, code, and the pictures in their place.
#include "conversion/layout.h"

#include "text_util.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <regex>

namespace sorvel::server {

namespace {

enum class LineKind { body, heading, listStart, captionStart, code };

bool endsWithHyphen(const std::string& text) {
    if (text.size() < 2) {
        return false;
    }
    auto letterBefore = [&text](size_t at) {
        const auto c = static_cast<unsigned char>(text[at]);
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
    };
    if (text.back() == '-') {
        return letterBefore(text.size() - 2);
    }
    // A soft hyphen (U+00AD) or a Unicode hyphen (U+2010).
    if (text.size() >= 3 && text.ends_with("\xC2\xAD")) {
        return true;
    }
    return text.size() >= 4 && text.ends_with("\xE2\x80\x90");
}

void dropHyphen(std::string& text) {
    if (text.back() == '-') {
        text.pop_back();
    } else if (text.ends_with("\xC2\xAD")) {
        text.resize(text.size() - 2);
    } else {
        text.resize(text.size() - 3);
    }
}

// Whether a URL or DOI broken at the end of a line goes on at the start of the next: "doi:"
// before "10.…", or a link not closed by a full stop, or one that the next line carries on
// with a path.
bool continuesLink(std::string_view text, std::string_view more) {
    const size_t space = text.find_last_of(' ');
    const std::string_view last = space == std::string_view::npos ? text : text.substr(space + 1);
    const std::string_view next = more.substr(0, more.find(' '));
    if (next.empty()) {
        return false;
    }
    if (toLowerAscii(last).ends_with("doi:")) {
        return next.starts_with("10.");
    }
    const auto first = static_cast<unsigned char>(next[0]);
    const std::string lower = toLowerAscii(last);
    if (lower.starts_with("doi:10.") || lower.starts_with("10.") ||
        lower.find("doi.org/") != std::string::npos) {
        if (last.ends_with(".") || last.ends_with(",") || last.ends_with(";")) {
            return std::isdigit(first) || next.find('/') != std::string_view::npos;
        }
        return !(first >= 'A' && first <= 'Z'); // a name opens the next entry
    }
    const bool link =
        last.starts_with("http://") || last.starts_with("https://") || last.starts_with("www.");
    if (!link || last.ends_with(",") || last.ends_with(")") || last.ends_with(";")) {
        return false;
    }
    if (last.ends_with(".")) {
        std::string ending = toLowerAscii(next);
        while (!ending.empty() && (ending.back() == '.' || ending.back() == ',')) {
            ending.pop_back();
        }
        static const char* const endings[] = {"html", "htm", "pdf", "org", "com",
                                              "net",  "edu", "php", "io"};
        return next.find('/') != std::string_view::npos ||
               std::find(std::begin(endings), std::end(endings), ending) != std::end(endings);
    }
    const bool open =
        last.ends_with("/") || last.ends_with("-") || last.ends_with("_") || last.ends_with("=");
    return next.find('/') != std::string_view::npos ||
           (open && next.find_first_of(".=-_#?") != std::string_view::npos);
}

// Appends a line (or a continued block) to a block's text, joining a word split by a hyphen
// and a link split by the line's end.
void appendText(std::string& text, const std::string& more, int& hyphenJoins) {
    if (text.empty()) {
        text = more;
        return;
    }
    if (continuesLink(text, more)) {
        text += more;
        return;
    }
    if (endsWithHyphen(text) && startsLower(more)) {
        dropHyphen(text);
        text += more;
        ++hyphenJoins;
        return;
    }
    text += ' ';
    text += more;
}

int numberingDepth(const std::string& text, bool& numbered) {
    static const std::regex arabic(R"(^([0-9]{1,2}(\.[0-9]{1,2}){0,4})\.?\s+\S)");
    static const std::regex appendix(R"(^([A-H](\.[0-9]{1,2}){0,3})\.?\s+[A-Z])");
    std::smatch match;
    numbered = false;
    if (std::regex_search(text, match, arabic) || std::regex_search(text, match, appendix)) {
        numbered = true;
        const std::string number = match[1];
        return int(std::count(number.begin(), number.end(), '.')) + 1;
    }
    return 0;
}

bool isSectionWord(std::string text) {
    text = toLowerAscii(trim(text));
    while (!text.empty() && (text.back() == '.' || text.back() == ':')) {
        text.pop_back();
    }
    static const char* const words[] = {
        "abstract",       "resumo",          "summary",
        "keywords",       "palavras-chave",  "introduction",
        "introdução",     "references",      "referências",
        "bibliography",   "acknowledgments", "acknowledgements",
        "agradecimentos", "conclusion",      "conclusions",
        "conclusão",      "appendix",        "apêndice",
        "anexo",          "contents",        "computational details"};
    return std::find(std::begin(words), std::end(words), text) != std::end(words);
}

bool isReferencesTitle(std::string text) {
    text = toLowerAscii(trim(text));
    while (!text.empty() && (text.back() == '.' || text.back() == ':')) {
        text.pop_back();
    }
    return text == "references" || text == "referências" || text == "bibliography" ||
           text == "referencias" || text == "literature cited" || text == "works cited";
}

// A numbered heading in bold run into the first line of its paragraph ("1.2. Defaults. If
// default values are ..."): the bold lead ends with a full stop or colon and text follows.
bool isRunInHeading(const TextLine& line) {
    if (line.boldPrefix == 0 || line.boldPrefix >= line.text.size()) {
        return false;
    }
    const std::string lead = trim(line.text.substr(0, line.boldPrefix));
    const std::string rest = trim(line.text.substr(line.boldPrefix));
    if (lead.size() < 4 || rest.empty() || (lead.back() != '.' && lead.back() != ':')) {
        return false;
    }
    bool numbered = false;
    numberingDepth(lead, numbered);
    return numbered && std::count(lead.begin(), lead.end(), ' ') < 12;
}

// A prompt that opens a line typed at a console: R's, a shell's, Python's.
size_t layoutPromptLength(const std::string& text) {
    for (const char* prompt : {"R> ", "> ", "$ ", ">>> ", "% "}) {
        if (text.starts_with(prompt) && text.size() > std::string_view(prompt).size()) {
            return std::string_view(prompt).size();
        }
    }
    return 0;
}

// Signs of program text that prose rarely has.
bool layoutLooksLikeCode(const std::string& text) {
    for (const char* sign : {"<-", "=", "{", "}", ";", "()", "->", "::", "[["}) {
        if (text.find(sign) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Lines of code set in the text face, told by their layout: a line typed at a prompt, set in
// from the column's left edge or ending well before its right one, and the indented lines that
// follow it (output, continuations); and runs of two or more indented lines that end short of
// the right edge (lines that do not reflow) and read like program text.
std::vector<bool> layoutCodeLines(const std::vector<TextLine>& lines, double pitch) {
    std::vector<bool> code(lines.size(), false);
    // The edges of a line's column: those of the lines near it in reading order that share its
    // page and lie across from it.
    auto edges = [&lines](size_t i) {
        const TextLine& line = lines[i];
        double left = line.box.x0;
        double right = line.box.x1;
        const size_t from = i >= 15 ? i - 15 : 0;
        for (size_t j = from; j < std::min(lines.size(), i + 15); ++j) {
            const TextLine& other = lines[j];
            if (other.page == line.page && other.media < 0 && !other.runningHeader &&
                other.box.x0 < line.box.x1 && other.box.x1 > line.box.x0) {
                left = std::min(left, other.box.x0);
                right = std::max(right, other.box.x1);
            }
        }
        return std::make_pair(left, right);
    };
    auto usable = [&lines](size_t i) {
        // Formulas set apart are no code: little in a mathematics face, no minus sign.
        return lines[i].media < 0 && !lines[i].runningHeader && !lines[i].contents &&
               lines[i].mathShare < 0.3 && !lines[i].text.empty() &&
               lines[i].text.find("−") == std::string::npos;
    };
    auto next = [&lines, pitch](size_t i) {
        return i + 1 < lines.size() && lines[i + 1].page == lines[i].page &&
               lines[i + 1].base > lines[i].base && lines[i + 1].base - lines[i].base < pitch * 1.6;
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!usable(i)) {
            continue;
        }
        const TextLine& line = lines[i];
        const double size = std::max(line.fontSize, 1.0);
        const auto [left, right] = edges(i);
        const bool indented = line.box.x0 > left + size * 0.8;
        const bool endsShort = line.box.x1 < right - size * 2;
        if (layoutPromptLength(line.text) > 0 && (indented || endsShort) &&
            !endsSentence(line.text)) {
            code[i] = true;
            // Output and continuation lines, set in as far as the prompt.
            while (indented && next(i) && usable(i + 1) &&
                   lines[i + 1].box.x0 > line.box.x0 - size * 0.3 &&
                   lines[i + 1].box.x1 < right - size * 2) {
                code[++i] = true;
            }
            continue;
        }
        if (!indented || !endsShort) {
            continue;
        }
        // A paragraph's indented first line that leads into the code is no part of it.
        if (!layoutLooksLikeCode(line.text)) {
            continue;
        }
        size_t last = i;
        int signs = 1;
        while (next(last) && usable(last + 1) && lines[last + 1].box.x0 > left + size * 0.8 &&
               lines[last + 1].box.x1 < right - size * 2) {
            ++last;
            signs += layoutLooksLikeCode(lines[last].text) ? 1 : 0;
        }
        const size_t count = last - i + 1;
        if (count >= 2 && size_t(signs) * 2 >= count && !endsSentence(lines[last].text)) {
            std::fill(code.begin() + long(i), code.begin() + long(last) + 1, true);
        }
        i = last;
    }
    return code;
}

class Segmenter {
public:
    Segmenter(Layout& layout, double pitch, double gap)
        : m_layout(layout), m_pitch(pitch), m_gap(gap),
          m_codeByLayout(layoutCodeLines(layout.lines, pitch)) {}

    LineKind kindOf(const TextLine& line) const {
        const double body = m_layout.bodySize;
        // A reference's DOI or URL in a typewriter face is part of the entry, and a bulleted
        // item that names a file in that face is a list item (code has no "•").
        const bool bulleted = line.text.starts_with("• ") || line.text.starts_with("◦ ") ||
                              line.text.starts_with("▪ ");
        if (line.monoShare && !m_inReferences && !bulleted) {
            return LineKind::code;
        }
        if (isFigureCaption(line.text) || isTableCaption(line.text)) {
            return LineKind::captionStart;
        }
        if (isRunInHeading(line)) {
            return LineKind::body; // start() splits the heading off
        }
        // A section's name alone on its line ("Abstract"), whatever its face; not the last
        // word of a sentence ("… in the appendix.").
        if (line.words <= 3 && isSectionWord(line.text) && !m_inReferences &&
            startsUpperOrDigit(line.text) && line.text.back() != '.') {
            return LineKind::heading;
        }
        const size_t chars = utf8Length(line.text);
        bool numbered = false;
        numberingDepth(line.text, numbered);
        numbered = numbered && line.words <= 12 && line.text.back() != '.';
        // Section titles stand out by size or weight; a numbered one needs less of either.
        const bool large = line.fontSize >= body * (numbered ? 1.07 : 1.15);
        const bool boldLine =
            (line.allBold || line.allSmallCaps || (line.styledShare >= 0.7 && line.words <= 12) ||
             (numbered && line.styledShare >= 0.45)) &&
            line.fontSize >= body * 0.85;
        if ((large || boldLine) && chars <= 160 && line.words <= 24 &&
            !(line.text.back() == '.' && line.words > 6) && line.text.back() != ',') {
            return LineKind::heading;
        }
        if (listMarkerLength(line.text) > 0) {
            return LineKind::listStart;
        }
        return LineKind::body;
    }

    // Whether a new visual block starts between `prev` and `line` (same column flow).
    bool breaksBetween(const TextLine& prev, const TextLine& line, const Block& current) const {
        const double size = std::max(line.fontSize, 1.0);
        const double pitch = line.base - prev.base;
        const double gap = line.box.y0 - prev.box.y1;
        if (std::abs(prev.fontSize - line.fontSize) > size * 0.12 &&
            !(current.runIn && current.lines == 1)) {
            return true;
        }
        // A line set apart inside a sentence (a formula) and the sentence going on after it.
        const bool sentenceGoesOn =
            !m_inReferences && !endsSentence(prev.text) && startsLower(line.text);
        // Extra space between the lines; a line made taller by formulas is not a break.
        if (pitch > m_pitch * 1.38 * (size / m_layout.bodySize) && gap > m_gap + size * 0.3 &&
            !sentenceGoesOn) {
            return true;
        }
        if (current.kind == BlockKind::listItem) {
            return line.box.x0 < current.left - size * 0.5;
        }
        if (m_inReferences && current.kind == BlockKind::paragraph) {
            return referenceBreak(prev, line, current);
        }
        // Hanging indentation (reference lists): a line back at the first line's edge after
        // indented lines starts the next entry.
        if (current.lines >= 2 && prev.box.x0 > current.left + size * 0.8 &&
            line.box.x0 < current.left + size * 0.3 && !sentenceGoesOn) {
            return true;
        }
        // A first-line indent after the end of a sentence opens a paragraph.
        if (endsSentence(prev.text) && line.box.x0 > prev.box.x0 + size * 0.8 &&
            line.box.x0 < prev.box.x0 + size * 4 && line.box.x1 > prev.box.x1 - size * 3) {
            return true;
        }
        // A short line that ends a sentence closes one.
        if (prev.box.x1 < m_columnRight - size * 2.5 && endsSentence(prev.text)) {
            return true;
        }
        return false;
    }

    static bool columnBreak(const TextLine& prev, const TextLine& line) {
        if (prev.page != line.page) {
            return true;
        }
        const double size = std::max(line.fontSize, prev.fontSize);
        // Back up the page: the next column.
        return line.box.y0 < prev.box.y0 - size * 2 &&
               (line.box.x0 > prev.box.x1 - size || line.box.x1 < prev.box.x0 + size ||
                line.box.y0 < prev.box.y0 - size * 8);
    }

    void run() {
        const std::vector<TextLine>& lines = m_layout.lines;
        const TextLine* prev = nullptr;
        for (size_t i = 0; i < lines.size(); ++i) {
            const TextLine& line = lines[i];
            if (line.runningHeader) {
                continue;
            }
            if (line.media >= 0) {
                const MediaRegion& region = m_layout.media[size_t(line.media)];
                // Equations and uncaptioned pictures sit where their lines are; captioned
                // pictures wait for their caption.
                if (region.captionLine < 0 && region.kind != BlockKind::figure) {
                    placeMedia(line.media);
                    prev = nullptr;
                }
                continue;
            }
            if (line.page != m_page) {
                // Pictures of the pages left behind that found no place yet.
                for (size_t m = 0; m < m_layout.media.size(); ++m) {
                    if (m_layout.media[m].page < line.page && m_layout.media[m].captionLine < 0) {
                        placeMedia(int(m));
                    }
                }
                m_page = line.page;
            }
            placeMediaBefore(int(i));
            const bool broken = prev && columnBreak(*prev, line);
            if (broken && !m_layout.blocks.empty()) {
                m_layout.blocks.back().endsAtBreak = true;
            }
            updateColumn(i, prev == nullptr || broken);
            LineKind kind = kindOf(line);
            if (m_codeByLayout[i] && !m_inReferences &&
                (kind == LineKind::body || kind == LineKind::listStart)) {
                kind = LineKind::code;
            }
            if (kind == LineKind::code && !m_codeByLayout[i] && prev && !broken &&
                proseGoesOn(*prev, line)) {
                kind = LineKind::body;
            }
            // A dash that opens a line in the middle of a sentence is the sentence's own ("…
            // set out initially – have guided …"), not a list's bullet.
            if (kind == LineKind::listStart && prev && !broken && !m_layout.blocks.empty() &&
                m_layout.blocks.back().kind == BlockKind::paragraph && !endsSentence(prev->text) &&
                (line.text.starts_with("– ") || line.text.starts_with("— ") ||
                 line.text.starts_with("- "))) {
                kind = LineKind::body;
            }
            // A line above the last one that starts no column (names set side by side, read
            // one column of the title block after the other) continues nothing.
            const bool backUp = prev && !broken && line.box.y1 <= prev->box.y0;
            if (prev && !broken && !backUp && continues(*prev, line, kind)) {
                Block& block = m_layout.blocks.back();
                ++block.lines;
                block.hanging =
                    block.hanging || line.box.x0 > block.left + std::max(line.fontSize, 1.0) * 0.8;
                if (block.kind == BlockKind::code) {
                    block.text += '\n' + codeIndent(line, block) + line.text;
                } else {
                    appendText(block.text, line.text, m_layout.hyphenJoins);
                }
            } else {
                start(line, kind);
            }
            prev = &line;
            placeMediaAfter(int(i));
        }
        for (size_t m = 0; m < m_layout.media.size(); ++m) {
            placeMedia(int(m));
        }
    }

private:
    // Between the lines of a reference list: an entry goes on over indented lines (a hanging
    // indent) and ends where a line is back at the edge after them, or, in lists without
    // indents, where a line opens like an entry ("[3]", "3.", "Surname X," or "Surname, X.")
    // after a line that ends one.
    bool referenceBreak(const TextLine& prev, const TextLine& line, const Block& current) const {
        const double size = std::max(line.fontSize, 1.0);
        const bool atEdge = std::abs(line.box.x0 - current.left) < size * 0.3;
        const bool indented =
            line.box.x0 > current.left + size * 0.8 && line.box.x0 < current.left + size * 6;
        if (indented) {
            return false;
        }
        if (atEdge && current.hanging) {
            return true;
        }
        static const std::regex opening(
            R"(^(\[[0-9]{1,3}\]|[0-9]{1,3}\.\s|[A-Z][^\s,.]+,?\s+([A-Z]\.?\s?-?){1,3}[,(.:]))");
        return atEdge && endsSentence(prev.text) && std::regex_search(line.text, opening);
    }

    // A short line set mostly in the typewriter face ("evalCpp:", "DESCRIPTION file.") that
    // carries on an unfinished sentence at the paragraph's left edge and at the usual line
    // distance is prose naming code, not a listing (listings stand apart, in boxes or indented).
    bool proseGoesOn(const TextLine& prev, const TextLine& line) const {
        if (m_layout.blocks.empty() || utf8Length(line.text) > 60 || endsSentence(prev.text)) {
            return false;
        }
        const Block& block = m_layout.blocks.back();
        if (block.kind != BlockKind::paragraph && block.kind != BlockKind::listItem) {
            return false;
        }
        const double size = std::max(line.fontSize, 1.0);
        // At the left edge of the line above, of a list item's text, or back from the first
        // line's indent.
        const bool atEdge = std::abs(line.box.x0 - prev.box.x0) < size * 0.3 ||
                            std::abs(line.box.x0 - block.left) < size * 0.3 ||
                            (block.lines == 1 && line.box.x0 < prev.box.x0 &&
                             prev.box.x0 - line.box.x0 < size * 2.5);
        return atEdge && line.base - prev.base < m_pitch * 1.3 * (size / m_layout.bodySize);
    }

    bool continues(const TextLine& prev, const TextLine& line, LineKind kind) const {
        if (m_layout.blocks.empty()) {
            return false;
        }
        const Block& block = m_layout.blocks.back();
        switch (block.kind) {
        case BlockKind::code:
            return kind == LineKind::code && line.base - prev.base < m_pitch * 1.6;
        case BlockKind::heading:
            return kind == LineKind::heading && std::abs(line.fontSize - block.fontSize) < 0.6 &&
                   line.base - prev.base < line.fontSize * 1.7 && !block.numbered;
        case BlockKind::caption:
            return (kind == LineKind::body || kind == LineKind::heading) &&
                   !breaksBetween(prev, line, block);
        case BlockKind::listItem:
        case BlockKind::paragraph:
            return kind == LineKind::body && !breaksBetween(prev, line, block);
        default:
            return false;
        }
    }

    void start(const TextLine& line, LineKind kind) {
        Block block;
        block.page = line.page;
        block.fontSize = line.fontSize;
        block.left = line.box.x0;
        block.text = line.text;
        block.reference = m_inReferences;
        switch (kind) {
        case LineKind::code:
            block.kind = BlockKind::code;
            break;
        case LineKind::captionStart:
            block.kind = BlockKind::caption;
            break;
        case LineKind::heading:
            block.kind = BlockKind::heading;
            break;
        case LineKind::listStart: {
            block.kind = BlockKind::listItem;
            const size_t marker = listMarkerLength(line.text);
            block.text = trim(line.text.substr(marker));
            // Continuation lines line up with the text after the marker.
            if (line.wordBoxes.size() > 1) {
                block.left = line.wordBoxes[1].x0;
            }
            break;
        }
        case LineKind::body: {
            block.kind = BlockKind::paragraph;
            // A numbered heading run into its paragraph ("1.2. Defaults. If default ...").
            const std::string lead =
                trim(line.text.substr(0, std::min(line.boldPrefix, line.text.size())));
            bool numbered = false;
            if (line.boldPrefix > 0 && line.boldPrefix < line.text.size() && lead.size() > 3 &&
                numberingDepth(lead, numbered) > 0 && numbered &&
                std::count(lead.begin(), lead.end(), ' ') < 12) {
                Block heading = block;
                heading.kind = BlockKind::heading;
                heading.numbered = true;
                heading.text = lead;
                while (!heading.text.empty() &&
                       (heading.text.back() == '.' || heading.text.back() == ':')) {
                    heading.text.pop_back();
                }
                m_layout.blocks.push_back(std::move(heading));
                block.text = trim(line.text.substr(line.boldPrefix));
                block.runIn = true;
            }
            break;
        }
        }
        if (block.kind == BlockKind::heading) {
            numberingDepth(block.text, block.numbered);
            m_inReferences = isReferencesTitle(block.text);
        }
        m_layout.blocks.push_back(std::move(block));
    }

    std::string codeIndent(const TextLine& line, const Block& block) const {
        const double advance = std::max(line.fontSize * 0.525, 1.0);
        const int spaces = int(std::lround((line.box.x0 - block.left) / advance));
        return std::string(size_t(std::clamp(spaces, 0, 40)), ' ');
    }

    void updateColumn(size_t index, bool fresh) {
        const TextLine& line = m_layout.lines[index];
        if (!fresh) {
            m_columnRight = std::max(m_columnRight, line.box.x1);
            return;
        }
        // Look ahead a little: the column is as wide as its widest lines.
        m_columnRight = line.box.x1;
        for (size_t j = index; j < std::min(m_layout.lines.size(), index + 15); ++j) {
            const TextLine& next = m_layout.lines[j];
            if (next.page != line.page || next.box.y0 < line.box.y0 - 1) {
                break;
            }
            if (next.media < 0 && !next.runningHeader) {
                m_columnRight = std::max(m_columnRight, next.box.x1);
            }
        }
    }

    void placeMedia(int index) {
        if (index < 0 || size_t(index) >= m_layout.media.size() ||
            m_layout.media[size_t(index)].placed) {
            return;
        }
        MediaRegion& region = m_layout.media[size_t(index)];
        region.placed = true;
        Block block;
        block.kind = region.kind;
        block.page = region.page;
        block.media = index;
        block.text = region.text;
        m_layout.blocks.push_back(std::move(block));
    }

    // Pictures with a caption stand beside it: a figure before its caption, a table on the
    // side of the caption where it is drawn. Others go where the reading reaches their top.
    void placeMediaBefore(int lineIndex) {
        const TextLine& line = m_layout.lines[size_t(lineIndex)];
        for (size_t m = 0; m < m_layout.media.size(); ++m) {
            const MediaRegion& region = m_layout.media[m];
            if (region.placed) {
                continue;
            }
            if (region.captionLine >= 0) {
                const TextLine& caption = m_layout.lines[size_t(region.captionLine)];
                const bool below =
                    region.kind == BlockKind::table && caption.box.y0 < region.box.y0;
                if (region.captionLine == lineIndex && !below) {
                    placeMedia(int(m));
                }
                continue;
            }
            if (region.kind == BlockKind::figure && line.page == region.page &&
                line.box.y0 >= region.box.y1 - 2 && line.box.x1 > region.box.x0 &&
                line.box.x0 < region.box.x1) {
                placeMedia(int(m));
            }
        }
    }

    void placeMediaAfter(int lineIndex) {
        for (size_t m = 0; m < m_layout.media.size(); ++m) {
            const MediaRegion& region = m_layout.media[m];
            if (!region.placed && region.captionLine == lineIndex &&
                region.kind == BlockKind::table) {
                placeMedia(int(m));
            }
        }
    }

    Layout& m_layout;
    bool m_inReferences = false; // after a "References" heading
    double m_pitch;
    double m_gap;
    int m_page = 0;
    double m_columnRight = 0;
    std::vector<bool> m_codeByLayout; // by line
};

double typicalPitch(const std::vector<TextLine>& lines, double body) {
    std::map<int, int> counts;
    for (size_t i = 1; i < lines.size(); ++i) {
        const TextLine& a = lines[i - 1];
        const TextLine& b = lines[i];
        if (a.page != b.page || a.runningHeader || b.runningHeader || a.media >= 0 ||
            b.media >= 0 || std::abs(a.fontSize - body) > 0.6 ||
            std::abs(b.fontSize - body) > 0.6) {
            continue;
        }
        const double pitch = b.base - a.base;
        if (pitch > body * 0.9 && pitch < body * 2.2) {
            counts[int(std::lround(pitch * 4))]++;
        }
    }
    int best = int(std::lround(body * 1.2 * 4));
    int most = 0;
    for (const auto& [pitch, count] : counts) {
        if (count > most) {
            most = count;
            best = pitch;
        }
    }
    return best / 4.0;
}

// The usual space between the boxes of two lines of body text.
double typicalGap(const std::vector<TextLine>& lines, double body) {
    std::vector<double> gaps;
    for (size_t i = 1; i < lines.size(); ++i) {
        const TextLine& a = lines[i - 1];
        const TextLine& b = lines[i];
        if (a.page != b.page || a.runningHeader || b.runningHeader || a.media >= 0 ||
            b.media >= 0 || std::abs(a.fontSize - body) > 0.6 ||
            std::abs(b.fontSize - body) > 0.6) {
            continue;
        }
        const double gap = b.box.y0 - a.box.y1;
        if (gap > -body * 0.5 && gap < body * 1.5) {
            gaps.push_back(gap);
        }
    }
    if (gaps.empty()) {
        return body * 0.25;
    }
    std::nth_element(gaps.begin(), gaps.begin() + long(gaps.size() / 2), gaps.end());
    return gaps[gaps.size() / 2];
}

// A footnote: a paragraph set smaller than the body that opens with its mark (a superscript
// number or letter, a digit, an asterisk or a dagger).
bool layoutIsFootnote(const Block& block, double bodySize) {
    if (block.kind != BlockKind::paragraph || block.fontSize >= bodySize * 0.92 ||
        block.text.empty()) {
        return false;
    }
    const std::u32string text = toUtf32(block.text.substr(0, 8));
    const char32_t c = text.empty() ? 0 : text[0];
    return (c >= U'0' && c <= U'9') || c == U'¹' || c == U'²' || c == U'³' ||
           (c >= U'⁰' && c <= U'⁹') || (c >= U'ᴬ' && c <= U'ᶿ') || c == U'*' || c == U'∗' ||
           c == U'†' || c == U'‡' || c == U'§';
}

// Paragraphs cut by a column or page break (figures, captions and the page's footnotes may sit
// in between) are one; the footnotes follow the whole paragraph.
void joinAcrossBreaks(Layout& layout) {
    std::vector<Block>& blocks = layout.blocks;
    for (size_t i = 0; i < blocks.size(); ++i) {
        Block& block = blocks[i];
        if ((block.kind != BlockKind::paragraph && block.kind != BlockKind::listItem) ||
            endsSentence(block.text) || layoutIsFootnote(block, layout.bodySize)) {
            continue;
        }
        bool broken = block.endsAtBreak;
        size_t next = i + 1;
        std::vector<size_t> footnotes;
        while (next < blocks.size() &&
               (isMedia(blocks[next].kind) || blocks[next].kind == BlockKind::caption ||
                (blocks[next].page == block.page &&
                 layoutIsFootnote(blocks[next], layout.bodySize)))) {
            broken = broken || blocks[next].endsAtBreak;
            if (blocks[next].kind == BlockKind::paragraph) {
                footnotes.push_back(next);
            }
            ++next;
        }
        if (!broken || next >= blocks.size() || blocks[next].kind != BlockKind::paragraph ||
            std::abs(blocks[next].fontSize - block.fontSize) > 0.6) {
            continue;
        }
        // Past footnotes only what plainly goes on: a paragraph starting in lower case; in a
        // reference list, an entry goes on unless the next opens with a name.
        if (!footnotes.empty() && !startsLower(blocks[next].text)) {
            continue;
        }
        if (block.reference && blocks[next].reference && startsUpperOrDigit(blocks[next].text) &&
            !std::isdigit(static_cast<unsigned char>(blocks[next].text[0]))) {
            continue;
        }
        appendText(block.text, blocks[next].text, layout.hyphenJoins);
        block.endsAtBreak = blocks[next].endsAtBreak;
        blocks.erase(blocks.begin() + long(next));
        // The footnotes move after the joined paragraph: the blocks between it and them
        // (pictures, captions) keep their order.
        for (size_t k = footnotes.size(); k-- > 0;) {
            Block footnote = std::move(blocks[footnotes[k]]);
            blocks.erase(blocks.begin() + long(footnotes[k]));
            blocks.insert(blocks.begin() + long(i + 1), std::move(footnote));
        }
        --i; // the joined block may continue over the next break too
    }
}

void assignHeadingLevels(Layout& layout) {
    std::vector<Block>& blocks = layout.blocks;
    // Sizes of numbered headings by depth.
    std::map<int, double> sizeOfDepth;
    double largest = 0;
    for (Block& block : blocks) {
        if (block.kind != BlockKind::heading) {
            continue;
        }
        largest = std::max(largest, block.fontSize);
        bool numbered = false;
        const int depth = numberingDepth(block.text, numbered);
        if (numbered && !sizeOfDepth.count(depth)) {
            sizeOfDepth[depth] = block.fontSize;
        }
    }
    // The title: the largest heading at the start of page 1. Lines between it and the first
    // section (authors, affiliations) are not headings.
    size_t title = blocks.size();
    for (size_t i = 0; i < blocks.size() && blocks[i].page == 1; ++i) {
        if (blocks[i].kind == BlockKind::heading && blocks[i].fontSize >= largest - 0.5) {
            title = i;
            break;
        }
    }
    if (title < blocks.size()) {
        for (size_t i = title + 1; i < blocks.size() && blocks[i].page == 1; ++i) {
            Block& block = blocks[i];
            if (block.kind != BlockKind::heading) {
                continue;
            }
            bool numbered = false;
            numberingDepth(block.text, numbered);
            if (numbered || isSectionWord(block.text)) {
                break;
            }
            if (block.fontSize < blocks[title].fontSize - 0.5) {
                block.kind = BlockKind::paragraph;
            }
        }
    }
    std::vector<double> sizes;
    for (const Block& block : blocks) {
        if (block.kind == BlockKind::heading) {
            sizes.push_back(block.fontSize);
        }
    }
    std::sort(sizes.begin(), sizes.end(), std::greater<>());
    sizes.erase(std::unique(sizes.begin(), sizes.end(),
                            [](double a, double b) { return std::abs(a - b) < 0.6; }),
                sizes.end());
    for (size_t i = 0; i < blocks.size(); ++i) {
        Block& block = blocks[i];
        if (block.kind != BlockKind::heading) {
            continue;
        }
        bool numbered = false;
        const int depth = numberingDepth(block.text, numbered);
        if (i == title) {
            block.level = 1;
        } else if (numbered) {
            block.level = std::min(depth, 3);
        } else if (!sizeOfDepth.empty()) {
            block.level = 3;
            for (const auto& [d, size] : sizeOfDepth) {
                if (block.fontSize >= size - 0.6) {
                    block.level = std::min(d, 3);
                    break;
                }
            }
        } else {
            const auto rank = std::find_if(sizes.begin(), sizes.end(), [&block](double s) {
                return std::abs(s - block.fontSize) < 0.6;
            });
            block.level = std::min(int(rank - sizes.begin()) + 1, 3);
        }
    }
}

} // namespace

const char* blockKindName(BlockKind kind) {
    switch (kind) {
    case BlockKind::paragraph:
        return "paragraph";
    case BlockKind::heading:
        return "heading";
    case BlockKind::listItem:
        return "list_item";
    case BlockKind::caption:
        return "caption";
    case BlockKind::code:
        return "code";
    case BlockKind::equation:
        return "equation";
    case BlockKind::figure:
        return "figure";
    case BlockKind::table:
        return "table";
    }
    return "paragraph";
}

size_t listMarkerLength(std::string_view text) {
    static const char* const bullets[] = {"•", "◦", "▪", "‣", "∙", "·", "–", "—", "-",
                                          "*", "○", "■", "□", "►", "▶", "✓", "➢", "♦"};
    for (const char* bullet : bullets) {
        const std::string_view b(bullet);
        if (text.size() > b.size() + 1 && text.substr(0, b.size()) == b && text[b.size()] == ' ') {
            return b.size() + 1;
        }
    }
    static const std::regex enumerator(R"(^(\(?[0-9]{1,2}[.)]|\(?[a-z][.)]|\(?[ivx]{1,4}[.)])\s+)");
    std::match_results<std::string_view::const_iterator> match;
    if (std::regex_search(text.begin(), text.end(), match, enumerator)) {
        return size_t(match.length(0));
    }
    return 0;
}

Layout analyseLayout(const std::vector<PageText>& pages,
                     const std::vector<PageGraphics>& graphics) {
    Layout layout;
    layout.lines = buildLines(pages);
    layout.runningLines = markRunningLines(layout.lines, pages);
    layout.contentsLines = markContents(layout.lines);
    layout.bodySize = bodyFontSize(layout.lines);
    layout.media = findMedia(layout.lines, pages, graphics, layout.bodySize);
    const double pitch = typicalPitch(layout.lines, layout.bodySize);
    const double gap = typicalGap(layout.lines, layout.bodySize);
    Segmenter(layout, pitch, gap).run();
    joinAcrossBreaks(layout);
    assignHeadingLevels(layout);
    // Empty text blocks carry nothing.
    layout.blocks.erase(
        std::remove_if(layout.blocks.begin(), layout.blocks.end(),
                       [](const Block& b) { return !isMedia(b.kind) && trim(b.text).empty(); }),
        layout.blocks.end());
    return layout;
}

} // namespace sorvel::server
