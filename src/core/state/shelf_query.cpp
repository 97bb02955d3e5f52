#include "state/shelf_query.h"

#include "l10n/app_localizations.h"

#include <QHash>

#include <algorithm>

namespace {

char16_t plainLetter(char16_t unit) {
    switch (unit) {
    case u'á':
    case u'à':
    case u'â':
    case u'ã':
    case u'ä':
        return u'a';
    case u'é':
    case u'è':
    case u'ê':
    case u'ë':
        return u'e';
    case u'í':
    case u'ì':
    case u'î':
    case u'ï':
        return u'i';
    case u'ó':
    case u'ò':
    case u'ô':
    case u'õ':
    case u'ö':
        return u'o';
    case u'ú':
    case u'ù':
    case u'û':
    case u'ü':
        return u'u';
    case u'ç':
        return u'c';
    case u'ñ':
        return u'n';
    default:
        return unit;
    }
}

// Counts keyed by text, remembering the order in which the texts were first seen.
struct Tally {
    QHash<QString, int> counts;
    QStringList order;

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
        return la != lb ? la < lb : a < b;
    });
    return names;
}

// The text, source and topic conditions of the query; the state is checked by applyShelf.
bool matchesExceptState(const LocalArticle& article, const ShelfQuery& query) {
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

QString foldText(const QString& text) {
    QString folded = text.toLower();
    char16_t* data = reinterpret_cast<char16_t*>(folded.data());
    for (qsizetype i = 0, size = folded.size(); i < size; ++i) {
        // Every one of the 24 letters is above the ASCII range.
        if (data[i] >= 0xC0)
            data[i] = plainLetter(data[i]);
    }
    return folded;
}

QString SourceFilter::label(const AppLocalizations& l10n) const {
    if (journal)
        return *journal;
    if (publisher)
        return *publisher;
    return l10n.noJournal();
}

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
