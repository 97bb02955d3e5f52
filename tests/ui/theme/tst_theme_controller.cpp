/*
 * Checks that ThemeController picks a light or dark palette and pushes it onto a widget tree and
 * onto the toolkit's popup palette. The mode comes either from stored settings or, in system mode,
 * from the desktop's Window colour. init gives every test disabled motion and a light desktop, so
 * palettes switch at once unless a test turns motion on to watch the cross-fade. Settings live in
 * an INI file in a temporary directory plus an in-memory secure store, so nothing persists between
 * runs.
 */
#include "state/settings.h"
#include "support/memory_secure_store.h"
#include "theme/motion.h"
#include "theme/palette.h"
#include "theme/theme_controller.h"
#include "theme/theme_scope.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

namespace {

// Pretends the desktop switched to a light or dark look.
void _setDesktop(Brightness brightness) {
    // Only the Window colour changes and the other roles keep their values;
    // systemModeFollowsTheDesktop depends on the controller reacting to this one change.
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window,
                     brightness == Brightness::dark ? QColor(30, 30, 30) : QColor(240, 240, 240));
    QApplication::setPalette(palette);
}

} // namespace

class TestThemeController : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // This runs before each test function, so motion and a dark desktop left by one test never
    // reach the next.
    void init() {
        setMotionEnabled(false);
        _setDesktop(Brightness::light);
    }

    void followsThePreference() {
        QTemporaryDir dir;
        QSettings prefs(dir.filePath("prefs.ini"), QSettings::IniFormat);
        MemorySecureStore secure;
        // load is a coroutine, and waitFor runs an event loop until it finishes, so the settings
        // are complete before the controller reads them.
        auto settings = QCoro::waitFor(AppSettings::load(&prefs, &secure));
        settings->setAppTheme(AppTheme::dark);
        QWidget root;
        auto* child = new QWidget(&root);
        // With settings given, the stored dark mode applies at construction with no signal needed;
        // the child was created first, which checks that the palette reaches existing descendants.
        ThemeController controller(&root, settings.get());
        QCOMPARE(controller.brightness(), Brightness::dark);
        QCOMPARE(SorvelPalette::of(child), SorvelPalette::dark());
        QCOMPARE(root.palette().color(QPalette::Window), SorvelPalette::dark().background);

        // The toolkit's own popups (context menus) take the theme too.
        QCOMPARE(QApplication::palette("QMenu").color(QPalette::Window),
                 SorvelPalette::dark().background);

        // The spy starts after construction, so the initial dark application is not counted and
        // the switch to light must emit exactly once.
        QSignalSpy changes(&controller, &ThemeController::brightnessChanged);
        settings->setAppTheme(AppTheme::light);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(SorvelPalette::of(child), SorvelPalette::light());
        QCOMPARE(QApplication::palette("QMenu").color(QPalette::Window),
                 SorvelPalette::light().background);
        // Another kind of settings change leaves the theme alone.
        settings->setFontSize(20);
        QCOMPARE(changes.count(), 1);
    }

    void systemModeFollowsTheDesktop() {
        QWidget root;
        // Without settings the mode defaults to system, and the light desktop from init gives
        // light brightness.
        ThemeController controller(&root);
        QCOMPARE(controller.mode(), AppTheme::system);
        QCOMPARE(controller.brightness(), Brightness::light);
        _setDesktop(Brightness::dark);
        // QTRY polls while processing events, so a palette change that reaches the controller
        // through posted events is still seen.
        QTRY_COMPARE(controller.brightness(), Brightness::dark);
        QCOMPARE(SorvelPalette::of(&root), SorvelPalette::dark());
        // A forced mode ignores the desktop.
        controller.setMode(AppTheme::light);
        // The desktop is already dark; setting it again sends a fresh change that the forced light
        // mode must ignore.
        _setDesktop(Brightness::dark);
        QCOMPARE(SorvelPalette::of(&root), SorvelPalette::light());
        // Returning to system applies the desktop's current dark look at once, without waiting for
        // another desktop change.
        controller.setMode(AppTheme::system);
        QCOMPARE(SorvelPalette::of(&root), SorvelPalette::dark());
    }

    void crossFadesWithMotion() {
        setMotionEnabled(true);
        QWidget root;
        root.resize(100, 100);
        ThemeController controller(&root);
        controller.setMode(AppTheme::light);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        controller.setMode(AppTheme::dark);
        QVERIFY(controller.isAnimating());
        QCOMPARE(controller.brightness(), Brightness::dark);
        // On the way the palette is a mix of both, then it settles on the dark one.
        QTRY_VERIFY(SorvelPalette::of(&root).background != SorvelPalette::light().background);
        QTRY_VERIFY_WITH_TIMEOUT(!controller.isAnimating(), 2000);
        QCOMPARE(SorvelPalette::of(&root), SorvelPalette::dark());
    }

    void reversingMidwayStartsFromWhereItIs() {
        setMotionEnabled(true);
        QWidget root;
        ThemeController controller(&root);
        controller.setMode(AppTheme::light);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        controller.setMode(AppTheme::dark);
        QTRY_VERIFY(SorvelPalette::of(&root).background != SorvelPalette::light().background);
        controller.setMode(AppTheme::light);
        QTRY_COMPARE_WITH_TIMEOUT(SorvelPalette::of(&root), SorvelPalette::light(), 2000);
    }
};

QTEST_MAIN(TestThemeController)
#include "tst_theme_controller.moc"
