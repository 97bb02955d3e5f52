#pragma once

#include "data/models.h"

#include <QString>
#include <QStringView>

class AppLocalizations;

// The labels of the reading states (not started, want to read, reading, read, abandoned), as
// every tag, menu, filter and sheet shows them.
namespace ReadingStateL10n {

[[nodiscard]] QString label(ReadingState state, const AppLocalizations& l10n);

// By the state's wire value ("not_started", "want", …); any other value reads as not started,
// as it does in the records.
[[nodiscard]] QString label(QStringView wireValue, const AppLocalizations& l10n);

} // namespace ReadingStateL10n
