/*
 * Narrows and summarises the shelf of local articles. Titles and search text are compared in
 * folded form: foldTextMapped walks the text one code point at a time, and appendFolded
 * lower-cases each one, decomposes it and drops its non-spacing marks, recording for every output
 * unit the index it came from. applyShelf keeps, in input order, the articles that pass the text,
 * source and topic tests of matchesExceptState and then the reading-state test. topicOptions and
 * sourceOptions count values with Tally and sort them into the filter choices.
 */
#include "state/shelf_query.h"

#include "l10n/app_localizations.h"

#include <QHash>

#include <algorithm>

namespace {

// Appends the folded form of one character (one code point, two units for a surrogate pair):
// lower-cased, decomposed (NFD) and without its combining marks. Every unit appended comes
// from the character at `source`.
void appendFolded(FoldedText& out, QStringView character, qsizetype source) {
    // ASCII fast path: a single unit below 0x80 has no decomposition and no marks, so only
    // lower-casing applies; 'A' at index 3 appends 'a' with source 3.
    if (character.size() == 1 && character[0].unicode() < 0x80) {
        out.text += character[0].toLower();
        out.sourceAt.append(source);
        return;
    }
    const QString decomposed =
        character.toString().toLower().normalized(QString::NormalizationForm_D);
    for (qsizetype i = 0; i < decomposed.size(); ++i) {
        // The mark category is looked up per code point, so a surrogate pair is joined first. Both
        // halves are then kept or dropped together, which keeps the text valid UTF-16 and gives
        // sourceAt one entry per unit.
        const bool pair = decomposed[i].isHighSurrogate() && i + 1 < decomposed.size() &&
                          decomposed[i + 1].isLowSurrogate();
        const char32_t codePoint = pair ? QChar::surrogateToUcs4(decomposed[i], decomposed[i + 1])
                                        : decomposed[i].unicode();
        if (QChar::category(codePoint) != QChar::Mark_NonSpacing) {
            out.text += decomposed[i];
            out.sourceAt.append(source);
            if (pair) {
                out.text += decomposed[i + 1];
                out.sourceAt.append(source);
            }
        }
        if (pair)
            ++i;
    }
}

// Counts keyed by text, remembering the order in which the texts were first seen.
struct Tally {
    QHash<QString, int> counts;
    QStringList order;

    // Only the first sighting gives the key its place in order; later sightings just raise the
    // count, so order holds each key once.
    void add(const QString& key) {
        auto it = counts.find(key);
        if (it == counts.end()) {
            counts.insert(key, 1);
            order.append(key);
        } else {
            ++*it;
        }
    }
};

// The names sorted by their lower-cased form, code-unit order; names that only differ in case
// keep a fixed order among themselves.
QStringList sortedByLowerCase(QStringList names) {
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const QString la = a.toLower();
        const QString lb = b.toLower();
        // Ties on the lower-cased form fall back to raw code-unit order, so "Nature" sorts before
        // "nature" because 'N' < 'n'.
        return la != lb ? la < lb : a < b;
    });
    return names;
}

// The text, source and topic conditions of the query; the state is checked by applyShelf.
bool matchesExceptState(const LocalArticle& article, const ShelfQuery& query) {
    // A search text that is empty or only whitespace sets no condition; otherwise the folded
    // needle must occur as a substring of the folded display title.
    const QString needle = foldText(query.text.trimmed());
    if (!needle.isEmpty() && !foldText(article.meta.displayTitle()).contains(needle))
        return false;
    if (query.source && !query.source->matches(article.meta))
        return false;
    if (query.topic && !article.meta.topics.contains(*query.topic))
        return false;
    return true;
}

} // namespace

FoldedText foldTextMapped(QStringView text) {
    FoldedText folded;
    folded.text.reserve(text.size());
    folded.sourceAt.reserve(text.size() + 1);
    for (qsizetype i = 0; i < text.size();) {
        // A high surrogate followed by a low one is one character of two units; an unpaired
        // surrogate is folded on its own.
        const qsizetype length =
            text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2
                                                                                             : 1;
        appendFolded(folded, text.mid(i, length), i);
        i += length;
    }
    // This closing entry lets a range that ends at the end of the folded text map to the end of
    // the original.
    folded.sourceAt.append(text.size());
    return folded;
}

QString foldText(const QString& text) {
    return foldTextMapped(text).text;
}

QString SourceFilter::label(const AppLocalizations& l10n) const {
    if (journal)
        return *journal;
    if (publisher)
        return *publisher;
    return l10n.noJournal();
}

// The comparisons are against optionals, so a journal filter never matches an article that has no
// journal; the no-source case ignores the journal entirely.
bool SourceFilter::matches(const Article& article) const {
    if (journal)
        return article.journal == journal;
    if (publisher)
        return article.publisher == publisher;
    return !article.publisher;
}

ShelfQuery ShelfQuery::copyWith(const ShelfQueryChanges& changes) const {
    ShelfQuery copy = *this;
    if (changes.text)
        copy.text = *changes.text;
    if (changes.state)
        copy.state = *changes.state;
    if (changes.source)
        copy.source = *changes.source;
    if (changes.topic)
        copy.topic = *changes.topic;
    return copy;
}

std::vector<LocalArticlePtr> applyShelf(const std::vector<LocalArticlePtr>& articles,
                                        const ShelfQuery& query) {
    std::vector<LocalArticlePtr> kept;
    for (const LocalArticlePtr& article : articles) {
        if (!matchesExceptState(*article, query))
            continue;
        if (query.state && article->effectiveReadingState() != *query.state)
            continue;
        kept.push_back(article);
    }
    return kept;
}

QList<TopicOption> topicOptions(const std::vector<LocalArticlePtr>& articles) {
    Tally tally;
    for (const LocalArticlePtr& article : articles) {
        for (const QString& topic : article->meta.topics)
            tally.add(topic);
    }
    QList<TopicOption> options;
    options.reserve(tally.order.size());
    // Options are built in first-seen order and then sorted by count descending, with ties broken
    // by topic code-unit order; counts {b:2, a:2, c:5} yield c, a, b.
    for (const QString& topic : std::as_const(tally.order))
        options.append(TopicOption{tally.counts.value(topic), topic});
    std::sort(options.begin(), options.end(), [](const TopicOption& a, const TopicOption& b) {
        return a.count != b.count ? a.count > b.count : a.topic < b.topic;
    });
    return options;
}

QList<SourceOption> sourceOptions(const std::vector<LocalArticlePtr>& articles) {
    Tally publishers;
    Tally journals;
    int withoutPublisher = 0;
    for (const LocalArticlePtr& article : articles) {
        const Article& meta = article->meta;
        // An article without a publisher adds only to the "No journal" count, and its journal, if
        // it has one, is not tallied.
        if (!meta.publisher) {
            ++withoutPublisher;
            continue;
        }
        publishers.add(*meta.publisher);
        if (meta.journal)
            journals.add(*meta.journal);
    }
    QList<SourceOption> options;
    for (const QString& publisher : sortedByLowerCase(publishers.order))
        options.append(SourceOption{publishers.counts.value(publisher), std::nullopt, publisher});
    for (const QString& journal : sortedByLowerCase(journals.order))
        options.append(SourceOption{journals.counts.value(journal), journal, std::nullopt});
    if (withoutPublisher > 0)
        options.append(SourceOption{withoutPublisher, std::nullopt, std::nullopt});
    return options;
}
