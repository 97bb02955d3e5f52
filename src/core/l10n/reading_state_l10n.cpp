#include "l10n/reading_state_l10n.h"

#include "l10n/app_localizations.h"

namespace ReadingStateL10n {

QString label(QStringView wireValue, const AppLocalizations& l10n) {
    if (wireValue == u"want")
        return l10n.readingStateWant();
    if (wireValue == u"reading")
        return l10n.readingStateReading();
    if (wireValue == u"read")
        return l10n.readingStateRead();
    if (wireValue == u"abandoned")
        return l10n.readingStateAbandoned();
    return l10n.readingStateNotStarted();
}

} // namespace ReadingStateL10n
