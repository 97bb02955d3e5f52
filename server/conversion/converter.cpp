#include "conversion/converter.h"

#include "config.h"
#include "conversion/graphics.h"
#include "conversion/layout.h"
#include "conversion/metadata.h"
#include "conversion/pdf_text.h"
#include "json.h"
#include "text_util.h"

#include <poppler-document.h>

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

Json nullable(const std::string& text) {
    return text.empty() ? Json(nullptr) : Json(text);
}

} // namespace

ConversionOutcome convertPdf(const std::string& pdfPath, const fs::path& outDir, int maxPages) {
    ConversionOutcome outcome;
    std::unique_ptr<PdfText> pdf;
    try {
        pdf = std::make_unique<PdfText>(pdfPath, maxPages);
    } catch (const std::exception&) {
        outcome.error = "pdf_read_failed";
        return outcome;
    }
    outcome.pages = int(pdf->pages().size());
    size_t characters = 0;
    for (const PageText& page : pdf->pages()) {
        for (const Word& word : page.words) {
            characters += utf8Length(word.text);
        }
    }
    if (characters < 40) {
        outcome.error = "pdf_no_selectable_text";
        return outcome;
    }

    std::vector<PageGraphics> graphics;
    graphics.reserve(pdf->pages().size());
    for (const PageText& page : pdf->pages()) {
        graphics.push_back(findGraphics(pdf->document(), page));
    }
    Layout layout = analyseLayout(pdf->pages(), graphics);
    outcome.hyphenJoins = layout.hyphenJoins;
    for (const TextLine& line : layout.lines) {
        outcome.droppedRunningLines += line.runningHeader ? 1 : 0;
    }
    const ArticleMetadata meta = extractMetadata(layout, pdf->info());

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
                dpi = 72.0 * kEquationPixelsPerEm / size;
            }
            const char* prefix = block.kind == BlockKind::equation ? "eq"
                                 : block.kind == BlockKind::table  ? "tab"
                                                                   : "fig";
            image = "p" + std::to_string(block.page) + "-" + prefix +
                    std::to_string(++perPage[block.page * 8 + int(block.kind)]) + ".png";
            if (!renderRegion(pdf->document(), block.page, region.box, dpi,
                              (outDir / "assets" / image).string(), "png")) {
                image.clear();
            }
            ++outcome.media;
        }
        out["image"] = nullable(image);
        out["level"] = block.kind == BlockKind::heading ? Json(block.level) : Json(nullptr);
        out["page"] = block.page;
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
    writeFileAtomically(outDir / "meta.json",
                        info.dump(-1, ' ', false, Json::error_handler_t::replace));
    return outcome;
}

} // namespace sorvel::server
