#pragma once

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>

class AppLocalizations;

// How the interface language is chosen: from the app-language preference ("pt", "en" or absent)
// or, when that is absent, from the desktop's preferred languages. Portuguese wins whenever any
// candidate is Portuguese; everything else reads as English.

// The language subtag of a locale or language tag ("pt-BR", "pt_PT.UTF-8", "iw"), lower-cased,
// with deprecated subtags replaced by their preferred values ("iw" → "he", "in" → "id").
[[nodiscard]] QString canonicalLanguageCode(QStringView tag);
[[nodiscard]] QString canonicalLanguageCode(const QLocale& locale);

// The supported locales, in order: Portuguese, then English (language only).
[[nodiscard]] QList<QLocale> supportedLocales();

// Whether the localisations exist for the locale's language ("en" or "pt").
[[nodiscard]] bool isSupportedLocale(const QLocale& locale);

// Portuguese if any entry of `locales` has the language "pt", otherwise English. An absent list
// counts as empty; `supported` is accepted for symmetry with the toolkit and ignored.
[[nodiscard]] QLocale resolveSorvelLocale(const std::optional<QList<QLocale>>& locales,
                                          const QList<QLocale>& supported = {});
// The same over language tags as the desktop reports them (QLocale::uiLanguages()).
[[nodiscard]] QLocale resolveSorvelLocale(const QStringList& languageTags);

// No locale for an absent or empty preference, otherwise the locale of that language code.
[[nodiscard]] std::optional<QLocale> localeFromPreference(const std::optional<QString>& preference);

// "pt" or "en": the preference itself when it is one of them, otherwise "pt" when the current
// locale's language is Portuguese and "en" for anything else.
[[nodiscard]] QString effectiveLanguageCode(const std::optional<QString>& preference,
                                            const QLocale& current);

// The localisations of a supported locale. Any other language is a programming error that stops
// the program with a message naming the locale.
[[nodiscard]] const AppLocalizations& lookupAppLocalizations(const QLocale& locale);
