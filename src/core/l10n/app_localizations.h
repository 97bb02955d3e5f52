#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QtGlobal>

class AccountTexts;
class CollectionTexts;
class ErrorTexts;
class LibraryTexts;
class ProfileTexts;
class ReaderTexts;
class ReferenceTexts;
class SearchTexts;

// The texts of one interface language. Every text the user sees is an accessor, exists in
// English and in Portuguese, and is taken from the localisations of the active language
// (LocaleController); screens never write their own.
//
// The texts live in the tables l10n/texts_*.inc, one per screen area, one entry per text: the
// accessor's name, the English form and the Portuguese form. A name in braces ({email}) marks a
// value inserted at run time; the accessor takes it as a parameter of the same name (a QString
// for Text, a number for Number). Counted texts (SORVEL_COUNT) take the count and choose the
// form for 0, or by the language's plural rules (ICU) the singular or the general form. Values are
// inserted as they are, numbers as the language writes them (number()).
//
// The shared texts (texts_common.inc) are accessors of this class. The texts of each other area
// are accessors of a small class declared in a header of its own, handed out by this class:
// l10n.readerTexts().fontAndTheme() needs "l10n/reader_texts.h", which only the files of the
// reader include.
//
// To add a text, add one line to the table of its screen area; the accessor, the catalogue entry
// the tests walk (text_catalogue.h) and both languages follow from it. A text that a second area
// needs moves to texts_common.inc. A new area is a table, its header (as reader_texts.h), an
// accessor below, and its lines in texts.inc and app_localizations.cpp.
class AppLocalizations {
public:
    enum class Language { english, portuguese };

    // Parameter types of the accessors with inserted values.
    using TextArg = const QString&;
    using NumberArg = qint64;

    virtual ~AppLocalizations() = default;
    AppLocalizations(const AppLocalizations&) = delete;
    AppLocalizations& operator=(const AppLocalizations&) = delete;

    // The language's locale name: "en" or "pt".
    [[nodiscard]] QString localeName() const;
    [[nodiscard]] Language language() const;
    // Numbers as the language writes them: "2.5" in English, "2,5" in Portuguese (no thousands
    // separator).
    [[nodiscard]] QLocale numberLocale() const;
    [[nodiscard]] QString number(qint64 value) const;
    [[nodiscard]] QString number(double value, int decimals) const;
    // A moment as the language writes it, in the local time zone: "3/5/26 2:07 PM" in English,
    // "05/03/2026 14:07" in Portuguese (the locale's short date and time).
    [[nodiscard]] QString dateTime(const QDateTime& moment) const;

    // The two languages. Both objects live for the whole run and hold no state, so a reference
    // to either stays valid.
    [[nodiscard]] static const AppLocalizations& english();
    [[nodiscard]] static const AppLocalizations& portuguese();

    // The texts of each screen area in this language (each type in l10n/<area>_texts.h).
    [[nodiscard]] AccountTexts accountTexts() const;
    [[nodiscard]] CollectionTexts collectionTexts() const;
    [[nodiscard]] ErrorTexts errorTexts() const;
    [[nodiscard]] LibraryTexts libraryTexts() const;
    [[nodiscard]] ProfileTexts profileTexts() const;
    [[nodiscard]] ReaderTexts readerTexts() const;
    [[nodiscard]] ReferenceTexts referenceTexts() const;
    [[nodiscard]] SearchTexts searchTexts() const;

    // The texts shared by several screens.
#define SORVEL_TEXT_TABLE "l10n/texts_common.inc"
#include "l10n/text_declarations.inc"

protected:
    explicit AppLocalizations(Language language) : m_language(language) {}

private:
    Language m_language;
};

// What the texts of every screen area (l10n/<area>_texts.h) hold: the localisations they read.
class AreaTexts {
public:
    explicit AreaTexts(const AppLocalizations& l10n) : m_l10n(&l10n) {}

protected:
    const AppLocalizations* m_l10n;
};

class AppLocalizationsEn final : public AppLocalizations {
public:
    AppLocalizationsEn() : AppLocalizations(Language::english) {}
};

class AppLocalizationsPt final : public AppLocalizations {
public:
    AppLocalizationsPt() : AppLocalizations(Language::portuguese) {}
};
