#pragma once

#include "l10n/app_localizations.h"

// The texts of the reader: its page, its controls, its marks and selection, find and the original
// PDF page (table texts_reader.inc), in the language of the localisations they come from:
// l10n.readerTexts().fontAndTheme(). Only the files that show these texts include this header, so a
// text added to the table rebuilds them alone.
class ReaderTexts : public AreaTexts {
public:
    using AreaTexts::AreaTexts;

#define SORVEL_TEXT_TABLE "l10n/texts_reader.inc"
#include "l10n/text_declarations.inc"
};
