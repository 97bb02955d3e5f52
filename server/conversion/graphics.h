#pragma once

#include "conversion/ocr.h"
#include "conversion/pdf_text.h"

#include <string>
#include <vector>

namespace poppler {
class document;
}

namespace sorvel::server {

// What a page draws besides its text, found on a small rendering with the text blanked out.
struct PageGraphics {
    std::vector<Rect> areas; // drawings and images of some size (plots, photos, boxes)
    std::vector<Rect> rules; // thin horizontal lines (table rules, fraction bars)
    double darkShare = 0;    // share of the page covered by ink outside the text
};

[[nodiscard]] PageGraphics findGraphics(const poppler::document& document, const PageText& page);

// The same for a scanned page read by OCR: its rendering at `dpi`, turned as it was read.
[[nodiscard]] PageGraphics findGraphicsInScan(const GreyImage& image, double dpi,
                                              const PageText& page);

// Share of `area` covered by the text of `page`.
[[nodiscard]] double textCoverage(const PageText& page, const Rect& area);

// Renders a region of a page (in points) and saves it. `dpi` sets the scale. False on failure.
bool renderRegion(const poppler::document& document, int pageNumber, const Rect& region, double dpi,
                  const std::string& path, const std::string& format);

// Renders the top of page 1 as a cover: `width` pixels wide, `aspect` = width / height, the
// page scaled to the width and cut from the top (a wide page is cut at the sides instead).
bool renderCover(const poppler::document& document, int width, double aspect,
                 const std::string& path);

} // namespace sorvel::server
