#pragma once

#include "l10n/app_localizations.h"

// The texts of the main window's sections and the shelf: library screen, filters, views and
// controls (table texts_library.inc), in the language of the localisations they come from:
// l10n.libraryTexts().importPdfs(). Only the files that show these texts include this header, so a
// text added to the table rebuilds them alone.
class LibraryTexts : public AreaTexts {
public:
    using AreaTexts::AreaTexts;

#define SORVEL_TEXT_TABLE "l10n/texts_library.inc"
#include "l10n/text_declarations.inc"
};
