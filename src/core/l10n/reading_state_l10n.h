#pragma once

#include <QString>
#include <QStringView>

class AppLocalizations;

// The labels of the reading states (not started, want to read, reading, read, abandoned).
namespace ReadingStateL10n {

// By the state's wire value ("not_started", "want", "reading", "read", "abandoned"); any other
// value reads as not started, as it does in the records.
[[nodiscard]] QString label(QStringView wireValue, const AppLocalizations& l10n);

} // namespace ReadingStateL10n
