#pragma once

#include "l10n/app_localizations.h"

// The sentences error codes turn into (error_messages.h decides which code gives which text) and
// the reading-state labels (table texts_errors.inc), in the language of the localisations they
// come from: l10n.errorTexts().errorGeneric(). Only the files that show these texts include this
// header, so a text added to the table rebuilds them alone.
class ErrorTexts : public AreaTexts {
public:
    using AreaTexts::AreaTexts;

#define SORVEL_TEXT_TABLE "l10n/texts_errors.inc"
#include "l10n/text_declarations.inc"
};
