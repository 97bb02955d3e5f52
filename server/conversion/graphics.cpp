/*
 * Finds what a page draws besides its text, and renders page regions and covers with poppler's
 * page renderer. The page is rendered at low resolution, or a scan is averaged down to the same
 * scale. Pixels clearly darker than the paper become a 0/1 ink mask. graphicsFromInk blanks every
 * word box in that mask, groups the remaining ink into components, sorts them into thin rules and
 * larger areas, and merges areas that nearly touch. textCoverage then tells how much of an area is
 * text.
 */
#include "conversion/graphics.h"

#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace sorvel::server {

namespace {

constexpr double kDetectDpi = 50;

// pageNumber is 1-based while create_page takes a 0-based index. A missing page yields an invalid
// image, which callers test with is_valid. The white paper colour keeps unpainted parts of the
// page from counting as ink.
poppler::image render(const poppler::document& document, int pageNumber, double dpi, int x, int y,
                      int w, int h) {
    std::unique_ptr<poppler::page> page(document.create_page(pageNumber - 1));
    if (!page) {
        return {};
    }
    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_paper_color(0xFFFFFFFF);
    return renderer.render_page(page.get(), dpi, dpi, x, y, w, h);
}

// Luminance of pixel (x, y) of an ARGB32 or RGB24 image.
int luminance(const poppler::image& image, int x, int y) {
    // Rows are found by bytes_per_row rather than by width, since a row may hold padding past its
    // last pixel.
    const auto* row = reinterpret_cast<const unsigned char*>(image.const_data()) +
                      size_t(y) * size_t(image.bytes_per_row());
    if (image.format() == poppler::image::format_argb32) {
        const unsigned char* p = row + size_t(x) * 4; // B G R A in memory
        // Integer form of the 0.299/0.587/0.114 luminance weights: pure red (R 255, G 0, B 0)
        // gives 255*299/1000 = 76.
        return (p[2] * 299 + p[1] * 587 + p[0] * 114) / 1000;
    }
    if (image.format() == poppler::image::format_rgb24 ||
        image.format() == poppler::image::format_bgr24) {
        const unsigned char* p = row + size_t(x) * 3;
        return (p[0] + p[1] + p[2]) / 3;
    }
    if (image.format() == poppler::image::format_gray8) {
        return row[x];
    }
    // Any other format reads as white, so it yields no ink at all.
    return 255;
}

// What is drawn on a page: the ink of a `w` x `h` mask at `scale` pixels a point, with the
// words of the page blanked out.
PageGraphics graphicsFromInk(std::vector<unsigned char> dark, int w, int h, double scale,
                             const PageText& page) {
    PageGraphics found;
    // Blank the text: what is left is drawn.
    for (const Word& word : page.words) {
        // Each word box is widened by one pixel on every side and clamped to the mask. At 50 dpi
        // (0.694 pixels a point), a word at x0 = 100 pt starts blanking at floor(69.4) - 1 = 68.
        const int x0 = std::max(0, int(std::floor(word.box.x0 * scale)) - 1);
        const int y0 = std::max(0, int(std::floor(word.box.y0 * scale)) - 1);
        const int x1 = std::min(w - 1, int(std::ceil(word.box.x1 * scale)) + 1);
        const int y1 = std::min(h - 1, int(std::ceil(word.box.y1 * scale)) + 1);
        for (int y = y0; y <= y1; ++y) {
            std::fill(dark.begin() + y * w + x0, dark.begin() + y * w + x1 + 1, 0);
        }
    }
    size_t inked = 0;
    for (unsigned char d : dark) {
        inked += d;
    }
    // Mask values are 0 or 1, so the sum counts ink pixels. w and h are positive here, so the mask
    // is never empty.
    found.darkShare = double(inked) / double(dark.size());

    // Components of ink, bridging gaps of up to two pixels (about 3 points).
    std::vector<int> label(dark.size(), -1);
    std::vector<int> stack;
    const int reach = 2;
    // Flood fill with an explicit stack instead of recursion. Each pixel is labelled with the
    // index of the pixel that started its component, so it is visited only once.
    for (int start = 0; start < w * h; ++start) {
        if (!dark[size_t(start)] || label[size_t(start)] >= 0) {
            continue;
        }
        int minX = w;
        int minY = h;
        int maxX = -1;
        int maxY = -1;
        stack.assign(1, start);
        label[size_t(start)] = start;
        while (!stack.empty()) {
            const int at = stack.back();
            stack.pop_back();
            const int x = at % w;
            const int y = at / w;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
            for (int dy = -reach; dy <= reach; ++dy) {
                const int ny = y + dy;
                if (ny < 0 || ny >= h) {
                    continue;
                }
                for (int dx = -reach; dx <= reach; ++dx) {
                    const int nx = x + dx;
                    if (nx < 0 || nx >= w) {
                        continue;
                    }
                    const int next = ny * w + nx;
                    if (dark[size_t(next)] && label[size_t(next)] < 0) {
                        label[size_t(next)] = start;
                        stack.push_back(next);
                    }
                }
            }
        }
        // maxX + 1 makes the box cover the last pixel: pixels 0 to 69 at 50 dpi span 70 / 0.694 ≈
        // 100.8 pt.
        const Rect box{minX / scale, minY / scale, (maxX + 1) / scale, (maxY + 1) / scale};
        // A rule is at most 3 pt tall and at least 25 pt wide. An area needs at least 20 by 12 pt
        // and 900 square points, for example 30 by 30. Smaller components, such as specks and
        // stray marks, are dropped.
        if (box.height() <= 3.0 && box.width() >= 25) {
            found.rules.push_back(box);
        } else if (box.width() >= 20 && box.height() >= 12 && box.width() * box.height() >= 900) {
            found.areas.push_back(box);
        }
    }
    // Drawings made of separate pieces (side-by-side plots, a plot and its legend) become one.
    bool merged = true;
    // Only areas[i] is grown by 6 pt, so pieces up to 6 pt apart are joined. After each merge the
    // scan starts again, because the erase shifts indices and the united box may now reach areas
    // it missed. The loop ends after a pass that merges nothing.
    while (merged) {
        merged = false;
        for (size_t i = 0; i < found.areas.size() && !merged; ++i) {
            for (size_t j = i + 1; j < found.areas.size(); ++j) {
                Rect grown = found.areas[i];
                grown.x0 -= 6;
                grown.y0 -= 6;
                grown.x1 += 6;
                grown.y1 += 6;
                if (grown.intersects(found.areas[j])) {
                    found.areas[i].unite(found.areas[j]);
                    found.areas.erase(found.areas.begin() + long(j));
                    merged = true;
                    break;
                }
            }
        }
    }
    return found;
}

} // namespace

PageGraphics findGraphics(const poppler::document& document, const PageText& page) {
    // Passing -1 for x, y, w and h renders the whole page.
    const poppler::image image = render(document, page.number, kDetectDpi, -1, -1, -1, -1);
    if (!image.is_valid() || image.width() <= 0 || image.height() <= 0) {
        return {};
    }
    const int w = image.width();
    const int h = image.height();
    std::vector<unsigned char> dark(size_t(w) * size_t(h), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // With a cut-off of 232 rather than near 255, pale tints count as paper.
            dark[size_t(y) * size_t(w) + size_t(x)] = luminance(image, x, y) < 232 ? 1 : 0;
        }
    }
    return graphicsFromInk(std::move(dark), w, h, kDetectDpi / 72.0, page);
}

PageGraphics findGraphicsInScan(const GreyImage& image, double dpi, const PageText& page) {
    if (image.empty() || dpi <= 0) {
        return {};
    }
    // Averaged down to the detection scale; ink is what is clearly darker than the paper,
    // which in a scan is seldom white.
    const int step = std::max(1, int(std::lround(dpi / kDetectDpi)));
    // step brings the scan to about 50 dpi: a 300 dpi scan gives step 6. Integer division drops
    // leftover pixels at the right and bottom edges.
    const int w = image.width / step;
    const int h = image.height / step;
    if (w <= 0 || h <= 0) {
        return {};
    }
    std::vector<int> grey(size_t(w) * size_t(h), 0);
    std::vector<size_t> histogram(256, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int sum = 0;
            for (int dy = 0; dy < step; ++dy) {
                for (int dx = 0; dx < step; ++dx) {
                    sum += image.at(x * step + dx, y * step + dy);
                }
            }
            const int value = sum / (step * step);
            grey[size_t(y) * size_t(w) + size_t(x)] = value;
            ++histogram[size_t(value)];
        }
    }
    // The paper: the grey level that the lightest fifth of the page reaches.
    size_t seen = 0;
    int paper = 255;
    for (int level = 255; level >= 0; --level) {
        seen += histogram[size_t(level)];
        // seen * 5 >= size is the integer form of "a fifth of all pixels reached", counted from
        // white downwards.
        if (seen * 5 >= grey.size()) {
            paper = level;
            break;
        }
    }
    // Ink lies at least 23 levels, or an eighth of the paper level, below the paper. Paper at 240
    // gives 240 - 30 = 210; paper at 160 gives 160 - 23 = 137.
    const int threshold = paper - std::max(23, paper / 8);
    std::vector<unsigned char> dark(grey.size(), 0);
    for (size_t i = 0; i < grey.size(); ++i) {
        dark[i] = grey[i] < threshold ? 1 : 0;
    }
    // Pixels per point of the reduced image: 300 / 6 / 72 ≈ 0.694.
    return graphicsFromInk(std::move(dark), w, h, dpi / step / 72.0, page);
}

double textCoverage(const PageText& page, const Rect& area) {
    double covered = 0;
    for (const Word& word : page.words) {
        covered += area.overlapArea(word.box);
    }
    const double total = area.width() * area.height();
    // Overlaps of word boxes are summed, so boxes that overlap each other can count twice; the
    // result is capped at 1. A zero-area region gives 0.
    return total > 0 ? std::min(1.0, covered / total) : 0;
}

bool renderRegion(const poppler::document& document, int pageNumber, const Rect& region, double dpi,
                  const std::string& path, const std::string& format) {
    const double scale = dpi / 72.0;
    const int x = std::max(0, int(std::floor(region.x0 * scale)));
    const int y = std::max(0, int(std::floor(region.y0 * scale)));
    const int w = std::max(1, int(std::ceil(region.width() * scale)));
    const int h = std::max(1, int(std::ceil(region.height() * scale)));
    // Renders over 40 million pixels, for example beyond 8000 by 5000, are refused.
    if (double(w) * double(h) > 40e6) {
        return false;
    }
    const poppler::image image = render(document, pageNumber, dpi, x, y, w, h);
    return image.is_valid() && image.save(path, format);
}

bool renderCover(const poppler::document& document, int width, double aspect,
                 const std::string& path) {
    std::unique_ptr<poppler::page> page(document.create_page(0));
    if (!page) {
        return false;
    }
    const poppler::rectf rect = page->page_rect();
    if (rect.width() <= 0 || rect.height() <= 0) {
        return false;
    }
    // The page is first scaled so its width fills the cover. For example, width 600 and aspect
    // 0.75 give height 800. A 842 by 595 pt landscape page then reaches only 424 pixels in height.
    // dpi is raised to 800 * 72 / 595 ≈ 96.8, the page becomes about 1132 pixels wide, and x = 266
    // centres the cut.
    const int height = int(std::lround(width / aspect));
    double dpi = width * 72.0 / rect.width();
    int x = 0;
    if (rect.height() * dpi / 72.0 < height) {
        // A wide page: fill the height and cut the middle.
        dpi = height * 72.0 / rect.height();
        x = std::max(0, int((rect.width() * dpi / 72.0 - width) / 2));
    }
    // render takes a 1-based number, so page 1 here is the page created above with index 0.
    const poppler::image image = render(document, 1, dpi, x, 0, width, height);
    return image.is_valid() && image.save(path, "jpeg");
}

} // namespace sorvel::server
