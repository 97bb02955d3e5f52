#pragma once

#include "reading/article_content.h"

#include <QList>

#include <optional>

// One item of the reader's scrolling list as laid out: its edges as fractions of the viewport
// height (0 the top edge, 1 the bottom edge; negative above the viewport).
struct VisibleItem {
    int index = 0; // the block index
    double leadingEdge = 0;
    double trailingEdge = 0;
};

// A block index and a character position inside that block's text.
struct ReadingPosition {
    int blockIndex = 0;
    int charOffset = 0;

    friend bool operator==(const ReadingPosition&, const ReadingPosition&) = default;
};

// The block index clamped into the content (0 when there are no blocks).
[[nodiscard]] int clampBlockIndex(const ArticleContent& content, int blockIndex);

// The fraction of the article read at a position, in [0, 1]: the weights of the blocks before
// it plus the position inside the block, capped at the block's weight (a media block counts
// only once passed), over the total weight.
[[nodiscard]] double percentAt(const ArticleContent& content, int blockIndex, qint64 position);

// Whether the bottom of the last block is inside the viewport (always, for empty content).
[[nodiscard]] bool reachedEnd(const ArticleContent& content, const QList<VisibleItem>& items);

// The position at the top of the view, assuming a block's text is spread evenly over its
// height; none when every item is above the viewport.
[[nodiscard]] std::optional<ReadingPosition> positionFromVisible(const ArticleContent& content,
                                                                 const QList<VisibleItem>& items);

// The list alignment that brings the line at `position` of a block back to the top edge when
// the list jumps to that block: the inverse of positionFromVisible.
[[nodiscard]] double restoreAlignment(const ArticleContent& content, int blockIndex,
                                      qint64 position, const VisibleItem& item);
