#pragma once

#include "conversion/ocr.h"

#include <filesystem>
#include <string>
#include <vector>

namespace sorvel::server {

struct ConversionOutcome {
    // Empty on success, else "pdf_read_failed", "pdf_no_selectable_text" (no text and no OCR),
    // "pdf_no_text_found" (not even OCR found any), "pdf_scan_too_long" (more pages to read by
    // OCR than allowed) or "pdf_scan_too_slow" (OCR ran out of the conversion's time).
    std::string error;
    int pages = 0;
    int blocks = 0;
    int media = 0;
    int hyphenJoins = 0;
    int droppedRunningLines = 0;
    // Glyphs drawn without a character that neither their names nor their fonts explain, and
    // how many of them were read from the page as drawn.
    int glyphsUnread = 0;
    int glyphsRead = 0;
    // Pages read by OCR, how long that took and how sure Tesseract was (0 to 100).
    int ocrPages = 0;
    double ocrSeconds = 0;
    double ocrConfidence = 0;
    std::vector<int> turnedPages;  // read after turning them upright
    std::vector<int> skippedPages; // left out: their time ran out
};

// Converts a PDF into `outDir`: "content.json", the pictures in "assets", "cover.jpg", and
// "meta.json" (title, journal, publisher, topics, csl). Runs in a child process with limits on
// time and memory; everything it writes stays inside `outDir`. Pages without a usable text
// layer are read by OCR when `ocr` allows it, within `timeLimitSeconds` (0: no limit).
ConversionOutcome convertPdf(const std::string& pdfPath, const std::filesystem::path& outDir,
                             int maxPages = 400, const OcrOptions& ocr = {},
                             double timeLimitSeconds = 0);

} // namespace sorvel::server
