#pragma once

#include "l10n/app_localizations.h"
#include "widgets/overlay.h"

// The question a dialog or sheet asks before typed text is thrown away
// (ModalOverlay::guardTypedText), in the interface language.
inline DiscardPrompt discardPromptOf(const AppLocalizations& l10n) {
    return {l10n.discardChangesTitle(), l10n.discardChangesMessage(), l10n.keepEditing(),
            l10n.discardChanges()};
}
