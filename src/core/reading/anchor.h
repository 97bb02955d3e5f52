#pragma once

#include "data/annotations.h"
#include "reading/article_content.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>

// Whitespace as the anchors see it: code units 9–13, 32, 0x85, 0xA0, 0x1680, 0x2000–0x200A,
// 0x2028, 0x2029, 0x202F, 0x205F, 0x3000 and 0xFEFF.
[[nodiscard]] bool isTextWhitespace(char16_t unit);

// A text with every run of whitespace turned into one space and no space at either end, with,
// for every code unit of it, the position in the input it came from (for a space: the first
// whitespace code unit of its run).
struct NormalizedText {
    QString text;
    QList<int> map;
};

[[nodiscard]] NormalizedText normalize(QStringView text);
// The text of normalize() without building the position map.
[[nodiscard]] QString normalizedText(QStringView text);

// A selection as the reader delivers it, without the bullets drawn before list items (a "•" at
// the start or after a line feed, with the whitespace before it and one whitespace character
// after it), normalised.
[[nodiscard]] QString cleanSelection(const QString& selection);

// The text an anchor covers, the pieces of several blocks joined by line feeds; the empty text
// when the anchor does not fit the content.
[[nodiscard]] QString textAt(const ArticleContent& content, const Anchor& anchor);

// The anchor of a selected passage: its occurrence nearest to the hint block, found after the
// same normalisation of the selection and the content. None when the passage is not found,
// when its start block is outside `onlyBlocks` (when given), or when two occurrences are
// equally near the hint and none is nearer.
[[nodiscard]] std::optional<Anchor> anchorFor(const ArticleContent& content,
                                              const QString& selection, int hint,
                                              const std::optional<QSet<int>>& onlyBlocks = {});

// The article's flat text built once, for finding many stored passages in the same content
// (anchorFor builds it afresh on every call).
class PassageFinder {
public:
    explicit PassageFinder(const ArticleContent& content);
    ~PassageFinder();
    PassageFinder(PassageFinder&&) noexcept;
    PassageFinder& operator=(PassageFinder&&) noexcept;

    // As anchorFor over the content given at construction.
    [[nodiscard]] std::optional<Anchor> find(const QString& selection, int hint,
                                             const std::optional<QSet<int>>& onlyBlocks = {}) const;

private:
    struct Flat;
    std::unique_ptr<const Flat> m_flat;
};
