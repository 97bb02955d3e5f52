#pragma once

#include "conversion/pdf_text.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel::server {

// Scanned pages are rendered at this resolution for OCR.
inline constexpr int kOcrDpi = 300;

// How scanned pages are read: rendered with pdftoppm and recognised by Tesseract, each a
// program of its own started with an argument vector.
struct OcrOptions {
    bool enabled = true;
    std::string languages = "eng+por";
    int maxPages = 60;
    double pageSeconds = 60; // for one page: rendering, recognition, orientation
};

// A page as a grey image, one byte a pixel (0 black, 255 white).
struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    [[nodiscard]] bool empty() const { return width <= 0 || height <= 0; }
    [[nodiscard]] uint8_t at(int x, int y) const {
        return pixels[size_t(y) * size_t(width) + size_t(x)];
    }
};

// What reading one page found.
struct OcrPage {
    std::vector<Word> words; // in points, in the page as read
    GreyImage image;         // the rendering, turned as it was read
    double width = 0;        // of the page as read, in points
    double height = 0;
    int turned = 0;        // degrees clockwise the rendering was turned before it was read
    bool timedOut = false; // the page's time ran out; `words` is empty
    double seconds = 0;
    double confidence = 0; // mean word confidence, 0 to 100
};

// The full path of a program found on PATH, empty when absent.
[[nodiscard]] std::string findProgram(std::string_view name);
// Whether pdftoppm and tesseract are installed with every language of `languages`.
[[nodiscard]] bool ocrAvailable(const std::string& languages);
// Whether `languages` names Tesseract languages only ("eng+por").
[[nodiscard]] bool validOcrLanguages(std::string_view languages);

// Renders page `pageNumber` (1-based) of `pdfPath` and reads it, in `workDir`. The page stops
// at `deadline` at the latest. Throws std::runtime_error when a program cannot be started.
[[nodiscard]] OcrPage ocrPage(const std::string& pdfPath, int pageNumber, const OcrOptions& options,
                              const std::string& workDir,
                              std::chrono::steady_clock::time_point deadline);

// Reads an image made in memory (lines of a page rendered at `dpi`), written in `workDir`, one
// block of lines as Tesseract sees it; the words' boxes are in pixels and none is left out for
// want of confidence. Empty when the reading fails or runs past `deadline`.
[[nodiscard]] std::vector<Word> ocrImage(const GreyImage& image, int dpi,
                                         const std::string& languages, const std::string& workDir,
                                         std::chrono::steady_clock::time_point deadline);

// The words of Tesseract's hOCR output, with their boxes scaled by `pointsPerPixel`; words
// below `minConfidence` are left out. `confidence` receives the mean of those kept.
[[nodiscard]] std::vector<Word> parseHocr(std::string_view hocr, double pointsPerPixel,
                                          double minConfidence, double* confidence = nullptr);

} // namespace sorvel::server
