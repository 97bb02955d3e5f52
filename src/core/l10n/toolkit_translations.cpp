/*
 * Holds at most one installed QTranslator for Qt's qtbase catalogue. apply swaps it when the
 * language changes, and _remove uninstalls it before freeing it, including from the destructor.
 */
#include "l10n/toolkit_translations.h"

#include "l10n/locale_resolution.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

ToolkitTranslations::ToolkitTranslations(QString directory) : m_directory(std::move(directory)) {}

ToolkitTranslations::~ToolkitTranslations() {
    _remove();
}

QString ToolkitTranslations::defaultDirectory() {
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

bool ToolkitTranslations::apply(const QLocale& locale) {
    const QString language = canonicalLanguageCode(locale);
    // Reapplying the installed language does nothing, so repeated calls trigger no extra
    // LanguageChange events.
    if (m_translator && language == m_language)
        return true;
    // The old translator is removed first, so a failed load leaves none installed and the toolkit
    // speaks English.
    _remove();
    if (language == u"en")
        return false;
    auto translator = std::make_unique<QTranslator>();
    // "qtbase" covers the widgets, the standard dialogs and the text-editing menus; the file is
    // looked up by the locale's UI languages, so Portuguese finds qtbase_pt_BR.
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), m_directory))
        return false;
    // Without an application object, the loaded translator is kept but not installed.
    if (QCoreApplication::instance() && !QCoreApplication::installTranslator(translator.get()))
        return false;
    m_translator = std::move(translator);
    // The language is recorded only after success, so a language that failed is tried again on the
    // next apply.
    m_language = language;
    return true;
}

void ToolkitTranslations::_remove() {
    if (!m_translator)
        return;
    if (QCoreApplication::instance())
        QCoreApplication::removeTranslator(m_translator.get());
    m_translator.reset();
    m_language.clear();
}
