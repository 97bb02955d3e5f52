#pragma once

#include "data/models.h"

#include <vector>

// What the Home section shows of the library, worked out from the articles held here alone
// (so it works offline): the articles being read, the ones read most recently first; the newest
// additions, whatever their conversion state; and the reading of the last seven days.
struct HomeDigest {
    // Where an article stands between its upload and the reader, as Home tells it.
    enum class Availability {
        queued,        // waiting for the server's conversion
        converting,    // being converted
        failed,        // the conversion failed and nothing readable is here
        downloading,   // converted, on its way to this device
        notDownloaded, // converted, not here, and no connection to fetch it
        readable,      // here, ready to open
    };

    // The reading of the last seven days, as far as this device knows it (it records when a
    // position or a reading state was set, not how long the reader stayed or how many pages).
    struct Week {
        int finished = 0; // marked read during the week
        int opened = 0;   // read on (a position saved) during the week
        int added = 0;    // added to the library during the week
        bool operator==(const Week&) const = default;
    };

    std::vector<LocalArticlePtr> continueReading;
    std::vector<LocalArticlePtr> recentlyAdded;
    Week week;

    // How many articles each list holds at most.
    static constexpr int continueLimit = 6;
    static constexpr int recentLimit = 6;
    static constexpr qint64 weekMs = 7LL * 24 * 60 * 60 * 1000;

    // The digest of `articles` (any order) at the time `nowMs` (ms since the epoch).
    [[nodiscard]] static HomeDigest of(const std::vector<LocalArticlePtr>& articles, qint64 nowMs);

    // A downloaded article is readable whatever a later conversion did; otherwise its
    // conversion's status tells, a converted one being on its way unless `offline`.
    [[nodiscard]] static Availability availability(const LocalArticle& article, bool offline);

    // When the article was last read: the later of the times of its position (here and as the
    // server last reported it) and of its reading state; 0 when it has none of them.
    [[nodiscard]] static qint64 lastReadAt(const LocalArticle& article);
};
