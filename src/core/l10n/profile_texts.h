#pragma once

#include "l10n/app_localizations.h"

// The texts of the profile screen and the server setup form (table texts_profile.inc), in the
// language of the localisations they come from: l10n.profileTexts().editProfile(). Only the files
// that show these texts include this header, so a text added to the table rebuilds them alone.
class ProfileTexts : public AreaTexts {
public:
    using AreaTexts::AreaTexts;

#define SORVEL_TEXT_TABLE "l10n/texts_profile.inc"
#include "l10n/text_declarations.inc"
};
