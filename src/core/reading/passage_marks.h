#pragma once

#include "data/annotations.h"
#include "reading/article_content.h"
#include "reading/translation.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// A stored passage to paint over the reader's text: a highlight (with its id) or an excerpt's
// reference mark. The anchor is in positions of the original text.
struct MarkedPassage {
    Anchor anchor{};
    QString text{}; // the text stored with the record
    QColor color{};
    std::optional<QString> highlightId{};
};

// The marks of every block of the shown content, keyed by block index, each block's marks in
// the order of the passages given (the reader gives references before highlights, so a
// highlight wins where they overlap).
//
// A passage whose anchor no longer covers its stored text (the article was converted again) is
// looked for anew near its old start block, and gets no mark when it cannot be found once.
// When `translation` is given the shown content is the translated one and anchors are mapped
// into it. Marks beyond the shown content are dropped.
//
// Looking a passage up anew searches the whole article; `found`, when given, keeps what was found
// (or not) for the same original content, so that later computations for it skip the search.
using FoundPassages = QHash<QString, std::optional<Anchor>>;
[[nodiscard]] QHash<int, QList<BlockMark>> computeBlockMarks(const ArticleContent& original,
                                                             const ArticleContent& shown,
                                                             const ArticleTranslation* translation,
                                                             const QList<MarkedPassage>& passages,
                                                             FoundPassages* found = nullptr);
