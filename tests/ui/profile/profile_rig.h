#pragma once

#include "l10n/locale_controller.h"
#include "shell/screen_context.h"
#include "state/settings.h"
#include "support/await.h"
#include "support/memory_secure_store.h"
#include "theme/motion.h"
#include "theme/palette.h"
#include "theme/theme_scope.h"
#include "widgets/snack_bar.h"

#include <QApplication>
#include <QSettings>
#include <QStackedLayout>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// What the profile's screens need from the window: settings, the language (English unless a
// preference says otherwise), a window whose stack takes the pages they push, and the session's
// end as the library bootstrap would do it (here only the session is cleared).
struct ProfileRig {
    QTemporaryDir dir;
    QSettings prefs{dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat};
    MemorySecureStore secure;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<LocaleController> locale;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QStackedLayout* stack = new QStackedLayout(window.get());
    // What the desktop was asked to open, and whether it could.
    QList<QUrl> opened;
    bool browserOpens = true;
    int signOuts = 0;
    int deletions = 0;

    ProfileRig() {
        setMotionEnabled(false);
        settings = await(AppSettings::load(&prefs, &secure));
        locale = std::make_unique<LocaleController>(
            settings.get(), [] { return QStringList{QStringLiteral("en")}; });
        locale->setTranslatesToolkit(false);
        ThemeScope::install(window.get(), SorvelPalette::light());
    }
    ~ProfileRig() {
        window.reset();
        // Requests of a screen just closed finish before the server goes.
        QTest::qWait(50);
    }

    ScreenContext context() {
        ScreenContext context;
        context.settings = settings.get();
        context.locale = locale.get();
        context.platform.openUrl = [this](QUrl url) {
            opened.append(url);
            return browserOpens;
        };
        context.navigator.push = [this](QWidget* page) {
            page->setParent(window.get());
            stack->addWidget(page);
            stack->setCurrentWidget(page);
        };
        context.navigator.close = [this](QWidget* page) {
            stack->removeWidget(page);
            page->deleteLater();
        };
        context.signOut = [this] {
            ++signOuts;
            return settings->clearSession();
        };
        context.afterAccountDeleted = [this] {
            ++deletions;
            return settings->clearSession();
        };
        return context;
    }

    // Shows `screen` as the window's first page, `width` pixels wide.
    template <typename Screen> Screen* show(Screen* screen, int width = 800) {
        stack->addWidget(screen);
        stack->setCurrentWidget(screen);
        window->resize(width, 900);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            qWarning("the test window was not shown");
        return screen;
    }

    // A widget of the window (overlays included) once it is there.
    template <typename T = QWidget> T* find(const QString& name) {
        T* found = nullptr;
        for (int i = 0; i < 100 && !found; ++i) {
            found = window->findChild<T*>(name);
            if (!found)
                QTest::qWait(20);
        }
        return found;
    }

    [[nodiscard]] QString snackMessage() {
        SnackBar* bar = SnackBar::current(window.get());
        return bar ? bar->message() : QString();
    }
};
