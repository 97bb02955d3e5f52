// The text layer of a page, read through poppler's own text device with a hook on every glyph:
// glyphs without a character get the one their font stands for.
#include "conversion/glyph_text.h"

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
        // poppler reads such names as numbers in ways of its own: every glyph gets its
        // character here. Typewriter faces follow ASCII (their code 13 is the straight quote).
        const bool text = has(44) || has(46);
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
        if (replacement.empty()) {
            counts.unmapped += missing && dx > 0 ? 1 : 0;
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

    // Whether the word's first glyph comes from a font whose glyphs share one width.
    [[nodiscard]] bool monoFont(const TextWord& word) const {
        const TextFontInfo* info = word.getFontInfo(0);
        for (const Ref& ref : m_monoFonts) {
            if (info && info->matches(&ref)) {
                return true;
            }
        }
        return false;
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
            if (it->second.mono) {
                m_monoFonts.push_back(id);
            }
        }
        return &it->second;
    }

    std::map<std::pair<int, int>, FontPlan> m_plans;
    std::vector<Ref> m_monoFonts;
};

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
        double x0 = 0;
        double y0 = 0;
        double x1 = 0;
        double y1 = 0;
        textWord->getBBox(&x0, &y0, &x1, &y1);
        word.box = {x0, y0, x1, y1};
        word.fontSize = textWord->getFontSize();
        if (word.fontSize <= 0 || word.fontSize > 500) {
            word.fontSize = y1 - y0;
        }
        const GooString* fontName = textWord->getFontName(0);
        describeWordFont(word, fontName ? fontName->toStr() : std::string());
        if (device.monoFont(*textWord)) {
            word.mono = true;
            word.math = false;
        }
        word.spaceAfter = textWord->hasSpaceAfter();
        out.push_back(std::move(word));
    }
    return out;
}

} // namespace sorvel::server
