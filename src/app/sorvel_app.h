#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class AppSettings;
class DeepLinks;
class DesktopHandOver;
class LocalStore;
class LocaleController;
class PageStack;
class ThemeController;

// The root of the window: theme and language from the settings, the first screen chosen by
// whether a session is configured, and the program's links and handed-over files. It rebuilds
// whenever the settings notify; the library part is identified by the server URL, so a change
// of server discards the running library.
class SorvelApp : public QWidget {
    Q_OBJECT

public:
    SorvelApp(AppSettings* settings, LocalStore* store, DesktopHandOver* handOver,
              QWidget* parent = nullptr);
    ~SorvelApp() override;

    // The home screen (the sign-in screen or the library), for tests.
    [[nodiscard]] QWidget* home() const { return m_home; }
    // The home screen and the pages opened over it.
    [[nodiscard]] PageStack* pages() const { return m_pages; }
    [[nodiscard]] LocaleController* language() const { return m_language; }
    [[nodiscard]] DeepLinks* deepLinks() const { return m_deepLinks; }

    // Links and files given to this start or handed over by a later one.
    void receive(const QStringList& links, const QStringList& files);

    // The light or dark theme of the window, following the theme preference and the desktop.
    [[nodiscard]] ThemeController* theme() const { return m_theme; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void _rebuild();
    void _applyTheme();
    void _openReset(const QString& token);
    QWidget* _makeLoginScreen();
    QWidget* _makeLibrary();

    AppSettings* m_settings;
    LocalStore* m_store;
    DesktopHandOver* m_handOver;
    LocaleController* m_language;
    DeepLinks* m_deepLinks;
    ThemeController* m_theme;
    PageStack* m_pages;
    QPointer<QWidget> m_home;
    // The identity of the home screen: none for the sign-in screen, the server URL's text for
    // the library.
    std::optional<QString> m_homeKey;
    bool m_built = false;
};
