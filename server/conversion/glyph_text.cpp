// The text layer of a page, read through poppler's own text device with a hook on every glyph:
// glyphs without a character get the one their font stands for.
#include "conversion/glyph_text.h"

#include "conversion/lines.h"
#include "text_util.h"

// Object.h before Dict.h, which it completes.
#include <Object.h>

#include <Dict.h>
#include <GfxFont.h>
#include <GfxState.h>
#include <PDFDoc.h>
#include <TextOutputDev.h>
#include <goo/GooString.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <regex>

namespace sorvel::server {

namespace {

// What the glyphs of one simple font stand for where poppler's mapping is missing or wrong.
struct FontPlan {
    std::array<std::u32string, 256> characters; // empty: keep poppler's
    bool mono = false;                          // every glyph as wide as the next
    bool onlyWhereMissing = false;              // for glyphs poppler gives no character
    double sizeFactor = 1;                      // corrects poppler's guess of the font's size
};

// TeX's text encodings: OT1 (Computer Modern) and T1 (Cork), as far as they differ from ASCII.
const std::map<int, std::u32string>& ot1Text() {
    static const std::map<int, std::u32string> table = {
        {11, U"ff"}, {12, U"fi"}, {13, U"fl"}, {14, U"ffi"}, {15, U"ffl"}, {16, U"ı"},
        {17, U"ȷ"},  {25, U"ß"},  {26, U"æ"},  {27, U"œ"},   {28, U"ø"},   {29, U"Æ"},
        {30, U"Œ"},  {31, U"Ø"},  {34, U"”"},  {39, U"’"},   {60, U"¡"},   {62, U"¿"},
        {92, U"“"},  {96, U"‘"},  {123, U"–"}, {124, U"—"}};
    return table;
}

const std::map<int, std::u32string>& t1Text() {
    static const std::map<int, std::u32string> table = {
        {16, U"“"},  {17, U"”"},  {18, U"„"},   {19, U"«"},   {20, U"»"},   {21, U"–"}, {22, U"—"},
        {27, U"ff"}, {28, U"fi"}, {29, U"fl"},  {30, U"ffi"}, {31, U"ffl"}, {39, U"’"}, {96, U"‘"},
        {127, U"-"}, {215, U"Œ"}, {223, U"SS"}, {247, U"œ"},  {255, U"ß"}};
    return table;
}

// The code a glyph name stands for in fonts that name their glyphs after their codes: "a11"
// (Ghostscript's names for unnamed glyphs) or dvips's two-character names ("AB": code 11 in base
// 36, the first digit a letter from A). -1 for other names.
int glyphTextCodeOfName(std::string_view name) {
    if (name.size() >= 2 && name[0] == 'a' && name.size() <= 4 &&
        name.find_first_not_of("0123456789", 1) == std::string_view::npos) {
        return std::stoi(std::string(name.substr(1)));
    }
    auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'Z' ? c - 'A' + 10 : -1;
    };
    if (name.size() == 2 && name[0] >= 'A' && name[0] <= 'H' && digit(name[1]) >= 0) {
        return (name[0] - 'A') * 36 + digit(name[1]);
    }
    return -1;
}

// The codes a font defines when every glyph is named after its code (the Type 3 fonts made from
// TeX's bitmap fonts), nothing otherwise.
bool glyphTextTexCodes(Gfx8BitFont& font, std::vector<int>& codes) {
    Dict* procs = font.getCharProcs();
    if (!procs) {
        return false;
    }
    for (int code = 0; code < 256; ++code) {
        // Codes without a glyph keep the base encoding's names.
        const char* name = font.getCharName(code);
        if (!name || !*name || !procs->hasKey(name)) {
            continue;
        }
        const int named = glyphTextCodeOfName(name);
        if (named == code) {
            codes.push_back(code);
            continue;
        }
        // The base encoding's name for another code ("AE" at 198) that a glyph of that code
        // also bears: not drawn here.
        const char* other = named >= 0 && named < 256 ? font.getCharName(named) : nullptr;
        if (!other || std::string_view(other) != name) {
            return false;
        }
    }
    return !codes.empty();
}

// Widths of Computer Modern Roman's lower-case letters, in ems.
constexpr double kRomanWidths[26] = {0.5,   0.556, 0.444, 0.556, 0.444, 0.306, 0.5,   0.556, 0.278,
                                     0.306, 0.528, 0.278, 0.833, 0.556, 0.5,   0.556, 0.528, 0.392,
                                     0.394, 0.389, 0.556, 0.528, 0.722, 0.528, 0.528, 0.444};

// poppler guesses the size of a Type 3 font from the width of its "m", else of its first
// letter or glyph, taken as a generic width; fonts whose glyphs are named after their codes
// have no "m" by name, and their first glyph may be anything. Their size is found here from the
// widths of their lower-case letters against Computer Modern's (in ems), and the factor between
// the two is returned.
double glyphTextSizeFactor(Gfx8BitFont& font, const std::vector<int>& codes, bool mono) {
    double fontWidths = 0;
    double emWidths = 0;
    for (int code : codes) {
        const double width = font.getWidth(static_cast<unsigned char>(code));
        if (code >= 'a' && code <= 'z' && width > 0) {
            fontWidths += width;
            emWidths += mono ? 0.525 : kRomanWidths[code - 'a'];
        }
    }
    if (emWidths <= 0) {
        return 1;
    }
    // poppler's own guess, as its text device makes it.
    int mCode = -1;
    int letterCode = -1;
    int anyCode = -1;
    for (int code = 0; code < 256; ++code) {
        const char* name = font.getCharName(code);
        const bool oneChar = name && name[0] && !name[1];
        if (oneChar && name[0] == 'm') {
            mCode = code;
        }
        if (letterCode < 0 && oneChar && std::isalpha(static_cast<unsigned char>(name[0]))) {
            letterCode = code;
        }
        if (anyCode < 0 && name && font.getWidth(static_cast<unsigned char>(code)) > 0) {
            anyCode = code;
        }
    }
    double guess = 0;
    if (mCode >= 0 && font.getWidth(static_cast<unsigned char>(mCode)) > 0) {
        guess = font.getWidth(static_cast<unsigned char>(mCode)) / 0.6;
    } else if (letterCode >= 0 && font.getWidth(static_cast<unsigned char>(letterCode)) > 0) {
        guess = font.getWidth(static_cast<unsigned char>(letterCode)) / 0.5;
    } else if (anyCode >= 0) {
        guess = font.getWidth(static_cast<unsigned char>(anyCode)) / 0.5;
    }
    const double* matrix = font.getFontMatrix();
    if (matrix[0] != 0) {
        guess *= std::abs(matrix[3] / matrix[0]);
    }
    return guess > 0 ? (fontWidths / emWidths) / guess : 1;
}

// Whether a font without a comma or full stop draws its lower-case letters in the proportions
// of Computer Modern's roman or text italic rather than of its mathematics italic (whose codes
// 11 to 15 are Greek letters, not ligatures).
bool glyphTextLooksLikeText(Gfx8BitFont& font, const std::vector<int>& codes) {
    static const double italic[26] = {0.511, 0.46,  0.46,  0.511, 0.46,  0.307, 0.46,  0.511, 0.307,
                                      0.307, 0.46,  0.256, 0.818, 0.562, 0.511, 0.511, 0.46,  0.422,
                                      0.409, 0.332, 0.537, 0.46,  0.664, 0.464, 0.486, 0.409};
    static const double math[26] = {0.529, 0.429, 0.433, 0.52,  0.466, 0.49,  0.477, 0.576, 0.345,
                                    0.412, 0.521, 0.298, 0.878, 0.6,   0.485, 0.503, 0.446, 0.451,
                                    0.469, 0.361, 0.572, 0.485, 0.716, 0.572, 0.49,  0.465};
    // The mean relative distance of the font's widths from a table's, at the best scale.
    auto distance = [&](const double* table) {
        double fontSum = 0;
        double tableSum = 0;
        for (int code : codes) {
            if (code >= 'a' && code <= 'z') {
                fontSum += font.getWidth(static_cast<unsigned char>(code));
                tableSum += table[code - 'a'];
            }
        }
        if (fontSum <= 0) {
            return 1e9;
        }
        double total = 0;
        int count = 0;
        for (int code : codes) {
            if (code >= 'a' && code <= 'z') {
                const double width = font.getWidth(static_cast<unsigned char>(code)) / fontSum;
                const double expected = table[code - 'a'] / tableSum;
                total += std::abs(width - expected) / expected;
                ++count;
            }
        }
        return count >= 3 ? total / count : 1e9;
    };
    const double mathDistance = distance(math);
    return mathDistance < 1e9 && std::min(distance(kRomanWidths), distance(italic)) < mathDistance;
}

FontPlan glyphTextPlan(Gfx8BitFont& font) {
    FontPlan plan;
    std::vector<int> codes;
    if (font.getType() == fontType3 && glyphTextTexCodes(font, codes)) {
        // Fonts subset to the glyphs they draw: the codes show what the font is. A text font
        // draws its comma or full stop at the ASCII codes (a mathematics font does not).
        auto has = [&codes](int code) {
            return std::find(codes.begin(), codes.end(), code) != codes.end();
        };
        double narrowest = 1e9;
        double widest = 0;
        for (int code : codes) {
            narrowest = std::min(narrowest, font.getWidth(static_cast<unsigned char>(code)));
            widest = std::max(widest, font.getWidth(static_cast<unsigned char>(code)));
        }
        plan.mono = codes.size() >= 5 && widest > 0 && narrowest > widest * 0.99;
        plan.sizeFactor = glyphTextSizeFactor(font, codes, plan.mono);
        // poppler reads such names as numbers in ways of its own: every glyph gets its
        // character here. Typewriter faces follow ASCII (their code 13 is the straight quote).
        const bool text = has(44) || has(46) || glyphTextLooksLikeText(font, codes);
        if (!text && !plan.mono) {
            return plan; // mathematics: its codes mean other things
        }
        bool t1 = false;
        bool ot1 = false;
        for (int code : codes) {
            ot1 = ot1 || (code >= 11 && code <= 15);
            t1 = t1 || code == 21 || code == 22 || (code >= 27 && code <= 31) || code >= 128;
        }
        const auto& table = plan.mono    ? std::map<int, std::u32string>{{13, U"'"}}
                            : t1 && !ot1 ? t1Text()
                                         : ot1Text();
        for (int code : codes) {
            std::u32string& characters = plan.characters[size_t(code)];
            if (const auto it = table.find(code); it != table.end()) {
                characters = it->second;
            } else if (code > 32 && code < 127) {
                characters = std::u32string(1, char32_t(code));
            } else if (code >= 0xC0 && t1) {
                characters = std::u32string(1, char32_t(code)); // Latin-1 there
            }
        }
        return plan;
    }
    // Other simple fonts: names poppler leaves without a character get theirs.
    plan.onlyWhereMissing = true;
    for (int code = 0; code < 256; ++code) {
        if (const char* name = font.getCharName(code)) {
            plan.characters[size_t(code)] = charactersOfGlyphName(name);
        }
    }
    return plan;
}

std::u32string glyphTextExpandLigature(Unicode c) {
    switch (c) {
    case 0xFB00:
        return U"ff";
    case 0xFB01:
        return U"fi";
    case 0xFB02:
        return U"fl";
    case 0xFB03:
        return U"ffi";
    case 0xFB04:
        return U"ffl";
    case 0xFB05:
    case 0xFB06:
        return U"st";
    default:
        return {};
    }
}

class RecoveringTextDevice : public TextOutputDev {
public:
    RecoveringTextDevice() : TextOutputDev(nullptr, false, 0, false, false) {}

    void drawChar(GfxState* state, double x, double y, double dx, double dy, double originX,
                  double originY, CharCode code, int nBytes, const Unicode* u, int uLen) override {
        std::u32string replacement;
        const bool missing = uLen == 0 || (uLen == 1 && u[0] < 0x20);
        if (const FontPlan* plan = planFor(state);
            plan && code < 256 && (missing || !plan->onlyWhereMissing)) {
            replacement = plan->characters[code];
        }
        if (replacement.empty() && uLen == 1) {
            replacement = glyphTextExpandLigature(u[0]);
        }
        if (replacement.empty() && missing && dx > 0) {
            // Kept in its place for a reading of the rendering (conversion/glyph_ocr.h).
            ++counts.unmapped;
            const Unicode unread = kUnreadGlyph;
            TextOutputDev::drawChar(state, x, y, dx, dy, originX, originY, code, nBytes, &unread,
                                    1);
            return;
        }
        if (replacement.empty()) {
            TextOutputDev::drawChar(state, x, y, dx, dy, originX, originY, code, nBytes, u, uLen);
            return;
        }
        const bool same = int(replacement.size()) == uLen &&
                          std::equal(replacement.begin(), replacement.end(), u);
        const bool ligature = uLen == 1 && !glyphTextExpandLigature(u[0]).empty();
        counts.recovered += same || ligature ? 0 : 1;
        std::vector<Unicode> characters(replacement.begin(), replacement.end());
        TextOutputDev::drawChar(state, x, y, dx, dy, originX, originY, code, nBytes,
                                characters.data(), int(characters.size()));
    }

    // The plan of the font of the word's first glyph, if it has one of its own.
    [[nodiscard]] const FontPlan* planOf(const TextWord& word) const {
        const TextFontInfo* info = word.getFontInfo(0);
        for (const auto& [id, plan] : m_plans) {
            const Ref ref{id.first, id.second};
            if (info && info->matches(&ref)) {
                return &plan;
            }
        }
        return nullptr;
    }

    GlyphTally counts;

private:
    const FontPlan* planFor(GfxState* state) {
        const std::shared_ptr<GfxFont>& font = state->getFont();
        if (!font || font->isCIDFont()) {
            return nullptr;
        }
        const Ref id = *font->getID();
        const auto key = std::make_pair(id.num, id.gen);
        auto it = m_plans.find(key);
        if (it == m_plans.end()) {
            it = m_plans.emplace(key, glyphTextPlan(static_cast<Gfx8BitFont&>(*font))).first;
        }
        return &it->second;
    }

    std::map<std::pair<int, int>, FontPlan> m_plans;
};

// The text of a word holding glyphs without characters, each marked with its advance.
std::string glyphTextWithUnreadWidths(const TextWord& word) {
    std::u32string characters;
    const double size = word.getFontSize();
    for (int i = 0; i < word.getLength(); ++i) {
        const Unicode c = *word.getChar(i);
        if (c != kUnreadGlyph) {
            characters.push_back(char32_t(c));
            continue;
        }
        const double ems = size > 0 ? std::abs(word.getEdge(i + 1) - word.getEdge(i)) / size : 0;
        characters.push_back(kUnreadGlyph + char32_t(std::clamp(int(std::lround(ems * 8)), 0,
                                                                kUnreadGlyphSteps - 1)));
    }
    return sanitizeUtf8(toUtf8(characters));
}

} // namespace

std::u32string charactersOfGlyphName(std::string_view name) {
    static const std::map<std::string_view, std::u32string_view> names = {
        {"ff", U"ff"},           {"fi", U"fi"},        {"fl", U"fl"},        {"ffi", U"ffi"},
        {"ffl", U"ffl"},         {"endash", U"–"},     {"emdash", U"—"},     {"quotedblleft", U"“"},
        {"quotedblright", U"”"}, {"quoteleft", U"‘"},  {"quoteright", U"’"}, {"hyphen", U"-"},
        {"dotlessi", U"ı"},      {"germandbls", U"ß"}, {"minus", U"−"}};
    if (const auto it = names.find(name); it != names.end()) {
        return std::u32string(it->second);
    }
    // Ligatures named after their parts: "f_f_i".
    static const std::regex parts(R"(^[A-Za-z](_[A-Za-z])+$)");
    if (std::regex_match(name.begin(), name.end(), parts)) {
        std::u32string out;
        for (char c : name) {
            if (c != '_') {
                out.push_back(char32_t(c));
            }
        }
        return out;
    }
    return {};
}

GlyphTextReader::GlyphTextReader(const std::string& path)
    : m_doc(std::make_unique<PDFDoc>(std::make_unique<GooString>(path))) {}

GlyphTextReader::~GlyphTextReader() = default;

bool GlyphTextReader::ok() const {
    return m_doc && m_doc->isOk();
}

std::vector<Word> GlyphTextReader::words(int number, GlyphTally& counts) {
    std::vector<Word> out;
    if (!ok() || number < 1 || number > m_doc->getNumPages()) {
        return out;
    }
    RecoveringTextDevice device;
    if (!device.isOk()) {
        return out;
    }
    // As poppler's own word list: 72 dpi, unrotated, the crop box.
    m_doc->displayPageSlice(&device, number, 72, 72, 0, false, false, false, -1, -1, -1, -1,
                            nullptr, nullptr, nullptr, nullptr, true);
    counts.recovered += device.counts.recovered;
    counts.unmapped += device.counts.unmapped;
    const std::unique_ptr<TextWordList> list = device.makeWordList();
    if (!list) {
        return out;
    }
    for (int i = 0; i < list->getLength(); ++i) {
        TextWord* textWord = list->get(i);
        const std::unique_ptr<GooString> text(textWord->getText());
        Word word;
        word.text = sanitizeUtf8(text ? text->toStr() : std::string());
        if (word.text.empty()) {
            continue;
        }
        if (hasUnreadGlyph(word.text)) {
            word.text = glyphTextWithUnreadWidths(*textWord);
        }
        double x0 = 0;
        double y0 = 0;
        double x1 = 0;
        double y1 = 0;
        textWord->getBBox(&x0, &y0, &x1, &y1);
        const FontPlan* plan = device.planOf(*textWord);
        word.fontSize = textWord->getFontSize();
        if (plan && plan->sizeFactor != 1) {
            // The box's height follows the size too: scaled about the baseline.
            const double base = textWord->getBaseline();
            word.fontSize *= plan->sizeFactor;
            y0 = base - (base - y0) * plan->sizeFactor;
            y1 = base + (y1 - base) * plan->sizeFactor;
        }
        word.box = {x0, y0, x1, y1};
        word.baseline = textWord->getRotation() == 0 ? textWord->getBaseline() : 0;
        if (word.fontSize <= 0 || word.fontSize > 500) {
            word.fontSize = y1 - y0;
        }
        const GooString* fontName = textWord->getFontName(0);
        describeWordFont(word, fontName ? fontName->toStr() : std::string());
        if (plan && plan->mono) {
            word.mono = true;
            word.math = false;
        }
        word.spaceAfter = textWord->hasSpaceAfter();
        out.push_back(std::move(word));
    }
    return out;
}

} // namespace sorvel::server
