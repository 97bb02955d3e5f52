/*
 * Checks that the root window follows the theme preference. Built under the light theme, its home
 * gets the light palette. Switching the setting to dark, with no rebuild, changes the theme
 * controller's brightness, the home's palette and the root's own window colour.
 */
#include "app/sorvel_app.h"
#include "data/local_store.h"
#include "state/settings.h"
#include "support/memory_secure_store.h"
#include "theme/motion.h"
#include "theme/palette.h"
#include "theme/theme_controller.h"

#include <QTemporaryDir>
#include <QTest>

class TestAppTheme : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void followsTheThemePreference() {
        setMotionEnabled(false);
        QTemporaryDir dir;
        QSettings prefs(dir.filePath("prefs.ini"), QSettings::IniFormat);
        MemorySecureStore secure;
        auto settings = QCoro::waitFor(AppSettings::load(&prefs, &secure));
        settings->setAppTheme(AppTheme::light);
        LocalStore store(dir.filePath("library"));
        // No hand-over channel is passed, because this test hands nothing over.
        SorvelApp root(settings.get(), &store, nullptr);
        QCOMPARE(SorvelPalette::of(root.home()), SorvelPalette::light());
        settings->setAppTheme(AppTheme::dark);
        QCOMPARE(root.theme()->brightness(), Brightness::dark);
        QCOMPARE(SorvelPalette::of(root.home()), SorvelPalette::dark());
        QCOMPARE(root.palette().color(QPalette::Window), SorvelPalette::dark().background);
    }
};

QTEST_MAIN(TestAppTheme)
#include "tst_app_theme.moc"
