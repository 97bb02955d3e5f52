#pragma once

#include <filesystem>
#include <string>

namespace sorvel::server {

struct ConversionOutcome {
    // Empty on success, else "pdf_read_failed" or "pdf_no_selectable_text".
    std::string error;
    int pages = 0;
    int blocks = 0;
    int media = 0;
    int hyphenJoins = 0;
    int droppedRunningLines = 0;
};

// Converts a PDF into `outDir`: "content.json", the pictures in "assets", "cover.jpg", and
// "meta.json" (title, journal, publisher, topics, csl). Runs in a child process with limits on
// time and memory; everything it writes stays inside `outDir`.
ConversionOutcome convertPdf(const std::string& pdfPath, const std::filesystem::path& outDir,
                             int maxPages = 400);

} // namespace sorvel::server
