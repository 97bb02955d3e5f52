// Screenshots of the Profile section for review: wide and narrow, light and dark, Portuguese
// once, the loading state, the delete confirmation, the server dialog and the legal index.
#include "../tool_command_line.h"
#include "account/legal_index_screen.h"
#include "profile/profile_screen.h"
#include "theme/motion.h"
#include "theme/theme.h"
#include "theme/theme_scope.h"
#include "ui/profile/profile_rig.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>

namespace {

// Runs eight rounds of the event loop, each followed by flushing deferred deletions, so that
// posted layout, paint and deleteLater work lands before a grab. The count is fixed; it does not
// wait for the queue to go idle.
void profileShotsSettle() {
    for (int i = 0; i < 8; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// An account as the settings keep it after a sign-in.
void profileShotsAccount(AppSettings& settings) {
    // Fills a profile and hands it to applyProfile, so the screen reads the account the same way
    // it would after a sign-in. The used storage and translation amounts both lie below their
    // quotas.
    MeProfile profile;
    profile.id = QStringLiteral("shots");
    profile.name = QStringLiteral("Ana Beatriz Lima");
    profile.email = QStringLiteral("ana.lima@example.org");
    profile.storageUsedBytes = 734003200;
    profile.storageQuotaBytes = 2147483648;
    profile.translationUsedChars = 61250;
    profile.translationQuotaChars = 100000;
    profile.termsAcceptedVersion = QStringLiteral("2026-11");
    profile.termsAcceptedAt = 1772719620000;
    settings.applyProfile(profile);
}

// One base grab: the file stem, the window width, the dark or light palette and theme, and the
// language. Only the Portuguese entry overrides the "en" default.
struct ProfileShot {
    QString name;
    int width;
    bool dark;
    QString language = QStringLiteral("en");
};

// Settles first, so pending layout and paint work is included, then grabs the window into
// out/name.png.
void profileShotsSave(QWidget* window, const QString& out, const QString& name) {
    profileShotsSettle();
    window->grab().save(out + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Clicks the first descendant button with that object name. When there is none, nothing is clicked
// but the loop still settles, so the next grab shows the screen unchanged.
void profileShotsClick(QWidget* window, const QString& name) {
    if (auto* button = window->findChild<QAbstractButton*>(name))
        button->click();
    profileShotsSettle();
}

} // namespace

int main(int argc, char** argv) {
    const QString out = toolOutFolder(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    loadSorvelFonts();
    QDir().mkpath(out);

    // Width picks the layout and height below: above 1000 is the wide window at 820 tall; 420 is
    // narrow at 1240 tall.
    const QList<ProfileShot> shots = {
        {QStringLiteral("profile-wide-light"), 1280, false},
        {QStringLiteral("profile-wide-dark"), 1280, true},
        {QStringLiteral("profile-narrow-light"), 420, false},
        {QStringLiteral("profile-narrow-dark"), 420, true},
        {QStringLiteral("profile-wide-pt"), 1280, false, QStringLiteral("pt")},
    };
    // Each shot builds a fresh ProfileRig, so locale, theme and account never carry over from the
    // previous one. Motion is turned off again after each rig exists.
    for (const ProfileShot& shot : shots) {
        ProfileRig rig;
        setMotionEnabled(false);
        profileShotsAccount(*rig.settings);
        rig.settings->setAppLocale(shot.language);
        rig.settings->setAppTheme(shot.dark ? AppTheme::dark : AppTheme::light);
        // The palette follows shot.dark, so the widget colours agree with the app theme set just
        // above.
        ThemeScope::install(rig.window.get(),
                            shot.dark ? SorvelPalette::dark() : SorvelPalette::light());
        rig.show(new ProfileScreen(rig.context()), shot.width);
        // The resize comes after show. For example, 1280 gives 1280×820 and 420 gives 420×1240.
        rig.window->resize(shot.width, shot.width > 1000 ? 820 : 1240);
        profileShotsSave(rig.window.get(), out, shot.name);
        // Extra images ride on particular base shots, and each click comes after the base grab, so
        // the base image is never altered by the opened dialog.
        if (shot.name == QLatin1String("profile-wide-light")) {
            profileShotsClick(rig.window.get(), QStringLiteral("row-delete-account"));
            profileShotsSave(rig.window.get(), out, QStringLiteral("profile-delete-confirm-wide"));
        }
        if (shot.name == QLatin1String("profile-narrow-light")) {
            profileShotsClick(rig.window.get(), QStringLiteral("row-delete-account"));
            profileShotsSave(rig.window.get(), out,
                             QStringLiteral("profile-delete-confirm-narrow"));
        }
        if (shot.name == QLatin1String("profile-wide-dark")) {
            profileShotsClick(rig.window.get(), QStringLiteral("server-button"));
            profileShotsSave(rig.window.get(), out, QStringLiteral("profile-server-dialog"));
        }
    }

    {
        // Loading: a session whose profile has not arrived yet.
        ProfileRig rig;
        setMotionEnabled(false);
        rig.settings->setAppLocale(QStringLiteral("en"));
        // A session with a server and token but no profile applied, unlike the shots above.
        auto stored = rig.settings->setServer(QUrl(QStringLiteral("http://127.0.0.1:9")),
                                              QStringLiteral("token"));
        // The token only shows up after events are processed, so the loop spins until accessToken
        // reports it before the screen is built.
        while (rig.settings->accessToken() != QStringLiteral("token"))
            QCoreApplication::processEvents();
        // The screen goes straight into the stack with no settle before the grab, so it is drawn
        // in its first, loading state.
        auto* screen = new ProfileScreen(rig.context());
        rig.stack->addWidget(screen);
        rig.window->resize(420, 900);
        // Drawn before any answer can arrive.
        rig.window->grab().save(out + QStringLiteral("/profile-loading.png"));
    }

    {
        // The legal index gets the signed-in account too, shown at a fixed 800-wide window.
        ProfileRig rig;
        setMotionEnabled(false);
        profileShotsAccount(*rig.settings);
        rig.settings->setAppLocale(QStringLiteral("en"));
        rig.show(new LegalIndexScreen(rig.context()), 800);
        rig.window->resize(800, 900);
        profileShotsSave(rig.window.get(), out, QStringLiteral("profile-legal-index"));
    }
    return 0;
}
