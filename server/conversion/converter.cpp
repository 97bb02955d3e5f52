/*
 * Turns a PDF into the reading form of an article: content.json with its blocks, images of
 * figures, tables and equations under assets/, cover.jpg and meta.json. The text comes from the
 * PDF's text layer, and OCR replaces the text of any page with fewer than 40 characters. Page
 * graphics and layout analysis then form the blocks, and metadata extraction fills meta.json. Each
 * failure sets an error code in ConversionOutcome and returns at once; only a finished conversion
 * writes the two JSON files.
 */
#include "conversion/converter.h"

#include "config.h"
#include "conversion/glyph_ocr.h"
#include "conversion/graphics.h"
#include "conversion/layout.h"
#include "conversion/metadata.h"
#include "conversion/pdf_text.h"
#include "json.h"
#include "text_util.h"

#include <poppler-document.h>

#include <chrono>
#include <cmath>
#include <stdexcept>

namespace sorvel::server {

namespace fs = std::filesystem;

namespace {

// Media blocks have no characters of their own; they count as this much reading.
constexpr int kMediaWeight = 300;
constexpr int kCoverWidth = 480;
constexpr double kCoverAspect = 0.74;
constexpr double kFigureDpi = 150;
// Equations are drawn so that their text is 20 pixels high per em.
constexpr double kEquationPixelsPerEm = 20;
// A page with fewer characters than this in its text layer is read by OCR.
constexpr size_t kPageTextChars = 40;
// Share of the conversion's time OCR may take; the rest is for the layout and the pictures.
constexpr double kOcrTimeShare = 0.9;
// Share of it the reading of glyphs without characters may take.
constexpr double kGlyphTimeShare = 0.3;

// Counts code points rather than bytes, so "é" counts once.
size_t characterCount(const PageText& page) {
    size_t characters = 0;
    for (const Word& word : page.words) {
        characters += utf8Length(word.text);
    }
    return characters;
}

// An empty string becomes JSON null, so missing text and images read as null.
Json nullable(const std::string& text) {
    return text.empty() ? Json(nullptr) : Json(text);
}

} // namespace

ConversionOutcome convertPdf(const std::string& pdfPath, const fs::path& outDir, int maxPages,
                             const OcrOptions& ocr, double timeLimitSeconds) {
    const auto started = std::chrono::steady_clock::now();
    // When a share of the conversion's time is up.
    const auto ocrDeadline = [started, timeLimitSeconds](double share) {
        return timeLimitSeconds > 0
                   ? started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(timeLimitSeconds * share))
                   : std::chrono::steady_clock::time_point::max();
    };
    ConversionOutcome outcome;
    std::unique_ptr<PdfText> pdf;
    // Any exception while opening or reading the PDF becomes "pdf_read_failed". Glyph reading is
    // passed in only with OCR on, and outDir is created first because the reading gets outDir as
    // its folder.
    try {
        // Glyphs the file gives no characters are read from the page as drawn, in a share of
        // the conversion's time.
        GlyphReading reading{ocr.languages, outDir.string(), ocrDeadline(kGlyphTimeShare)};
        if (ocr.enabled) {
            fs::create_directories(outDir);
        }
        pdf = std::make_unique<PdfText>(pdfPath, maxPages, ocr.enabled ? &reading : nullptr);
    } catch (const std::exception&) {
        outcome.error = "pdf_read_failed";
        return outcome;
    }
    outcome.glyphsUnread = pdf->glyphs().unmapped;
    outcome.glyphsRead = pdf->glyphs().read;
    std::vector<PageText> pages = pdf->pages();
    outcome.pages = int(pages.size());
    std::vector<size_t> scanned;
    size_t characters = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
        const size_t count = characterCount(pages[i]);
        characters += count;
        // A page under 40 characters is queued for OCR. In a 10-page file with 3 blank scans,
        // those 3 pages are read.
        if (count < kPageTextChars) {
            scanned.push_back(i);
        }
    }
    const bool useOcr = ocr.enabled && !scanned.empty();
    // Without OCR, fewer than 40 characters in the whole document ends the conversion. With OCR on
    // and any thin page, the decision waits until after OCR.
    if (!useOcr && characters < 40) {
        outcome.error = "pdf_no_selectable_text";
        return outcome;
    }

    std::vector<PageGraphics> graphics(pages.size());
    std::vector<bool> haveGraphics(pages.size(), false);
    if (useOcr) {
        // When more pages need OCR than maxPages allows, the whole article is refused rather than
        // read in part.
        if (int(scanned.size()) > ocr.maxPages) {
            outcome.error = "pdf_scan_too_long";
            return outcome;
        }
        fs::create_directories(outDir);
        const auto deadline = ocrDeadline(kOcrTimeShare);
        double slowest = 0;
        double confidence = 0;
        int confident = 0;
        for (const size_t index : scanned) {
            PageText& page = pages[index];
            const double left =
                std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
            // Before each page, time left is compared with the slowest page so far: with a 12 s
            // slowest page and 10 s left, it stops with "pdf_scan_too_slow".
            if (left < slowest) {
                outcome.error = "pdf_scan_too_slow";
                return outcome;
            }
            OcrPage read = ocrPage(pdfPath, page.number, ocr, outDir.string(), deadline);
            outcome.ocrSeconds += read.seconds;
            slowest = std::max(slowest, read.seconds);
            ++outcome.ocrPages;
            // A timed-out page fails the conversion only once the OCR deadline is past. Otherwise
            // the page is skipped, keeps its thin text-layer words and is listed.
            if (read.timedOut) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    outcome.error = "pdf_scan_too_slow";
                    return outcome;
                }
                outcome.skippedPages.push_back(page.number);
                continue;
            }
            if (read.width > 0 && read.height > 0) {
                page.width = read.width;
                page.height = read.height;
            }
            // The OCR words replace the page's words entirely, even when OCR found none.
            page.words = std::move(read.words);
            if (!page.words.empty()) {
                // Average confidence counts only pages where OCR found words.
                confidence += read.confidence;
                ++confident;
            }
            if (read.turned != 0) {
                // Pictures are cut from the page as it lies, so a page read turned gives none.
                outcome.turnedPages.push_back(page.number);
            } else {
                graphics[index] = findGraphicsInScan(read.image, kOcrDpi, page);
            }
            // Marking the page stops the later pass from looking for graphics in the PDF. A turned
            // page keeps an empty set.
            haveGraphics[index] = true;
        }
        outcome.ocrConfidence = confident > 0 ? confidence / confident : 0;
        for (const char* leftOver : {"ocr-page.pgm", "ocr-page.hocr", "ocr-page.osd"}) {
            std::error_code ignored;
            fs::remove(outDir / leftOver, ignored);
        }
        // After OCR the total is counted again; under 40 characters the article has
        // "pdf_no_text_found".
        characters = 0;
        for (const PageText& page : pages) {
            characters += characterCount(page);
        }
        if (characters < 40) {
            outcome.error = "pdf_no_text_found";
            return outcome;
        }
    }

    for (size_t i = 0; i < pages.size(); ++i) {
        if (!haveGraphics[i]) {
            graphics[i] = findGraphics(pdf->document(), pages[i]);
        }
    }
    Layout layout = analyseLayout(pages, graphics);
    outcome.hyphenJoins = layout.hyphenJoins;
    for (const TextLine& line : layout.lines) {
        outcome.droppedRunningLines += line.runningHeader && !line.contents ? 1 : 0;
    }
    const ArticleMetadata meta = extractMetadata(layout, readPdfInfo(pdfPath));

    fs::create_directories(outDir / "assets");
    Json blocks = Json::array();
    int64_t total = 0;
    std::map<int, int> perPage;
    for (const Block& block : layout.blocks) {
        Json out = Json::object();
        out["index"] = int(blocks.size());
        out["type"] = blockKindName(block.kind);
        out["text"] = nullable(block.text);
        std::string image;
        if (isMedia(block.kind)) {
            const MediaRegion& region = layout.media[size_t(block.media)];
            double dpi = kFigureDpi;
            if (block.kind == BlockKind::equation) {
                const double size = region.fontSize > 0 ? region.fontSize : layout.bodySize;
                // Equation dpi makes one em 20 pixels: a 10-point equation renders at 72 × 20 / 10
                // = 144 dpi.
                dpi = 72.0 * kEquationPixelsPerEm / size;
            }
            const char* prefix = block.kind == BlockKind::equation ? "eq"
                                 : block.kind == BlockKind::table  ? "tab"
                                                                   : "fig";
            // Names count per page and kind, keyed by page × 8 plus the kind's value: the second
            // table on page 3 becomes "p3-tab2.png".
            image = "p" + std::to_string(block.page) + "-" + prefix +
                    std::to_string(++perPage[block.page * 8 + int(block.kind)]) + ".png";
            if (!renderRegion(pdf->document(), block.page, region.box, dpi,
                              (outDir / "assets" / image).string(), "png")) {
                // A failed render leaves the block with a null image, but the block is still
                // counted as media and keeps its weight.
                image.clear();
            }
            ++outcome.media;
        }
        out["image"] = nullable(image);
        out["level"] = block.kind == BlockKind::heading ? Json(block.level) : Json(nullptr);
        out["page"] = block.page;
        // Text weighs its UTF-16 length and each media block 300; total_weight is the sum of all
        // blocks.
        const int64_t weight =
            isMedia(block.kind) ? kMediaWeight : int64_t(utf16Length(block.text));
        out["weight"] = weight;
        total += weight;
        blocks.push_back(std::move(out));
    }
    outcome.blocks = int(blocks.size());

    Json content = Json::object();
    content["title"] = meta.title ? Json(*meta.title) : Json(nullptr);
    content["total_weight"] = total;
    content["blocks"] = std::move(blocks);
    // Invalid UTF-8 in the text is replaced rather than thrown on, so a badly encoded PDF still
    // produces content.json.
    writeFileAtomically(outDir / "content.json",
                        content.dump(-1, ' ', false, Json::error_handler_t::replace));

    renderCover(pdf->document(), kCoverWidth, kCoverAspect, (outDir / "cover.jpg").string());

    Json info = Json::object();
    info["title"] = meta.title ? Json(*meta.title) : Json(nullptr);
    info["journal"] = meta.journal ? Json(*meta.journal) : Json(nullptr);
    info["publisher"] = meta.publisher ? Json(*meta.publisher) : Json(nullptr);
    info["topics"] = meta.topics;
    info["csl"] = meta.csl;
    info["pages"] = outcome.pages;
    info["hyphen_joins"] = outcome.hyphenJoins;
    // The OCR record appears only when some page went through OCR. Seconds and confidence are
    // rounded to one decimal, so 12.345 becomes 12.3.
    if (outcome.ocrPages > 0) {
        Json record = Json::object();
        record["pages"] = outcome.ocrPages;
        record["languages"] = ocr.languages;
        record["seconds"] = std::round(outcome.ocrSeconds * 10) / 10;
        record["confidence"] = std::round(outcome.ocrConfidence * 10) / 10;
        record["turned_pages"] = outcome.turnedPages;
        record["skipped_pages"] = outcome.skippedPages;
        info["ocr"] = std::move(record);
    }
    writeFileAtomically(outDir / "meta.json",
                        info.dump(-1, ' ', false, Json::error_handler_t::replace));
    return outcome;
}

} // namespace sorvel::server
