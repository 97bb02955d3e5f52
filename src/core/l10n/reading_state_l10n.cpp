/*
 * Maps each reading state to its label from the ErrorTexts area of the given localisations. The
 * wire-value overload first converts the value with readingStateFromWire.
 */
#include "l10n/reading_state_l10n.h"

#include "l10n/app_localizations.h"
#include "l10n/error_texts.h"

namespace ReadingStateL10n {

QString label(ReadingState state, const AppLocalizations& l10n) {
    // The reading-state labels live in the error texts table, not in a texts area of their own.
    const ErrorTexts texts = l10n.errorTexts();
    switch (state) {
    case ReadingState::notStarted:
        return texts.readingStateNotStarted();
    case ReadingState::want:
        return texts.readingStateWant();
    case ReadingState::reading:
        return texts.readingStateReading();
    case ReadingState::read:
        return texts.readingStateRead();
    case ReadingState::abandoned:
        return texts.readingStateAbandoned();
    }
    // Reached only for a value outside the enumerators, such as a cast integer. That value reads
    // as not started.
    return texts.readingStateNotStarted();
}

QString label(QStringView wireValue, const AppLocalizations& l10n) {
    return label(readingStateFromWire(wireValue), l10n);
}

} // namespace ReadingStateL10n
