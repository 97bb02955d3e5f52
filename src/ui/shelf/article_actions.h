#pragma once

#include "data/models.h"

#include <QString>

#include <functional>
#include <optional>

class AppLocalizations;

// The things one can do to one article of the shelf, as wired by the screen that shows it. The
// optional entries (select, addToCollection) are empty when the screen does not offer them, and
// the views then leave out the matching menu items and gestures.
struct ArticleActions {
    using Action = std::function<void(const LocalArticlePtr&)>;

    Action open;
    Action reconvert;
    Action deleteArticle;
    std::function<void(const LocalArticlePtr&, ReadingState)> changeState;
    Action editMetadata;
    Action select;          // optional
    Action addToCollection; // optional
    Action savePdf;
    // Optional: tries a failed conversion again once the user agreed (a tap calls reconvert
    // without it).
    Action retry;

    // What a tap does: open a downloaded article, retry the conversion of a failed one, nothing
    // otherwise (the tile then ignores taps).
    [[nodiscard]] std::function<void()> tapFor(const LocalArticlePtr& article) const;
};

// The short status of a tile's pill: "Queued", "Converting…", "Downloading…" (ready but not yet
// here), "Error"; none for a readable article (the pill then shows the percentage).
[[nodiscard]] std::optional<QString> shortStatus(const LocalArticle& article,
                                                 const AppLocalizations& l10n);
// The local reading progress as a whole percentage, halves rounded away from zero: "37%".
[[nodiscard]] QString percentLabel(const LocalArticle& article);
// "journal · publisher", either one alone, or "No journal".
[[nodiscard]] QString sourceLabel(const Article& article, const AppLocalizations& l10n);

namespace shelf_detail {

// What the veil over a tile's cover says while the article cannot be read here.
enum class Veil { queued, converting, error, notDownloaded };

// None for a downloaded article; otherwise by status, a ready article being veiled only while
// offline (online it is on its way).
[[nodiscard]] std::optional<Veil> veilFor(const LocalArticle& article, bool offline);

// Whether the article's conversion failed and nothing of it can be read here (it then shows no
// reading state).
[[nodiscard]] bool conversionFailed(const LocalArticle& article);

} // namespace shelf_detail
