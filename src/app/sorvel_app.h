#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class AppSettings;
class LocalStore;
class QStackedLayout;

// The root of the window: theme and language from the settings, and the first screen chosen by
// whether a session is configured. It rebuilds whenever the settings notify; the library part is
// identified by the server URL, so a change of server discards the running library.
class SorvelApp : public QWidget {
    Q_OBJECT

public:
    SorvelApp(AppSettings* settings, LocalStore* store, QWidget* parent = nullptr);
    ~SorvelApp() override;

    // The screen shown now (the sign-in screen or the library), for tests.
    [[nodiscard]] QWidget* home() const { return m_home; }

private:
    void _rebuild();
    void _applyTheme();
    void _applyLanguage();
    QWidget* _makeLoginScreen();
    QWidget* _makeLibrary();

    AppSettings* m_settings;
    LocalStore* m_store;
    QStackedLayout* m_stack;
    QPointer<QWidget> m_home;
    // The identity of the home screen: empty for the sign-in screen, the server URL's text for
    // the library.
    std::optional<QString> m_homeKey;
};
