/*
 * Converts between the reader's laid-out list and reading progress. percentAt turns a block and
 * position into a fraction of the article's weight. positionFromVisible reads the top visible
 * block into a ReadingPosition, and restoreAlignment turns that position back into a list
 * alignment; both assume text is spread evenly over a block's height.
 */
#include "reading/reading_position.h"

#include "reading/rounding.h"

#include <algorithm>

namespace {

// Clamps without asserting lo <= hi (a negative weight gives 0 rather than undefined order).
template <typename T> T clampInto(T value, T lo, T hi) {
    return std::max(lo, std::min(value, hi));
}

} // namespace

int clampBlockIndex(const ArticleContent& content, int blockIndex) {
    if (content.blocks.isEmpty())
        return 0;
    return clampInto(blockIndex, 0, int(content.blocks.size()) - 1);
}

double percentAt(const ArticleContent& content, int blockIndex, qint64 position) {
    if (content.totalWeight <= 0 || content.blocks.isEmpty())
        return 0;
    const int k = clampBlockIndex(content, blockIndex);
    qint64 before = 0;
    for (int i = 0; i < k; ++i)
        before += content.blocks[i].weight;
    const Block& block = content.blocks[k];
    // The position is capped at the block's weight, not its text length: with weight 200, position
    // 500 counts as 200.
    const qint64 inside = block.isMedia() ? 0 : clampInto<qint64>(position, 0, block.weight);
    const double fraction = double(before + inside) / double(content.totalWeight);
    return clampInto(fraction, 0.0, 1.0);
}

bool reachedEnd(const ArticleContent& content, const QList<VisibleItem>& items) {
    if (content.blocks.isEmpty())
        return true;
    const int last = int(content.blocks.size()) - 1;
    return std::any_of(items.begin(), items.end(), [last](const VisibleItem& item) {
        return item.index == last && item.trailingEdge <= 1;
    });
}

std::optional<ReadingPosition> positionFromVisible(const ArticleContent& content,
                                                   const QList<VisibleItem>& items) {
    const VisibleItem* top = nullptr;
    for (const VisibleItem& item : items) {
        // The top item is the lowest-indexed one whose bottom is still below the viewport top.
        if (item.trailingEdge > 0 && (!top || item.index < top->index))
            top = &item;
    }
    if (!top)
        return std::nullopt;
    const int k = clampBlockIndex(content, top->index);
    const double extent = top->trailingEdge - top->leadingEdge;
    double hidden = 0;
    // For example, edges -0.2 and 0.3 hide 0.4 of the block; with 100 positions that gives offset
    // 40.
    if (top->leadingEdge < 0 && extent > 0)
        hidden = clampInto(-top->leadingEdge / extent, 0.0, 1.0);
    const int length = content.blocks.isEmpty() ? 0 : content.blocks[k].positionLength();
    return ReadingPosition{k, int(roundHalfAwayFromZero(hidden * length))};
}

double restoreAlignment(const ArticleContent& content, int blockIndex, qint64 position,
                        const VisibleItem& item) {
    if (content.blocks.isEmpty())
        return 0;
    const int k = clampBlockIndex(content, blockIndex);
    const int length = content.blocks[k].positionLength();
    if (length == 0 || position <= 0)
        return 0;
    const qint64 d = clampInto<qint64>(position, 0, length);
    // This inverts the example above: position 40 of 100 in a block 0.5 high gives alignment -0.2.
    return -(double(d) / length) * (item.trailingEdge - item.leadingEdge);
}
