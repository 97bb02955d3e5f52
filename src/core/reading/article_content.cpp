/*
 * Reads an article's content and its blocks from JSON through the strict_json helpers. A missing
 * required field or a wrong type throws JsonReadError, which names the path to the offending
 * field. It also splits a block's text into runs at every mark boundary, choosing one mark to draw
 * for each run.
 */
#include "reading/article_content.h"

#include "reading/strict_json.h"

#include <algorithm>

using namespace Qt::StringLiterals;

Block Block::fromJson(const QJsonObject& object) {
    // The empty path makes field names relative to this object; ArticleContent::fromJson prefixes
    // the block's position.
    const QString path;
    Block block;
    block.index = strict_json::requiredInteger<int>(object, "index"_L1, path);
    block.type = strict_json::requiredString(object, "type"_L1, path);
    block.text = strict_json::optionalString(object, "text"_L1, path);
    block.image = strict_json::optionalString(object, "image"_L1, path);
    block.level = strict_json::optionalInteger<int>(object, "level"_L1, path);
    block.page = strict_json::optionalInteger<int>(object, "page"_L1, path);
    block.weight = strict_json::requiredInteger<qint64>(object, "weight"_L1, path);
    return block;
}

bool Block::isMedia() const {
    return type == "equation"_L1 || type == "figure"_L1 || type == "table"_L1;
}

ArticleContent ArticleContent::fromJson(const QJsonObject& object) {
    const QString path;
    ArticleContent content;
    content.title = strict_json::optionalString(object, "title"_L1, path);
    content.totalWeight = strict_json::requiredInteger<qint64>(object, "total_weight"_L1, path);
    const QJsonArray blocks = strict_json::requiredArray(object, "blocks"_L1, path);
    content.blocks.reserve(blocks.size());
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        const QJsonValue value = blocks.at(i);
        const QString where = strict_json::at(u"blocks"_s, i);
        if (!value.isObject())
            throw JsonReadError(where, u"expected an object"_s);
        try {
            content.blocks.append(Block::fromJson(value.toObject()));
        } catch (const JsonReadError& error) {
            // Rethrows with the block's position in front, so the error points at the field inside
            // the right block.
            throw JsonReadError(strict_json::at(where, error.path()), error.message());
        }
    }
    return content;
}

ArticleContent ArticleContent::fromJsonData(const QByteArray& data) {
    return fromJson(strict_json::parseObject(data));
}

QList<MarkedRun> segmentByMarks(int textLength, const QList<BlockMark>& marks) {
    // A negative length is treated as an empty text.
    const int length = std::max(textLength, 0);
    if (marks.isEmpty()) {
        // With no marks, an empty text has no runs, and any other text is one run with mark index
        // -1.
        if (length == 0)
            return {};
        return {MarkedRun{0, length, -1}};
    }
    QList<int> bounds;
    bounds.reserve(2 + 2 * marks.size());
    bounds.append(0);
    bounds.append(length);
    for (const BlockMark& mark : marks) {
        // Boundaries are clamped into the text, so a mark reaching past either end cuts the text
        // only at its edges.
        bounds.append(std::clamp(mark.start, 0, length));
        bounds.append(std::clamp(mark.end, 0, length));
    }
    std::sort(bounds.begin(), bounds.end());
    // After sorting and removing duplicates, each adjacent pair of boundaries is a run that no
    // mark starts or ends inside.
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

    QList<MarkedRun> runs;
    runs.reserve(bounds.size() - 1);
    for (qsizetype b = 0; b + 1 < bounds.size(); ++b) {
        const int from = bounds[b];
        const int to = bounds[b + 1];
        int chosen = -1;
        for (qsizetype m = 0; m < marks.size(); ++m) {
            const BlockMark& mark = marks[m];
            // Because runs are cut at every mark boundary, a mark either covers the whole run or
            // misses it.
            if (mark.start > from || mark.end < to)
                continue;
            // A mark with a highlightId wins outright; otherwise the first covering mark in list
            // order is used. For example, with length 12, a plain mark over [0,10) and a highlight
            // over [4,6), the runs are (0,4,0), (4,6,1), (6,10,0) and (10,12,-1).
            if (mark.highlightId) {
                chosen = int(m);
                break;
            }
            if (chosen < 0)
                chosen = int(m);
        }
        runs.append(MarkedRun{from, to, chosen});
    }
    return runs;
}
