#pragma once

#include "l10n/app_localizations.h"

// The texts of the collections view, a collection's screen, its sheets and the rename dialog (table
// texts_collections.inc), in the language of the localisations they come from:
// l10n.collectionTexts().newCollection(). Only the files that show these texts include this header,
// so a text added to the table rebuilds them alone.
class CollectionTexts : public AreaTexts {
public:
    using AreaTexts::AreaTexts;

#define SORVEL_TEXT_TABLE "l10n/texts_collections.inc"
#include "l10n/text_declarations.inc"
};
