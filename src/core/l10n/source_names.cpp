/*
 * Names the four known search sources by fixed identifiers. Display names are the same in both
 * languages, and descriptions come from the SearchTexts area of the localisations.
 */
#include "l10n/source_names.h"

#include "l10n/app_localizations.h"
#include "l10n/search_texts.h"

QString searchSourceDisplayName(QStringView id) {
    if (id == u"openalex")
        return QStringLiteral("OpenAlex");
    if (id == u"arxiv")
        return QStringLiteral("arXiv");
    if (id == u"crossref")
        return QStringLiteral("Crossref");
    if (id == u"semanticscholar")
        return QStringLiteral("Semantic Scholar");
    // An unknown identifier is shown unchanged, so a source without an entry here still has a
    // visible name.
    return id.toString();
}

QString searchSourceDescription(QStringView id, const AppLocalizations& l10n) {
    if (id == u"openalex")
        return l10n.searchTexts().sourceOpenalexDescription();
    if (id == u"arxiv")
        return l10n.searchTexts().sourceArxivDescription();
    if (id == u"crossref")
        return l10n.searchTexts().sourceCrossrefDescription();
    if (id == u"semanticscholar")
        return l10n.searchTexts().sourceSemanticScholarDescription();
    // The empty result lets the caller tell that there is no description to show.
    return {};
}
