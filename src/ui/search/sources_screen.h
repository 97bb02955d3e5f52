#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

class AppSettings;
class LocaleController;
struct Navigator;

// Where the search looks: a switch per open source (the last one on cannot be turned off), and
// the sources that come later. It follows the settings.
class SourcesScreen : public QWidget {
    Q_OBJECT

public:
    SourcesScreen(AppSettings* settings, LocaleController* locale, QWidget* parent = nullptr);

private:
    void _rebuild();

    AppSettings* m_settings;
    LocaleController* m_locale;
    QWidget* m_body = nullptr;
};

// Shows the sources as a dialog on a wide window (1000 pixels or more), else pushes a full page
// named "sources" through the navigator. Completes when the dialog is closed (at once for the
// page).
QCoro::Task<> openSources(QWidget* context, AppSettings* settings, LocaleController* locale,
                          Navigator navigator);
