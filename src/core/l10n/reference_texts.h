#pragma once

#include "l10n/app_localizations.h"

// The texts of the works (reference projects) screen, its dialogs, the save sheet and the side
// panel (table texts_references.inc), in the language of the localisations they come from:
// l10n.referenceTexts().myReferences(). Only the files that show these texts include this header,
// so a text added to the table rebuilds them alone.
class ReferenceTexts : public AreaTexts {
public:
    using AreaTexts::AreaTexts;

#define SORVEL_TEXT_TABLE "l10n/texts_references.inc"
#include "l10n/text_declarations.inc"

    // The subtitle of a work: its excerpts and the articles they come from, each counted
    // (excerptCount, articleCount) and joined by dotSeparator.
    [[nodiscard]] QString workSubtitle(qint64 excerpts, qint64 articles) const;
};
