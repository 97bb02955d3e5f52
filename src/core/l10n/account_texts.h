#pragma once

#include "l10n/app_localizations.h"

// The texts of the account screens: sign-in, sign-up, terms, legal index and password reset (table
// texts_account.inc), in the language of the localisations they come from:
// l10n.accountTexts().signInTitle(). Only the files that show these texts include this header, so a
// text added to the table rebuilds them alone.
class AccountTexts : public AreaTexts {
public:
    using AreaTexts::AreaTexts;

#define SORVEL_TEXT_TABLE "l10n/texts_account.inc"
#include "l10n/text_declarations.inc"
};
