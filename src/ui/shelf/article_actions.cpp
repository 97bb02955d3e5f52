/*
 * Turns an article's state into what its shelf tile shows and does: the tap action, the status
 * pill text, the progress percentage, the journal and publisher line, and the cover veil. Every
 * decision reads only meta.status and isDownloaded, plus the offline flag for the veil. In tapFor,
 * veilFor and conversionFailed, being downloaded outranks the status.
 */
#include "shelf/article_actions.h"

#include "l10n/app_localizations.h"
#include "l10n/library_texts.h"

#include <cmath>

std::function<void()> ArticleActions::tapFor(const LocalArticlePtr& article) const {
    if (!article)
        return {};
    if (article->isDownloaded()) {
        if (!open)
            return {};
        // The closure holds copies of the action and the article pointer, so later changes to open
        // do not affect a tap already built.
        return [action = open, article] { action(article); };
    }
    // retry wins over reconvert when both are set. A failed but downloaded article never gets
    // here; it opens instead.
    if (article->meta.status == ArticleStatus::error && (retry || reconvert))
        return [action = retry ? retry : reconvert, article] { action(article); };
    return {};
}

std::optional<QString> shortStatus(const LocalArticle& article, const AppLocalizations& l10n) {
    switch (article.meta.status) {
    case ArticleStatus::queued:
        return l10n.libraryTexts().statusQueued();
    case ArticleStatus::converting:
        return l10n.libraryTexts().statusConverting();
    case ArticleStatus::ready:
        if (article.isDownloaded())
            return std::nullopt;
        return l10n.libraryTexts().statusDownloading();
    case ArticleStatus::error:
        return l10n.libraryTexts().statusError();
    }
    // Reached only for a status outside the four handled cases.
    return std::nullopt;
}

QString percentLabel(const LocalArticle& article) {
    // Without progress the label is "0%". Example: percent 0.375 gives 37.5, which rounds to 38
    // and yields "38%".
    const double fraction = article.progress ? article.progress->percent : 0.0;
    // std::round rounds halves away from zero.
    const auto whole = static_cast<long long>(std::round(fraction * 100.0));
    return QString::number(whole) + QLatin1Char('%');
}

QString sourceLabel(const Article& article, const AppLocalizations& l10n) {
    if (article.journal && article.publisher)
        return *article.journal + l10n.dotSeparator() + *article.publisher;
    if (article.journal)
        return *article.journal;
    if (article.publisher)
        return *article.publisher;
    return l10n.noJournal();
}

namespace shelf_detail {

std::optional<Veil> veilFor(const LocalArticle& article, bool offline) {
    if (article.isDownloaded())
        return std::nullopt;
    switch (article.meta.status) {
    case ArticleStatus::queued:
        return Veil::queued;
    case ArticleStatus::converting:
        return Veil::converting;
    case ArticleStatus::error:
        return Veil::error;
    case ArticleStatus::ready:
        // A ready article that is not yet downloaded is veiled only offline.
        if (offline)
            return Veil::notDownloaded;
        return std::nullopt;
    }
    return std::nullopt;
}

bool conversionFailed(const LocalArticle& article) {
    return article.meta.status == ArticleStatus::error && !article.isDownloaded();
}

} // namespace shelf_detail
