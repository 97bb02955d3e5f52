#pragma once

#include "data/models.h"

#include <QList>
#include <QString>

#include <optional>
#include <vector>

class AppLocalizations;

// The search and collation key of titles, collection names and search keys: lower-cased,
// decomposed (Unicode NFD) and without combining marks, so every accented letter reads as its
// plain letter (ação → acao, Å → a, e + combining acute → e). Letters of their own (ø, ß, æ)
// stay as they are.
[[nodiscard]] QString foldText(const QString& text);

// The folded text of foldText and, for each of its units, the position in the original text of
// the character it comes from; sourceAt has one more entry, the original's length, so a range
// [from, to) of the folded text covers [sourceAt[from], sourceAt[to]) of the original, with the
// marks dropped after its last letter.
struct FoldedText {
    QString text;
    QList<qsizetype> sourceAt;
};
[[nodiscard]] FoldedText foldTextMapped(QStringView text);

// A source condition of the shelf: a journal, a publisher, or neither (the articles without a
// publisher, shown as "No journal").
struct SourceFilter {
    std::optional<QString> publisher{};
    std::optional<QString> journal{};

    [[nodiscard]] static SourceFilter forJournal(const QString& journal) { return {{}, journal}; }
    [[nodiscard]] static SourceFilter forPublisher(const QString& publisher) {
        return {publisher, {}};
    }
    [[nodiscard]] static SourceFilter noSource() { return {}; }

    [[nodiscard]] bool isNoSource() const { return !journal && !publisher; }
    // The journal, else the publisher, else "No journal" in the active language.
    [[nodiscard]] QString label(const AppLocalizations& l10n) const;
    // A journal filter matches its journal exactly, a publisher filter its publisher; the
    // no-source filter matches every article without a publisher, whatever its journal.
    [[nodiscard]] bool matches(const Article& article) const;

    bool operator==(const SourceFilter&) const = default;
};

struct ShelfQuery;

// The changes copyWith applies: a field that is not given keeps its value; state, source and
// topic may be given as none, which clears that condition.
struct ShelfQueryChanges {
    std::optional<QString> text{};
    std::optional<std::optional<ReadingState>> state{};
    std::optional<std::optional<SourceFilter>> source{};
    std::optional<std::optional<QString>> topic{};
};

// The four conditions that narrow the shelf. The empty query keeps every article.
struct ShelfQuery {
    QString text{};                       // words searched in the title
    std::optional<ReadingState> state{};  // the effective reading state
    std::optional<SourceFilter> source{}; // a journal, a publisher, or no source
    std::optional<QString> topic{};       // one of the article's topics

    [[nodiscard]] ShelfQuery copyWith(const ShelfQueryChanges& changes) const;
    [[nodiscard]] ShelfQuery withText(const QString& value) const {
        return copyWith({.text = value});
    }
    [[nodiscard]] ShelfQuery withState(std::optional<ReadingState> value) const {
        return copyWith({.state = value});
    }
    [[nodiscard]] ShelfQuery withSource(std::optional<SourceFilter> value) const {
        return copyWith({.source = value});
    }
    [[nodiscard]] ShelfQuery withTopic(std::optional<QString> value) const {
        return copyWith({.topic = value});
    }

    bool operator==(const ShelfQuery&) const = default;
};

struct TopicOption {
    int count = 0;
    QString topic{};
    bool operator==(const TopicOption&) const = default;
};

// A choice of the source sheet: a journal or a publisher, or neither for "No journal".
struct SourceOption {
    int count = 0;
    std::optional<QString> journal{};
    std::optional<QString> publisher{};

    [[nodiscard]] SourceFilter filter() const { return {publisher, journal}; }
    bool operator==(const SourceOption&) const = default;
};

// The articles that satisfy the whole query, in their given order. The title search compares
// folded texts, so "café" finds "Café society" and "CAFE".
[[nodiscard]] std::vector<LocalArticlePtr> applyShelf(const std::vector<LocalArticlePtr>& articles,
                                                      const ShelfQuery& query);

// Every topic of the articles with how often it occurs, most frequent first, equal counts in
// code-unit order.
[[nodiscard]] QList<TopicOption> topicOptions(const std::vector<LocalArticlePtr>& articles);

// The publishers, then the journals (a journal counted only for articles that also have a
// publisher), each sorted by lower-cased name, then "No journal" when some article has no
// publisher.
[[nodiscard]] QList<SourceOption> sourceOptions(const std::vector<LocalArticlePtr>& articles);
