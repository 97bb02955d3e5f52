/*
 * Works out Home's view of the library from the in-memory article list: one article's
 * availability, its last-read time, and the digest of two short lists and weekly counts. of()
 * makes a single pass that counts the week and collects the articles in reading state. It then
 * orders copies with homeFirst: lastReadAt for the reading list, creation time for the additions.
 */
#include "state/home_digest.h"

#include <algorithm>

namespace {

// When the article's position was last saved, here or (as the server reported it) elsewhere.
qint64 homePositionAt(const LocalArticle& article) {
    // The local and the server's progress times are compared and the later wins; a missing one
    // counts as 0.
    qint64 at = article.progress ? article.progress->updatedAt : 0;
    if (article.meta.progress)
        at = std::max(at, article.meta.progress->updatedAt);
    return at;
}

// The reading state in force and when it was set: the local mark, else the server's.
std::optional<ReadingMark> homeMark(const LocalArticle& article) {
    // A local mark wins whatever the timestamps, even when the server's mark is newer.
    if (article.mark)
        return *article.mark;
    return article.meta.readingState;
}

// The first `limit` of `articles` in the order `before` gives, ties kept in the given order.
template <typename Before>
std::vector<LocalArticlePtr> homeFirst(std::vector<LocalArticlePtr> articles, int limit,
                                       Before before) {
    // Being stable, the sort keeps input order among equal keys, such as several articles whose
    // lastReadAt is 0.
    std::stable_sort(articles.begin(), articles.end(), before);
    if (articles.size() > std::size_t(limit))
        articles.resize(std::size_t(limit));
    return articles;
}

} // namespace

HomeDigest::Availability HomeDigest::availability(const LocalArticle& article, bool offline) {
    // The local copy is checked before the status, so an article being reconverted, or whose
    // reconversion failed, stays readable.
    if (article.isDownloaded())
        return Availability::readable;
    switch (article.meta.status) {
    case ArticleStatus::queued:
        return Availability::queued;
    case ArticleStatus::converting:
        return Availability::converting;
    case ArticleStatus::error:
        return Availability::failed;
    case ArticleStatus::ready:
        break;
    }
    // Only the ready status gets here, and without a local copy.
    return offline ? Availability::notDownloaded : Availability::downloading;
}

qint64 HomeDigest::lastReadAt(const LocalArticle& article) {
    const std::optional<ReadingMark> mark = homeMark(article);
    return std::max(homePositionAt(article), mark ? mark->updatedAt : 0);
}

HomeDigest HomeDigest::of(const std::vector<LocalArticlePtr>& articles, qint64 nowMs) {
    HomeDigest digest;
    // Every count needs a time strictly after nowMs minus seven days; an event exactly on that
    // boundary is not counted.
    const qint64 weekStart = nowMs - weekMs;
    std::vector<LocalArticlePtr> reading;
    for (const LocalArticlePtr& article : articles) {
        if (article->effectiveReadingState() == ReadingState::reading)
            reading.push_back(article);
        const std::optional<ReadingMark> mark = homeMark(*article);
        // Uses the mark in force, so a local mark of another state hides a read mark the server
        // holds.
        if (mark && mark->state == ReadingState::read && mark->updatedAt > weekStart)
            ++digest.week.finished;
        if (homePositionAt(*article) > weekStart)
            ++digest.week.opened;
        if (article->meta.createdAt > weekStart)
            ++digest.week.added;
    }
    digest.continueReading =
        homeFirst(std::move(reading), continueLimit,
                  [](const auto& a, const auto& b) { return lastReadAt(*a) > lastReadAt(*b); });
    // Sorts a copy of the whole list, newest createdAt first, whatever the conversion status.
    digest.recentlyAdded = homeFirst(articles, recentLimit, [](const auto& a, const auto& b) {
        return a->meta.createdAt > b->meta.createdAt;
    });
    return digest;
}
