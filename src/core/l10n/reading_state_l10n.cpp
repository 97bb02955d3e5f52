#include "l10n/reading_state_l10n.h"

#include "l10n/app_localizations.h"

namespace ReadingStateL10n {

QString label(ReadingState state, const AppLocalizations& l10n) {
    switch (state) {
    case ReadingState::notStarted:
        return l10n.readingStateNotStarted();
    case ReadingState::want:
        return l10n.readingStateWant();
    case ReadingState::reading:
        return l10n.readingStateReading();
    case ReadingState::read:
        return l10n.readingStateRead();
    case ReadingState::abandoned:
        return l10n.readingStateAbandoned();
    }
    return l10n.readingStateNotStarted();
}

QString label(QStringView wireValue, const AppLocalizations& l10n) {
    return label(readingStateFromWire(wireValue), l10n);
}

} // namespace ReadingStateL10n
