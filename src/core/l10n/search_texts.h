#pragma once

#include "l10n/app_localizations.h"

// The texts of search in external sources and the choice of sources (table texts_search.inc), in
// the language of the localisations they come from: l10n.searchTexts().loadMore(). Only the files
// that show these texts include this header, so a text added to the table rebuilds them alone.
class SearchTexts : public AreaTexts {
public:
    using AreaTexts::AreaTexts;

#define SORVEL_TEXT_TABLE "l10n/texts_search.inc"
#include "l10n/text_declarations.inc"
};
