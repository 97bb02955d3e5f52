#include "reading/passage_marks.h"

#include "reading/anchor.h"

#include <algorithm>

namespace {

// Whether the anchor lies inside the content (the cases where textAt gives the empty text
// because the anchor does not fit rather than because it covers nothing).
bool fits(const ArticleContent& content, const Anchor& anchor) {
    const int count = int(content.blocks.size());
    if (anchor.startBlock < 0 || anchor.endBlock >= count || anchor.endBlock < anchor.startBlock)
        return false;
    if (anchor.startOffset < 0 || anchor.endOffset > content.blocks[anchor.endBlock].textLength())
        return false;
    if (anchor.startOffset > content.blocks[anchor.startBlock].textLength())
        return false;
    return anchor.startBlock != anchor.endBlock || anchor.startOffset <= anchor.endOffset;
}

} // namespace

QHash<int, QList<BlockMark>> computeBlockMarks(const ArticleContent& original,
                                               const ArticleContent& shown,
                                               const ArticleTranslation* translation,
                                               const QList<MarkedPassage>& passages,
                                               FoundPassages* found) {
    QHash<int, QList<BlockMark>> marks;
    std::optional<PassageFinder> finder; // built on the first stale anchor, then reused
    const int lastShown = int(shown.blocks.size()) - 1;
    for (const MarkedPassage& passage : passages) {
        Anchor anchor = passage.anchor;
        // An anchor that does not fit the content is stale even when the stored text is empty
        // (an empty text would otherwise "match" and mark whole blocks outside the article).
        if (!fits(original, anchor) ||
            normalizedText(textAt(original, anchor)) != normalizedText(passage.text)) {
            const QString key =
                QString::number(anchor.startBlock) + QLatin1Char('\n') + passage.text;
            std::optional<Anchor> place;
            if (found && found->contains(key)) {
                place = found->value(key);
            } else {
                if (!finder)
                    finder.emplace(original);
                place = finder->find(passage.text, anchor.startBlock);
                if (found)
                    found->insert(key, place);
            }
            if (!place)
                continue;
            anchor = *place;
        }
        if (translation)
            anchor = translation->toTranslated(anchor);
        const int last = std::min(anchor.endBlock, lastShown);
        for (int i = std::max(anchor.startBlock, 0); i <= last; ++i) {
            const int start = i == anchor.startBlock ? anchor.startOffset : 0;
            const int end = i == anchor.endBlock ? anchor.endOffset : shown.blocks[i].textLength();
            if (start < end)
                marks[i].append(BlockMark{start, end, passage.color, passage.highlightId});
        }
    }
    return marks;
}
