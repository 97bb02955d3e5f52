#pragma once

#include <QPointer>

#include <qcoro/qcorotask.h>

class AppLocalizations;
class AppSettings;
class BottomSheet;
class QWidget;
class SegmentedButton;
class Slider;

// The reader's font, size and colour theme in a bottom sheet. It writes the settings at once and
// follows them, so the reader behind it changes while the sheet is open.
class ReaderSettingsSheet {
public:
    // Opens the sheet in the window of `context`; returns when it is closed.
    static QCoro::Task<> show(QWidget* context, AppSettings* settings,
                              const AppLocalizations* l10n);
    // The sheet's content (the families, the size slider and the themes), for the sheet and
    // tests.
    [[nodiscard]] static QWidget* content(AppSettings* settings, const AppLocalizations* l10n);
};
