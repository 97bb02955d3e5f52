/*
 * Reduces locales and language tags to a canonical lower-case language subtag and uses it to
 * choose between the two supported languages. The resolvers, isSupportedLocale and
 * lookupAppLocalizations all compare only that subtag with "pt" and "en", so regions, scripts and
 * encodings never matter.
 */
#include "l10n/locale_resolution.h"

#include "l10n/app_localizations.h"

namespace {

// Language subtags the IANA registry marks as deprecated, with their preferred values. None of
// them becomes "pt" or "en"; they are replaced so that the code is canonical wherever it is used.
struct DeprecatedLanguage {
    QStringView code;
    QStringView preferred;
};

constexpr DeprecatedLanguage kDeprecatedLanguages[] = {
    {u"in", u"id"}, {u"iw", u"he"}, {u"ji", u"yi"}, {u"jw", u"jv"}, {u"mo", u"ro"},
};

const QString kCodePortuguese = QStringLiteral("pt");
const QString kCodeEnglish = QStringLiteral("en");

} // namespace

QString canonicalLanguageCode(QStringView tag) {
    // The scan stops at the first region, encoding or modifier separator: "pt_PT.UTF-8" stops at
    // index 2 and gives "pt". A tag with no separator is taken whole.
    qsizetype end = 0;
    while (end < tag.size() && tag[end] != u'-' && tag[end] != u'_' && tag[end] != u'.' &&
           tag[end] != u'@')
        ++end;
    // Trimming after the cut turns " PT-br" into "pt". An empty tag gives an empty code, which
    // matches neither language.
    const QString language = tag.left(end).trimmed().toString().toLower();
    for (const auto& deprecated : kDeprecatedLanguages) {
        if (language == deprecated.code)
            return deprecated.preferred.toString();
    }
    return language;
}

QString canonicalLanguageCode(const QLocale& locale) {
    return canonicalLanguageCode(QLocale::languageToCode(locale.language()));
}

QList<QLocale> supportedLocales() {
    return {QLocale(QLocale::Portuguese), QLocale(QLocale::English)};
}

bool isSupportedLocale(const QLocale& locale) {
    const QString code = canonicalLanguageCode(locale);
    return code == kCodePortuguese || code == kCodeEnglish;
}

QLocale resolveSorvelLocale(const std::optional<QList<QLocale>>& locales,
                            const QList<QLocale>& /*supported*/) {
    // An absent list is handled like an empty one, so English is chosen.
    if (locales) {
        for (const QLocale& locale : *locales) {
            // Any Portuguese entry wins, not only the first one: ["fr", "pt-BR"] gives Portuguese.
            if (canonicalLanguageCode(locale) == kCodePortuguese)
                return QLocale(QLocale::Portuguese);
        }
    }
    return QLocale(QLocale::English);
}

QLocale resolveSorvelLocale(const QStringList& languageTags) {
    for (const QString& tag : languageTags) {
        if (canonicalLanguageCode(tag) == kCodePortuguese)
            return QLocale(QLocale::Portuguese);
    }
    return QLocale(QLocale::English);
}

std::optional<QLocale> localeFromPreference(const std::optional<QString>& preference) {
    // An empty preference counts as absent, so the desktop languages decide.
    if (!preference || preference->isEmpty())
        return std::nullopt;
    // Any other code is passed to QLocale as it is. The resolver then reads every language except
    // Portuguese as English.
    return QLocale(*preference);
}

QString effectiveLanguageCode(const std::optional<QString>& preference, const QLocale& current) {
    // A preference such as "fr" is ignored here, and the current locale decides.
    if (preference && (*preference == kCodePortuguese || *preference == kCodeEnglish))
        return *preference;
    return canonicalLanguageCode(current) == kCodePortuguese ? kCodePortuguese : kCodeEnglish;
}

const AppLocalizations& lookupAppLocalizations(const QLocale& locale) {
    const QString code = canonicalLanguageCode(locale);
    if (code == kCodePortuguese)
        return AppLocalizations::portuguese();
    if (code == kCodeEnglish)
        return AppLocalizations::english();
    // qFatal does not return, so this function needs no return value after it.
    qFatal("AppLocalizations: no texts for the locale \"%s\"", qPrintable(locale.name()));
}
