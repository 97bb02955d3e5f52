/*
 * Table-driven tests of the free functions that turn a stored preference or a desktop language
 * list into one of the two supported locales and its canonical language code. resolveSorvelLocale
 * is checked in two overloads, string tags and QLocale values against supportedLocales(), on the
 * same rows, so both must agree. Preference is optional<QString> so that a data row can tell an
 * absent preference from an empty one. preferenceOverridesTheDesktop repeats the choice the
 * controller makes: a usable preference is resolved on its own, otherwise the desktop list is.
 */
#include "l10n/app_localizations.h"
#include "l10n/locale_resolution.h"

#include <QTest>

#include <optional>

using Preference = std::optional<QString>;
// Required so that QTest::addColumn<Preference> and QFETCH can carry the optional type in a data
// table.
Q_DECLARE_METATYPE(Preference)

class TestLocaleResolution : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Portuguese when any candidate is Portuguese, not only the first; English otherwise.
    void resolveFromDesktopLanguages_data() {
        // The rows cover raw desktop tags: order does not matter, case is ignored, a POSIX form
        // with an underscore and a charset suffix is read, and only the language part counts.
        // "en-PT" has a Portuguese region but English language, so it gives "en". "iw-IL" is the
        // deprecated Hebrew code, and Hebrew is unsupported, so it also falls back to "en".
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<QString>("expected");

        QTest::newRow("French then Brazilian Portuguese") << QStringList{"fr-FR", "pt-BR"} << "pt";
        QTest::newRow("English then European Portuguese") << QStringList{"en-US", "pt-PT"} << "pt";
        QTest::newRow("no language at all") << QStringList{} << "en";
        QTest::newRow("only German") << QStringList{"de-DE", "de"} << "en";
        QTest::newRow("plain pt") << QStringList{"pt"} << "pt";
        QTest::newRow("upper-case tag") << QStringList{"PT-br"} << "pt";
        QTest::newRow("POSIX form") << QStringList{"es_ES.UTF-8", "pt_BR.UTF-8"} << "pt";
        QTest::newRow("a region alone is not a language") << QStringList{"en-PT"} << "en";
        QTest::newRow("deprecated Hebrew code") << QStringList{"iw-IL"} << "en";
    }

    void resolveFromDesktopLanguages() {
        QFETCH(QStringList, languages);
        QFETCH(QString, expected);
        // String overload: the raw tags are parsed by the resolution code.
        QCOMPARE(canonicalLanguageCode(resolveSorvelLocale(languages)), expected);

        // QLocale parses each tag itself here, so the second comparison checks that the QLocale
        // overload, given the supported list, reaches the same language as the string overload.
        QList<QLocale> locales;
        for (const QString& tag : languages)
            locales << QLocale(tag);
        QCOMPARE(canonicalLanguageCode(resolveSorvelLocale(locales, supportedLocales())), expected);
    }

    void absentListResolvesToEnglish() {
        // With no list at all there is no candidate, so the fallback English is returned.
        QCOMPARE(resolveSorvelLocale(std::nullopt).language(), QLocale::English);
    }

    // The canonical code keeps only the lowercase language: region, charset and "@" modifier are
    // stripped, deprecated "iw" and "in" become "he" and "id", and an empty tag stays empty.
    void canonicalLanguageCodes_data() {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("expected");
        QTest::newRow("language and region") << "pt-BR"
                                             << "pt";
        QTest::newRow("underscore and charset") << "pt_PT.UTF-8"
                                                << "pt";
        QTest::newRow("modifier") << "de_DE@euro"
                                  << "de";
        QTest::newRow("deprecated iw") << "iw"
                                       << "he";
        QTest::newRow("deprecated in") << "in-ID"
                                       << "id";
        QTest::newRow("empty") << ""
                               << "";
    }

    void canonicalLanguageCodes() {
        QFETCH(QString, tag);
        QFETCH(QString, expected);
        QCOMPARE(canonicalLanguageCode(tag), expected);
    }

    void supportedLocalesArePortugueseThenEnglish() {
        // Order matters: Portuguese is listed first, then English.
        const QList<QLocale> supported = supportedLocales();
        QCOMPARE(supported.size(), 2);
        QCOMPARE(canonicalLanguageCode(supported[0]), QStringLiteral("pt"));
        QCOMPARE(canonicalLanguageCode(supported[1]), QStringLiteral("en"));
        // Support is decided by language, not region: pt_PT and en_GB are accepted though the
        // list's own entries may name other regions, and es_ES is rejected.
        QVERIFY(isSupportedLocale(QLocale(QStringLiteral("pt_PT"))));
        QVERIFY(isSupportedLocale(QLocale(QStringLiteral("en_GB"))));
        QVERIFY(!isSupportedLocale(QLocale(QStringLiteral("es_ES"))));
    }

    // Both an absent and an empty preference give no locale, so an empty stored value means
    // "follow the desktop" rather than an error.
    void localeFromPreference_data() {
        QTest::addColumn<Preference>("preference");
        QTest::addColumn<QString>("expected"); // empty: no locale
        QTest::newRow("absent") << Preference() << "";
        QTest::newRow("empty") << Preference(QString()) << "";
        QTest::newRow("pt") << Preference("pt") << "pt";
        QTest::newRow("en") << Preference("en") << "en";
    }

    void localeFromPreference() {
        QFETCH(Preference, preference);
        QFETCH(QString, expected);
        const std::optional<QLocale> locale = ::localeFromPreference(preference);
        // An empty expected column stands for "no locale", so has_value() must equal
        // !expected.isEmpty(); only then is the code compared.
        QCOMPARE(locale.has_value(), !expected.isEmpty());
        if (locale)
            QCOMPARE(canonicalLanguageCode(*locale), expected);
    }

    // How the root picks the language: a set preference alone decides, an absent one leaves it
    // to the desktop.
    void preferenceOverridesTheDesktop_data() {
        QTest::addColumn<Preference>("preference");
        QTest::addColumn<QStringList>("desktop");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en with a Portuguese desktop")
            << Preference("en") << QStringList{"pt-BR"} << "en";
        QTest::newRow("pt with an English desktop")
            << Preference("pt") << QStringList{"en-US"} << "pt";
        QTest::newRow("absent, Portuguese desktop") << Preference() << QStringList{"pt-BR"} << "pt";
    }

    void preferenceOverridesTheDesktop() {
        QFETCH(Preference, preference);
        QFETCH(QStringList, desktop);
        QFETCH(QString, expected);
        const std::optional<QLocale> forced = ::localeFromPreference(preference);
        // Even a forced preference goes through resolveSorvelLocale as a one-item list, so the
        // result is always one of the supported locales.
        const QLocale resolved =
            forced ? resolveSorvelLocale(QList<QLocale>{*forced}) : resolveSorvelLocale(desktop);
        // localeName() of the looked-up texts shows which catalogue the resolved locale selects.
        QCOMPARE(lookupAppLocalizations(resolved).localeName(), expected);
    }

    // A supported preference wins over the current locale. An unsupported one ("es") or an empty
    // one is ignored, and the current locale decides, so fr_FR falls back to "en" and pt_PT gives
    // "pt".
    void effectiveLanguageCode_data() {
        QTest::addColumn<Preference>("preference");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no preference, Brazilian locale") << Preference() << "pt_BR"
                                                         << "pt";
        QTest::newRow("no preference, German locale") << Preference() << "de"
                                                      << "en";
        QTest::newRow("no preference, European Portuguese") << Preference() << "pt_PT"
                                                            << "pt";
        QTest::newRow("en preference wins over pt locale") << Preference("en") << "pt_BR"
                                                           << "en";
        QTest::newRow("pt preference wins over en locale") << Preference("pt") << "en_US"
                                                           << "pt";
        QTest::newRow("other preference falls back to the locale") << Preference("es") << "pt_BR"
                                                                   << "pt";
        QTest::newRow("empty preference falls back to the locale")
            << Preference(QString()) << "fr_FR"
            << "en";
    }

    void effectiveLanguageCode() {
        QFETCH(Preference, preference);
        QFETCH(QString, current);
        QFETCH(QString, expected);
        QCOMPARE(::effectiveLanguageCode(preference, QLocale(current)), expected);
    }

    // Lookup returns the shared per-language objects, compared by address, whatever the region,
    // and the Portuguese one gives "Cancelar".
    void lookupGivesTheLanguagesTexts() {
        QCOMPARE(&lookupAppLocalizations(QLocale(QStringLiteral("pt_PT"))),
                 &AppLocalizations::portuguese());
        QCOMPARE(&lookupAppLocalizations(QLocale(QStringLiteral("en_GB"))),
                 &AppLocalizations::english());
        QCOMPARE(lookupAppLocalizations(QLocale(QLocale::Portuguese)).cancel(),
                 QStringLiteral("Cancelar"));
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication without a GUI, enough for QLocale and QTest.
QTEST_GUILESS_MAIN(TestLocaleResolution)
#include "tst_locale_resolution.moc"
