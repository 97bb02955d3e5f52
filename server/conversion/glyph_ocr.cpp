// Glyphs the text layer leaves without characters, read from the page as it is drawn.
#include "conversion/glyph_ocr.h"

#include "conversion/glyph_text.h"
#include "conversion/lines.h"
#include "conversion/ocr.h"

#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>

namespace sorvel::server {

namespace {

// The stretches are rendered so that an em is this many pixels: Tesseract reads best at about
// 300 dpi for a 10 point font.
constexpr double kGlyphOcrPixelsPerEm = 42;
constexpr int kGlyphOcrDpi = 300;
// White between the stretches in the image read, and around each.
constexpr int kGlyphOcrGap = 60;
// Words either side of a word with unread glyphs read with it: they anchor the reading.
constexpr size_t kGlyphOcrContext = 2;
// Tesseract reads images up to some height; longer documents are read in several.
constexpr int kGlyphOcrMaxHeight = 16000;
// At most this many characters read for one glyph (a ligature of three letters, and one more).
constexpr size_t kGlyphOcrMaxPerGlyph = 4;

bool glyphOcrHasUnread(const Word& word) {
    return hasUnreadGlyph(word.text);
}

double glyphOcrBaseline(const Word& word) {
    return word.baseline > 0 ? word.baseline : word.box.y1;
}

// Whether `next` follows `word` on its line, close enough to be read with it.
bool glyphOcrFollows(const Word& word, const Word& next) {
    const double size = std::max(word.fontSize, next.fontSize);
    return std::abs(glyphOcrBaseline(word) - glyphOcrBaseline(next)) < size * 0.4 &&
           next.box.x0 > word.box.x0 && next.box.x0 - word.box.x1 < size * 3;
}

// A stretch of a line: words first to last of a page.
struct GlyphOcrStretch {
    size_t page = 0;
    size_t first = 0;
    size_t last = 0;
    int top = 0; // in the image read
    int height = 0;
};

std::vector<GlyphOcrStretch> glyphOcrStretches(const std::vector<PageText>& pages) {
    std::vector<GlyphOcrStretch> stretches;
    for (size_t p = 0; p < pages.size(); ++p) {
        const std::vector<Word>& words = pages[p].words;
        for (size_t i = 0; i < words.size(); ++i) {
            if (!glyphOcrHasUnread(words[i])) {
                continue;
            }
            size_t first = i;
            while (first > 0 && i - first < kGlyphOcrContext &&
                   glyphOcrFollows(words[first - 1], words[first])) {
                --first;
            }
            size_t last = i;
            while (last + 1 < words.size() && last - i < kGlyphOcrContext &&
                   glyphOcrFollows(words[last], words[last + 1])) {
                ++last;
            }
            if (!stretches.empty() && stretches.back().page == p &&
                first <= stretches.back().last + 1 &&
                (first <= stretches.back().last ||
                 glyphOcrFollows(words[stretches.back().last], words[first]))) {
                stretches.back().last = std::max(stretches.back().last, last);
            } else {
                stretches.push_back({p, first, last, 0, 0});
            }
        }
    }
    return stretches;
}

// Renders a region of a page (in points) with `pixelsPerPoint`, as grey.
GreyImage glyphOcrRender(const poppler::page& page, const Rect& region, double pixelsPerPoint) {
    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_paper_color(0xFFFFFFFF);
    const double dpi = 72 * pixelsPerPoint;
    const poppler::image image =
        renderer.render_page(&page, dpi, dpi, int(std::floor(region.x0 * pixelsPerPoint)),
                             int(std::floor(region.y0 * pixelsPerPoint)),
                             int(std::ceil(region.width() * pixelsPerPoint)),
                             int(std::ceil(region.height() * pixelsPerPoint)));
    GreyImage grey;
    if (!image.is_valid() || image.format() != poppler::image::format_argb32) {
        return grey;
    }
    grey.width = image.width();
    grey.height = image.height();
    grey.pixels.resize(size_t(grey.width) * size_t(grey.height));
    for (int y = 0; y < grey.height; ++y) {
        const auto* row = reinterpret_cast<const unsigned char*>(image.const_data()) +
                          size_t(y) * size_t(image.bytes_per_row());
        for (int x = 0; x < grey.width; ++x) {
            const unsigned char* p = row + size_t(x) * 4; // B G R A in memory
            grey.pixels[size_t(y) * size_t(grey.width) + size_t(x)] =
                uint8_t((p[2] * 299 + p[1] * 587 + p[0] * 114) / 1000);
        }
    }
    return grey;
}

// Paints white what of `word` (in points) lies in an image of `region` at `scale`.
void glyphOcrBlank(GreyImage& image, const Rect& word, const Rect& region, double scale) {
    if (image.empty() || !word.intersects(region)) {
        return;
    }
    const int x0 = std::clamp(int(std::floor((word.x0 - region.x0) * scale)), 0, image.width);
    const int x1 = std::clamp(int(std::ceil((word.x1 - region.x0) * scale)), 0, image.width);
    const int y0 = std::clamp(int(std::floor((word.y0 - region.y0) * scale)), 0, image.height);
    const int y1 = std::clamp(int(std::ceil((word.y1 - region.y0) * scale)), 0, image.height);
    for (int y = y0; y < y1; ++y) {
        std::fill_n(image.pixels.begin() + long(size_t(y) * size_t(image.width) + size_t(x0)),
                    x1 - x0, uint8_t(255));
    }
}

// The known characters of a stretch without its spaces, with where each comes from.
struct GlyphOcrKnown {
    std::u32string characters;
    std::vector<std::pair<size_t, size_t>> origins; // word, character in the word
};

std::u32string glyphOcrReadText(std::vector<Word>& read) {
    std::sort(read.begin(), read.end(),
              [](const Word& a, const Word& b) { return a.box.x0 < b.box.x0; });
    std::u32string text;
    for (const Word& word : read) {
        for (const char32_t c : toUtf32(word.text)) {
            if (c >= 0xFB00 && c <= 0xFB04) {
                static const char32_t* const ligatures[] = {U"ff", U"fi", U"fl", U"ffi", U"ffl"};
                text += ligatures[c - 0xFB00];
            } else if (c != U' ') {
                text.push_back(c);
            }
        }
    }
    return text;
}

bool glyphOcrIsLetter(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') ||
           (c >= 0xC0 && c != 0xD7 && c != 0xF7 && c < 0x2000);
}

// Aligns the known characters with those read, an unread glyph taking one to four characters
// read; returns the characters each unread glyph took (by its index in `known`), or nothing when
// the reading disagrees with the known characters.
std::map<size_t, std::u32string> glyphOcrAlign(const std::u32string& known,
                                               const std::u32string& read) {
    const size_t n = known.size();
    const size_t m = read.size();
    constexpr int kFar = std::numeric_limits<int>::max() / 2;
    std::vector<int> cost((n + 1) * (m + 1), kFar);
    std::vector<int> step((n + 1) * (m + 1), 0); // how the cell was reached
    auto at = [m](size_t i, size_t j) { return i * (m + 1) + j; };
    cost[at(0, 0)] = 0;
    auto relax = [&](size_t i, size_t j, int value, int how) {
        if (value < cost[at(i, j)]) {
            cost[at(i, j)] = value;
            step[at(i, j)] = how;
        }
    };
    for (size_t i = 0; i <= n; ++i) {
        for (size_t j = 0; j <= m; ++j) {
            const int here = cost[at(i, j)];
            if (here >= kFar) {
                continue;
            }
            if (j < m) {
                relax(i, j + 1, here + 1, -1); // a character read that is not known
            }
            if (i == n) {
                continue;
            }
            if (isUnreadGlyph(known[i])) {
                relax(i + 1, j, here + 1, 0);
                // Letters, or one sign (a dash, a quote).
                for (size_t k = 1; k <= kGlyphOcrMaxPerGlyph && j + k <= m; ++k) {
                    if (k > 1 && !glyphOcrIsLetter(read[j + k - 1])) {
                        break;
                    }
                    relax(i + 1, j + k, here, int(k));
                    if (!glyphOcrIsLetter(read[j])) {
                        break;
                    }
                }
                continue;
            }
            relax(i + 1, j, here + 1, 0); // a known character not read
            if (j < m) {
                relax(i + 1, j + 1, here + (known[i] == read[j] ? 0 : 1), 1);
            }
        }
    }
    size_t knownLetters = 0;
    for (const char32_t c : known) {
        knownLetters += isUnreadGlyph(c) ? 0 : 1;
    }
    std::map<size_t, std::u32string> taken;
    if (cost[at(n, m)] > std::max<int>(2, int(knownLetters / 8))) {
        return taken;
    }
    size_t i = n;
    size_t j = m;
    while (i > 0 || j > 0) {
        const int how = step[at(i, j)];
        if (how < 0) {
            --j;
            continue;
        }
        --i;
        if (isUnreadGlyph(known[i]) && how > 0) {
            taken[i] = read.substr(j - size_t(how), size_t(how));
        }
        j -= size_t(how);
    }
    return taken;
}

// What an unread glyph reads as: dashes by the glyph's width, quotes by their place.
std::u32string glyphOcrSettled(std::u32string read, double ems, bool opens) {
    if (read.size() != 1) {
        return read;
    }
    const std::u32string_view dashes = U"-‐‑–—_~";
    const std::u32string_view doubleQuotes = U"\"“”„″";
    const std::u32string_view singleQuotes = U"'‘’`′";
    if (dashes.find(read[0]) != std::u32string_view::npos) {
        return ems >= 0.8 ? U"—" : ems >= 0.4 ? U"–" : U"-";
    }
    if (doubleQuotes.find(read[0]) != std::u32string_view::npos) {
        return opens ? U"“" : U"”";
    }
    if (singleQuotes.find(read[0]) != std::u32string_view::npos) {
        return opens ? U"‘" : U"’";
    }
    return read;
}

} // namespace

int readUnreadGlyphs(const poppler::document& document, std::vector<PageText>& pages,
                     const GlyphReading& reading) {
    std::vector<GlyphOcrStretch> stretches = glyphOcrStretches(pages);
    int readCount = 0;
    size_t next = 0;
    while (next < stretches.size() && std::chrono::steady_clock::now() < reading.deadline) {
        // One image of stretches one under the other.
        std::vector<GreyImage> images;
        const size_t begin = next;
        int height = kGlyphOcrGap;
        int width = 0;
        std::unique_ptr<poppler::page> page;
        size_t pageIndex = std::numeric_limits<size_t>::max();
        for (; next < stretches.size() && height < kGlyphOcrMaxHeight; ++next) {
            GlyphOcrStretch& stretch = stretches[next];
            const std::vector<Word>& words = pages[stretch.page].words;
            Rect box;
            double size = 0;
            for (size_t w = stretch.first; w <= stretch.last; ++w) {
                box.unite(words[w].box);
                size = std::max(size, words[w].fontSize);
            }
            if (size <= 0 || box.empty()) {
                images.emplace_back();
                continue;
            }
            box = {box.x0 - size * 0.3, box.y0 - size * 0.1, box.x1 + size * 0.3,
                   box.y1 + size * 0.1};
            if (stretch.page != pageIndex) {
                pageIndex = stretch.page;
                page.reset(document.create_page(pages[stretch.page].number - 1));
            }
            GreyImage image;
            if (page) {
                const double scale = kGlyphOcrPixelsPerEm / size;
                image = glyphOcrRender(*page, box, scale);
                // Lines above and below reach into the stretch: their words are blanked out.
                for (size_t w = 0; w < words.size(); ++w) {
                    if (w < stretch.first || w > stretch.last) {
                        glyphOcrBlank(image, words[w].box, box, scale);
                    }
                }
            }
            stretch.top = height;
            stretch.height = image.height;
            height += image.height + kGlyphOcrGap;
            width = std::max(width, image.width);
            images.push_back(std::move(image));
        }
        GreyImage sheet;
        sheet.width = width + 2 * kGlyphOcrGap;
        sheet.height = height;
        sheet.pixels.assign(size_t(sheet.width) * size_t(sheet.height), 255);
        for (size_t s = begin; s < next; ++s) {
            const GreyImage& image = images[s - begin];
            for (int y = 0; y < image.height; ++y) {
                std::copy_n(
                    image.pixels.begin() + long(size_t(y) * size_t(image.width)), image.width,
                    sheet.pixels.begin() + long(size_t(stretches[s].top + y) * size_t(sheet.width) +
                                                size_t(kGlyphOcrGap)));
            }
        }
        std::vector<Word> read =
            ocrImage(sheet, kGlyphOcrDpi, reading.languages, reading.workDir, reading.deadline);

        for (size_t s = begin; s < next; ++s) {
            const GlyphOcrStretch& stretch = stretches[s];
            if (stretch.height <= 0) {
                continue;
            }
            std::vector<Word> mine;
            for (const Word& word : read) {
                if (word.box.cy() >= stretch.top && word.box.cy() < stretch.top + stretch.height) {
                    mine.push_back(word);
                }
            }
            std::vector<Word>& words = pages[stretch.page].words;
            // The size of the line's known words: the size of a font without characters
            // may be a guess.
            double lineSize = 0;
            for (size_t w = stretch.first; w <= stretch.last; ++w) {
                if (!glyphOcrHasUnread(words[w])) {
                    lineSize = std::max(lineSize, words[w].fontSize);
                }
            }
            std::vector<std::u32string> texts;
            GlyphOcrKnown known;
            for (size_t w = stretch.first; w <= stretch.last; ++w) {
                texts.push_back(toUtf32(words[w].text));
                for (size_t c = 0; c < texts.back().size(); ++c) {
                    if (texts.back()[c] != U' ') {
                        known.characters.push_back(texts.back()[c]);
                        known.origins.emplace_back(w - stretch.first, c);
                    }
                }
            }
            const std::map<size_t, std::u32string> taken =
                glyphOcrAlign(known.characters, glyphOcrReadText(mine));
            if (taken.empty()) {
                continue;
            }
            // Each word rebuilt with the characters read in place of its unread glyphs.
            std::vector<std::map<size_t, std::u32string>> fills(texts.size());
            for (const auto& [index, characters] : taken) {
                const auto [w, c] = known.origins[index];
                const std::u32string& text = texts[w];
                const Word& word = words[stretch.first + w];
                // A quote opens after a space or a bracket.
                const bool opens = c == 0 ? w == 0 || words[stretch.first + w - 1].spaceAfter
                                          : text[c - 1] == U'(' || text[c - 1] == U'[';
                const double ems = unreadGlyphEms(text[c]) * word.fontSize /
                                   (lineSize > 0 ? lineSize : word.fontSize);
                fills[w][c] = glyphOcrSettled(characters, ems, opens);
                ++readCount;
            }
            for (size_t w = 0; w < texts.size(); ++w) {
                if (fills[w].empty()) {
                    continue;
                }
                std::u32string rebuilt;
                for (size_t c = 0; c < texts[w].size(); ++c) {
                    const auto fill = fills[w].find(c);
                    rebuilt +=
                        fill != fills[w].end() ? fill->second : std::u32string(1, texts[w][c]);
                }
                words[stretch.first + w].text = toUtf8(rebuilt);
            }
        }
    }
    return readCount;
}

void settleUnreadGlyphs(std::vector<PageText>& pages) {
    for (PageText& page : pages) {
        std::vector<Word> settled;
        settled.reserve(page.words.size());
        for (Word& word : page.words) {
            if (!glyphOcrHasUnread(word)) {
                settled.push_back(std::move(word));
                continue;
            }
            const std::u32string text = toUtf32(word.text);
            const double charWidth = word.box.width() / double(std::max<size_t>(1, text.size()));
            std::u32string part;
            size_t partStart = 0;
            auto finish = [&](size_t end, bool parted) {
                if (part.empty()) {
                    if (parted && !settled.empty()) {
                        settled.back().spaceAfter = true;
                    }
                    return;
                }
                Word piece = word;
                piece.text = toUtf8(part);
                piece.box.x0 = word.box.x0 + charWidth * double(partStart);
                piece.box.x1 = word.box.x0 + charWidth * double(end);
                piece.spaceAfter = parted || word.spaceAfter;
                settled.push_back(std::move(piece));
                part.clear();
            };
            for (size_t c = 0; c < text.size(); ++c) {
                if (!isUnreadGlyph(text[c])) {
                    if (part.empty()) {
                        partStart = c;
                    }
                    part.push_back(text[c]);
                    continue;
                }
                // A narrow glyph goes unseen; a wider one parts the word.
                if (unreadGlyphEms(text[c]) >= 0.25) {
                    finish(c, true);
                }
            }
            finish(text.size(), false);
        }
        page.words = std::move(settled);
    }
}

} // namespace sorvel::server
