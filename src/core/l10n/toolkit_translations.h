#pragma once

#include <QLocale>
#include <QString>

#include <memory>

class QTranslator;

// The toolkit's own texts (standard buttons, file and colour dialogs, context menus of text
// fields) in the interface language, from the translations installed with Qt. English needs
// none: those texts are English already. Installing or removing a translation makes the
// application send LanguageChange to every widget.
class ToolkitTranslations {
public:
    // `directory` holds the toolkit's .qm files; the default is Qt's translations path.
    explicit ToolkitTranslations(QString directory = defaultDirectory());
    ~ToolkitTranslations();
    ToolkitTranslations(const ToolkitTranslations&) = delete;
    ToolkitTranslations& operator=(const ToolkitTranslations&) = delete;

    // Installs the translation for the locale's language in the running application, replacing
    // the previous one. Returns whether a translation is installed now; false for English, and
    // for a language whose files are missing (the toolkit then speaks English).
    bool apply(const QLocale& locale);

    [[nodiscard]] bool isInstalled() const { return m_translator != nullptr; }
    [[nodiscard]] static QString defaultDirectory();

private:
    void _remove();

    QString m_directory;
    std::unique_ptr<QTranslator> m_translator;
    QString m_language;
};
