#pragma once

#include "l10n/toolkit_translations.h"

#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

class AppLocalizations;
class AppSettings;

// The active interface language of the window. It follows the app-language preference of the
// settings (when set, it alone decides) and otherwise the desktop's preferred languages, keeps
// the toolkit's own texts in the same language, and emits changed() whenever the language
// switches, so that every screen re-reads its texts at once. Screens receive it from the root;
// it is not a global.
class LocaleController : public QObject {
    Q_OBJECT

public:
    // The desktop's preferred languages, most preferred first, as language tags ("pt-BR").
    using SystemLanguages = std::function<QStringList()>;

    // `settings` may be null (no preference: the desktop decides) and must otherwise outlive the
    // controller or be destroyed with it.
    explicit LocaleController(AppSettings* settings, QObject* parent = nullptr);
    LocaleController(AppSettings* settings, SystemLanguages systemLanguages,
                     QObject* parent = nullptr);
    ~LocaleController() override;

    [[nodiscard]] const AppLocalizations& l10n() const { return *m_l10n; }
    // The active locale: Portuguese or English.
    [[nodiscard]] QLocale locale() const { return m_locale; }
    // "pt" or "en".
    [[nodiscard]] QString languageCode() const;
    // Whether the toolkit's Portuguese texts are installed now.
    [[nodiscard]] bool toolkitTranslated() const { return m_toolkit.isInstalled(); }

    // Turns the installation of the toolkit's translations on or off (on by default); tools that
    // render several languages side by side turn it off.
    void setTranslatesToolkit(bool on);

public Q_SLOTS:
    // The desktop's language may have changed: the root calls this on QEvent::LocaleChange.
    void systemLocaleChanged();

Q_SIGNALS:
    void changed();

private:
    void _update();

    QPointer<AppSettings> m_settings;
    SystemLanguages m_systemLanguages;
    QLocale m_locale;
    const AppLocalizations* m_l10n;
    ToolkitTranslations m_toolkit;
    bool m_translatesToolkit = true;
};
