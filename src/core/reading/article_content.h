#pragma once

#include <QColor>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// One block of a converted article, as the server numbered and described it in content.json.
// A plain immutable value: built by fromJson, or by the translation with another text.
struct Block {
    int index = 0;                // the server's number; the translation addresses blocks by it
    QString type;                 // "heading", "list_item", "caption", "equation", ...
    std::optional<QString> text;  // absent counts as the empty text everywhere
    std::optional<QString> image; // a bare file name inside the article's "assets" folder
    std::optional<int> level;     // heading level, 1 the highest
    std::optional<int> page;      // 1-based page of the original PDF
    qint64 weight = 0;            // share of the article's reading weight

    // Reads one block object; throws JsonReadError when a required key is missing or a key has
    // the wrong type.
    [[nodiscard]] static Block fromJson(const QJsonObject& object);

    // Equations, figures and tables arrive as pictures and hold no character positions.
    [[nodiscard]] bool isMedia() const;

    [[nodiscard]] QString textOrEmpty() const { return text.value_or(QString()); }
    // UTF-16 length of the text as stored (media blocks included).
    [[nodiscard]] int textLength() const { return text ? int(text->size()) : 0; }
    // The number of character positions the block offers to reading positions: 0 for media.
    [[nodiscard]] int positionLength() const { return isMedia() ? 0 : textLength(); }

    friend bool operator==(const Block&, const Block&) = default;
};

// A converted article: content.json in memory. Block indexes used everywhere else in the
// reading code are positions in `blocks`, not the blocks' `index` numbers.
struct ArticleContent {
    std::optional<QString> title;
    qint64 totalWeight = 0;
    QList<Block> blocks;

    // Reads a decoded content.json; throws JsonReadError when the file is not readable as a
    // whole (a missing or mistyped required key, a block that is not an object).
    [[nodiscard]] static ArticleContent fromJson(const QJsonObject& object);
    // Decodes and reads the bytes of content.json; text that is not JSON throws JsonReadError
    // as well.
    [[nodiscard]] static ArticleContent fromJsonData(const QByteArray& data);

    friend bool operator==(const ArticleContent&, const ArticleContent&) = default;
};

// One marked stretch of a block's text: a highlight (with its id) or a reference (excerpt).
struct BlockMark {
    int start = 0;
    int end = 0; // exclusive
    QColor color;
    std::optional<QString> highlightId; // none for a reference mark

    friend bool operator==(const BlockMark&, const BlockMark&) = default;
};

// A piece of a block's text between two consecutive mark boundaries, with the mark that
// decides its colour (an index into the marks given, or -1 for plain text).
struct MarkedRun {
    int start = 0;
    int end = 0;
    int mark = -1;

    [[nodiscard]] bool hasMark() const { return mark >= 0; }
    friend bool operator==(const MarkedRun&, const MarkedRun&) = default;
};

// Cuts a text of `textLength` code units into runs at every mark boundary (clamped into the
// text). A run takes the first covering mark that belongs to a highlight, else the first
// covering mark, so where a highlight overlaps a reference the highlight shows and can be
// tapped. Stale marks outside the text never fail: they are clamped away. Without marks the
// whole text is one plain run; an empty text gives no runs.
[[nodiscard]] QList<MarkedRun> segmentByMarks(int textLength, const QList<BlockMark>& marks);
