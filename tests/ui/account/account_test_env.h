#pragma once

#include "account/account_buttons.h"
#include "account/account_field.h"
#include "account/account_text.h"
#include "l10n/locale_controller.h"
#include "state/settings.h"
#include "support/await.h"
#include "support/memory_secure_store.h"
#include "support/scripted_server.h"
#include "support/url_catcher.h"
#include "theme/motion.h"
#include "theme/palette.h"
#include "theme/theme_scope.h"
#include "widgets/page_stack.h"

#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// What an account screen needs: settings pointing at a scripted server on 127.0.0.1, the
// language, and a window whose page stack holds the screens.
struct AccountTestEnv {
    QTemporaryDir dir;
    std::unique_ptr<QSettings> prefs;
    MemorySecureStore secure;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<LocaleController> language;
    std::unique_ptr<ScriptedServer> server = std::make_unique<ScriptedServer>();
    std::unique_ptr<PageStack> window = std::make_unique<PageStack>();

    explicit AccountTestEnv(QString languageCode = QStringLiteral("en")) {
        setMotionEnabled(false);
        prefs = std::make_unique<QSettings>(dir.filePath("prefs.ini"), QSettings::IniFormat);
        settings = await(AppSettings::load(prefs.get(), &secure));
        await(settings->setServerUrl(server->baseUrl()));
        settings->setAppLocale(languageCode);
        language = std::make_unique<LocaleController>(
            settings.get(), [] { return QStringList{QStringLiteral("en")}; });
        language->setTranslatesToolkit(false);
        ThemeScope::install(window.get(), SorvelPalette::light());
        window->resize(800, 900);
    }

    ~AccountTestEnv() {
        window.reset();
        // Requests still on their way (a providers request of a screen just closed) finish and
        // release their connections, so the server need not wait for them to time out.
        QTest::qWait(100);
        server->stop();
    }

    // Shows `screen` as the first page of the window.
    template <typename Screen> Screen* show(Screen* screen) {
        window->setRoot(screen);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            qWarning("the test window was not shown");
        return screen;
    }
};

// Answers with a JSON body.
inline void accountAnswer(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json");
}

inline void typeInto(TextField* field, const QString& text) {
    field->lineEdit()->clear();
    QTest::keyClicks(field->lineEdit(), text);
}
