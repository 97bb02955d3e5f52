/*
 * Checks that LocaleController takes the program's language from the stored preference, falls back
 * to the desktop's language list, and keeps the toolkit's own translations in step. Before each
 * test, init() builds a fresh INI-backed QSettings and AppSettings, and sets a desktop list of
 * French then Brazilian Portuguese. controller() builds a controller that reads m_desktop through
 * a lambda, so a test can change that list and then ask the controller to look again. QSignalSpy
 * counts notifications, and the toolkit checks look at how the toolkit translates its Cancel
 * button.
 */
#include "l10n/app_localizations.h"
#include "l10n/locale_controller.h"
#include "l10n/toolkit_translations.h"
#include "state/settings.h"
#include "support/memory_secure_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The toolkit's own text of a standard button, as its dialogs show it.
QString toolkitCancel() {
    // translate() goes through every translator installed on the application, so this returns the
    // source text "Cancel" unless a toolkit translation for the context "QPlatformTheme" is
    // installed.
    return QCoreApplication::translate("QPlatformTheme", "Cancel");
}

// Without this file no Portuguese toolkit translation can be installed, so "Cancelar" could never
// appear; the toolkit test skips instead of failing.
bool toolkitPortugueseInstalled() {
    return QDir(ToolkitTranslations::defaultDirectory()).exists(QStringLiteral("qtbase_pt_BR.qm"));
}

} // namespace

class TestLocaleController : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Recreated by every init() on the same prefs.ini inside m_dir, which lives as long as the
    // test object.
    std::unique_ptr<QSettings> m_prefs;
    MemorySecureStore m_secure;
    std::unique_ptr<AppSettings> m_settings;
    // The desktop's language list as the controller sees it; tests assign it before building a
    // controller or before calling systemLocaleChanged().
    QStringList m_desktop;

    // The lambda captures this rather than a copy of the list, so a controller sees any later
    // assignment to m_desktop whenever it reads the desktop again.
    std::unique_ptr<LocaleController> controller() {
        return std::make_unique<LocaleController>(m_settings.get(), [this] { return m_desktop; });
    }

private Q_SLOTS:
    // QSettings must exist before AppSettings::load, which is awaited synchronously with
    // QCoro::waitFor.
    void init() {
        m_prefs = std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("prefs.ini")),
                                              QSettings::IniFormat);
        // The file survives between tests inside m_dir, so without clear() a preference written by
        // an earlier test would decide the starting language.
        m_prefs->clear();
        m_settings = QCoro::waitFor(AppSettings::load(m_prefs.get(), &m_secure));
        m_desktop = {QStringLiteral("fr-FR"), QStringLiteral("pt-BR")};
    }

    // Drops the AppSettings so it never outlives the QSettings it was loaded from, which the next
    // init() replaces.
    void cleanup() { m_settings.reset(); }

    // French comes first but is unsupported, so the later pt-BR wins; the texts are the shared
    // Portuguese object, compared by address. German alone leaves only English.
    void startsInTheDesktopsLanguage() {
        const auto language = controller();
        QCOMPARE(language->languageCode(), QStringLiteral("pt"));
        QCOMPARE(&language->l10n(), &AppLocalizations::portuguese());
        QCOMPARE(language->locale().language(), QLocale::Portuguese);

        m_desktop = {QStringLiteral("de-DE")};
        QCOMPARE(controller()->languageCode(), QStringLiteral("en"));
    }

    // A change of the preference switches the language at once, with one notification; other
    // preferences and a repeated value notify nothing.
    void followsThePreference() {
        const auto language = controller();
        QSignalSpy changed(language.get(), &LocaleController::changed);

        // An explicit English preference overrides the Portuguese desktop and emits changed once,
        // and the texts switch at once.
        m_settings->setAppLocale(QStringLiteral("en"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(language->l10n().cancel(), QStringLiteral("Cancel"));

        m_settings->setAppLocale(QStringLiteral("en"));
        m_settings->setFontSize(20);
        QCOMPARE(changed.count(), 1);

        // Back to "system": the desktop's Portuguese decides again.
        m_settings->setAppLocale(std::nullopt);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(language->languageCode(), QStringLiteral("pt"));

        m_desktop = {QStringLiteral("en-US")};
        // The desktop is now English and the preference is Portuguese, so the preference decides.
        m_settings->setAppLocale(QStringLiteral("pt"));
        QCOMPARE(language->languageCode(), QStringLiteral("pt"));
    }

    // "es" is written straight into the stored preferences and is not a supported language, so the
    // desktop decides: pt-BR gives Portuguese, and es-ES falls back to English rather than
    // Spanish.
    void storedUnknownPreferenceLeavesItToTheDesktop() {
        m_prefs->setValue(QStringLiteral("app_locale"), QStringLiteral("es"));
        QCOMPARE(controller()->languageCode(), QStringLiteral("pt"));
        m_desktop = {QStringLiteral("es-ES")};
        QCOMPARE(controller()->languageCode(), QStringLiteral("en"));
    }

    void followsTheDesktopWhenNoPreference() {
        const auto language = controller();
        QSignalSpy changed(language.get(), &LocaleController::changed);

        m_desktop = {QStringLiteral("en-US")};
        // The desktop list is only read again on this call; it moves the language from pt to en
        // with one notification.
        language->systemLocaleChanged();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(language->languageCode(), QStringLiteral("en"));

        // With a preference the desktop no longer matters.
        m_settings->setAppLocale(QStringLiteral("en"));
        m_desktop = {QStringLiteral("pt-BR")};
        // Once a preference is set, a desktop change emits nothing and leaves the language alone.
        language->systemLocaleChanged();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(language->languageCode(), QStringLiteral("en"));
    }

    void worksWithoutSettings() {
        // A null AppSettings is accepted, and the language then comes only from the desktop list;
        // pt-PT still maps to the code "pt".
        LocaleController language(nullptr, [] { return QStringList{QStringLiteral("pt-PT")}; });
        QCOMPARE(language.languageCode(), QStringLiteral("pt"));
    }

    // The toolkit's standard dialogs speak the same language as the program.
    void toolkitTextsFollowTheLanguage() {
        if (!toolkitPortugueseInstalled())
            QSKIP("the toolkit's Portuguese translations are not installed");
        {
            const auto language = controller();
            // The desktop's Portuguese installs the toolkit translation as soon as the controller
            // is built.
            QVERIFY(language->toolkitTranslated());
            QCOMPARE(toolkitCancel(), QStringLiteral("Cancelar"));

            m_settings->setAppLocale(QStringLiteral("en"));
            QVERIFY(!language->toolkitTranslated());
            QCOMPARE(toolkitCancel(), QStringLiteral("Cancel"));

            m_settings->setAppLocale(QStringLiteral("pt"));
            QCOMPARE(toolkitCancel(), QStringLiteral("Cancelar"));

            // Turning toolkit translation off removes it while the program's own language stays
            // Portuguese; turning it back on reinstalls it.
            language->setTranslatesToolkit(false);
            QCOMPARE(toolkitCancel(), QStringLiteral("Cancel"));
            language->setTranslatesToolkit(true);
            QCOMPARE(toolkitCancel(), QStringLiteral("Cancelar"));
        }
        // A controller that goes away takes its translation with it.
        QCOMPARE(toolkitCancel(), QStringLiteral("Cancel"));
    }

    void missingToolkitFilesLeaveTheToolkitInEnglish() {
        // A directory that does not exist: apply() reports failure, nothing is installed, and the
        // toolkit keeps its source English.
        ToolkitTranslations translations(m_dir.filePath(QStringLiteral("no-such-dir")));
        QVERIFY(!translations.apply(QLocale(QLocale::Portuguese)));
        QVERIFY(!translations.isInstalled());
        QCOMPARE(toolkitCancel(), QStringLiteral("Cancel"));
    }
};

QTEST_GUILESS_MAIN(TestLocaleController)
#include "tst_locale_controller.moc"
