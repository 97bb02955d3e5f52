#pragma once

#include "conversion/graphics.h"
#include "conversion/lines.h"

#include <string>
#include <vector>

namespace sorvel::server {

enum class BlockKind { paragraph, heading, listItem, caption, code, equation, figure, table };

[[nodiscard]] const char* blockKindName(BlockKind kind);
[[nodiscard]] inline bool isMedia(BlockKind kind) {
    return kind == BlockKind::equation || kind == BlockKind::figure || kind == BlockKind::table;
}

// A part of a page that is delivered as a picture.
struct MediaRegion {
    BlockKind kind = BlockKind::figure;
    int page = 0;
    Rect box;
    double fontSize = 0; // of the text it holds (equations are scaled by it)
    int captionLine = -1;
    std::string text;
    bool placed = false;
};

// One block of the converted article, before it is written out.
struct Block {
    BlockKind kind = BlockKind::paragraph;
    std::string text;
    int page = 0;
    int level = 0;       // headings: 1 to 3
    double fontSize = 0; // text blocks: of the first line
    int media = -1;      // media blocks: the region
    bool numbered = false;
    // Set while the blocks are made:
    bool endsAtBreak = false; // the last line ended a column or a page
    double left = 0;          // text blocks: left edge of the first line
    int lines = 1;
    bool runIn = false;     // the paragraph's first line began with its heading
    bool hanging = false;   // lines after the first are indented (a reference list's entries)
    bool reference = false; // an entry of a reference list
};

struct Layout {
    std::vector<Block> blocks;
    std::vector<MediaRegion> media;
    std::vector<TextLine> lines;
    std::vector<std::string> runningLines;
    double bodySize = 10;
    int hyphenJoins = 0;
    int contentsLines = 0; // lines of tables of contents left out
};

// Finds the pictures of the pages: figures (drawings with or without a "Figure N" caption),
// tables (next to a "Table N" caption) and display equations. Lines they cover are marked.
[[nodiscard]] std::vector<MediaRegion> findMedia(std::vector<TextLine>& lines,
                                                 const std::vector<PageText>& pages,
                                                 const std::vector<PageGraphics>& graphics,
                                                 double bodySize);

// The whole analysis: lines, running headers, pictures, and the blocks in reading order.
[[nodiscard]] Layout analyseLayout(const std::vector<PageText>& pages,
                                   const std::vector<PageGraphics>& graphics);

// Caption and list helpers (also used by the metadata).
[[nodiscard]] bool isFigureCaption(std::string_view text);
[[nodiscard]] bool isTableCaption(std::string_view text);
// Length in bytes of a list marker at the start of `text` (bullet or enumerator, with the
// space after it), 0 when there is none.
[[nodiscard]] size_t listMarkerLength(std::string_view text);

} // namespace sorvel::server
