#pragma once

#include <QString>
#include <QStringView>

class AppLocalizations;

// How the search's external sources are named on screen.

// "openalex" → "OpenAlex", "arxiv" → "arXiv", "crossref" → "Crossref", "semanticscholar" →
// "Semantic Scholar" (the same in both languages); any other identifier is shown as it is.
[[nodiscard]] QString searchSourceDisplayName(QStringView id);

// The one-line description of an open source in the interface language; empty for any other
// identifier.
[[nodiscard]] QString searchSourceDescription(QStringView id, const AppLocalizations& l10n);
