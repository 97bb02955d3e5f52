// Renders the account screens wide (1280 × 800) and narrow (440 × 900), in the light and dark
// themes, into PNG files: <out>/account-<screen>-<wide|narrow>-<light|dark>[-pt].png.

#include "../tool_command_line.h"
#include "account/account_field.h"
#include "account/email_sent_screen.h"
#include "account/forgot_password_screen.h"
#include "account/login_screen.h"
#include "account/new_password_screen.h"
#include "account/register_screen.h"
#include "account/terms_accept_screen.h"
#include "data/auth_api.h"
#include "l10n/locale_controller.h"
#include "platform/secure_store.h"
#include "state/settings.h"
#include "theme/motion.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "theme/theme_scope.h"
#include "widgets/page_stack.h"
#include "widgets/selection_controls.h"

#include <QApplication>
#include <QDir>
#include <QHash>
#include <QPixmap>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <cstdio>
#include <functional>

namespace {

// No credentials are kept: the screens only need a settings holder.
class ShotSecureStore final : public SecureStore {
public:
    // Resolves without suspending: the stored value, or nullopt for an unknown key.
    QCoro::Task<std::optional<QString>> read(QString key) override {
        co_return m_values.contains(key) ? std::optional(m_values.value(key)) : std::nullopt;
    }
    // Write and remove take effect before the coroutine's first and only return.
    QCoro::Task<> write(QString key, QString value) override {
        m_values.insert(key, value);
        co_return;
    }
    QCoro::Task<> remove(QString key) override {
        m_values.remove(key);
        co_return;
    }

private:
    // Held only in memory, for the lifetime of this store.
    QHash<QString, QString> m_values;
};

// Drops every message that contains either substring and prints all others to stderr in Qt's
// configured format.
void shotQuietMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("propagateSizeHints")) ||
        message.contains(QLatin1String("XDG_RUNTIME_DIR")))
        return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

// Ten passes let events posted while handling earlier ones, such as layout and polish, also be
// processed before a grab.
void shotSettle() {
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
}

// name goes into the output file name. make builds a fresh screen for each image, because each
// image gets its own window, which takes the screen as its root.
struct ShotScreen {
    QString name;
    std::function<QWidget*(AppSettings*, LocaleController*)> make;
};

// Preferences live in a temporary directory removed when the run ends. Eight screens, two layouts
// and two brightnesses give 32 images. The result is 1 at the first image that cannot be saved and
// 0 otherwise.
QCoro::Task<int> shotRun(QString out, QString language) {
    QTemporaryDir dir;
    QSettings prefs(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    ShotSecureStore secure;
    auto settings = co_await AppSettings::load(&prefs, &secure);
    // Nothing listens there: the providers request fails at once and changes nothing.
    co_await settings->setServerUrl(QUrl(QStringLiteral("http://127.0.0.1:9")));
    // The language is set before the LocaleController is created from these settings.
    settings->setAppLocale(language);
    LocaleController locale(settings.get(), [] { return QStringList{QStringLiteral("en")}; });

    const QList<ShotScreen> screens = {
        {QStringLiteral("login"),
         [](AppSettings* s, LocaleController* l) { return new LoginScreen(s, l); }},
        {QStringLiteral("login-error"),
         [](AppSettings* s, LocaleController* l) {
             auto* screen = new LoginScreen(s, l);
             // An empty password shows the form's own error without a request.
             screen->emailField()->setText(QStringLiteral("ana@example.org"));
             // login() is queued with the screen as context, so it runs after the screen is shown
             // and is dropped if the screen is deleted first.
             QTimer::singleShot(0, screen, [screen] { screen->login(); });
             return screen;
         }},
        {QStringLiteral("register"),
         [](AppSettings* s, LocaleController* l) {
             auto* screen = new RegisterScreen(s, l);
             screen->nameField()->setText(QStringLiteral("Ana Souza"));
             screen->emailField()->setText(QStringLiteral("ana@example.org"));
             screen->termsCheckbox()->setChecked(true);
             return screen;
         }},
        {QStringLiteral("forgot-password"),
         [](AppSettings* s, LocaleController* l) {
             return new ForgotPasswordScreen(s, l, QStringLiteral("ana@example.org"));
         }},
        {QStringLiteral("email-sent"),
         [](AppSettings* s, LocaleController* l) {
             return new EmailSentScreen(s, l, QStringLiteral("ana@example.org"));
         }},
        {QStringLiteral("new-password"),
         [](AppSettings* s, LocaleController* l) {
             return new NewPasswordScreen(s, l, QStringLiteral("token"));
         }},
        {QStringLiteral("terms-first"),
         [](AppSettings* s, LocaleController* l) {
             // This profile has no accepted terms version, while the one below has an accepted
             // version that differs from the current one.
             MeProfile profile;
             profile.name = QStringLiteral("Ana Souza");
             profile.email = QStringLiteral("ana@example.org");
             profile.termsVersion = QStringLiteral("2026-11");
             return new TermsAcceptScreen(s, l, profile);
         }},
        {QStringLiteral("terms-updated"),
         [](AppSettings* s, LocaleController* l) {
             MeProfile profile;
             profile.name = QStringLiteral("Ana Souza");
             profile.email = QStringLiteral("ana@example.org");
             profile.termsVersion = QStringLiteral("2027-02");
             profile.termsAcceptedVersion = QStringLiteral("2026-11");
             return new TermsAcceptScreen(s, l, profile);
         }},
    };
    const QList<std::pair<QString, QSize>> layouts = {{QStringLiteral("wide"), {1280, 800}},
                                                      {QStringLiteral("narrow"), {440, 900}}};
    // The result is not checked; a directory that cannot be made shows up as a failed save.
    QDir().mkpath(out);
    int written = 0;
    for (const auto& screen : screens) {
        for (const auto& [layoutName, size] : layouts) {
            for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
                // A new themed window for each image, destroyed at the end of the iteration
                // together with its root screen.
                PageStack window;
                ThemeScope::install(&window, paletteFor(brightness));
                window.resize(size);
                window.setRoot(screen.make(settings.get(), &locale));
                window.show();
                shotSettle();
                // Awaiting the timer keeps the event loop running for 150 ms, so queued work such
                // as the queued login runs before the grab.
                QTimer wait;
                wait.setSingleShot(true);
                wait.start(150);
                co_await qCoro(&wait, &QTimer::timeout);
                shotSettle();
                // With out "shots" and language "pt", the narrow dark login screen becomes
                // shots/account-login-narrow-dark-pt.png; with "en" the language suffix is left
                // out.
                const QString file =
                    QStringLiteral("%1/account-%2-%3-%4%5.png")
                        .arg(out, screen.name, layoutName,
                             brightness == Brightness::light ? QStringLiteral("light")
                                                             : QStringLiteral("dark"),
                             language == QLatin1String("en") ? QString()
                                                             : QStringLiteral("-") + language);
                // grab() renders the window and its children to a pixmap, whose format is taken
                // from the .png suffix.
                if (!window.grab().save(file)) {
                    std::fprintf(stderr, "could not write %s\n", qPrintable(file));
                    co_return 1;
                }
                ++written;
            }
        }
    }
    std::printf("%d screenshots in %s\n", written, qPrintable(out));
    co_return 0;
}

} // namespace

// Options are parsed before QApplication exists. The platform variable and the message handler are
// also set beforehand, so they take effect from startup on.
int main(int argc, char** argv) {
    QCommandLineParser parser;
    const QCommandLineOption outOption = toolOutOption();
    const QCommandLineOption languageOption(QStringLiteral("language"),
                                            QStringLiteral("The interface language: en or pt."),
                                            QStringLiteral("language"), QStringLiteral("en"));
    parser.addOptions({outOption, languageOption});
    parseToolCommandLine(parser, argc, argv);
    const QString out = parser.value(outOption);
    const QString language = parser.value(languageOption);
    // Runs offscreen unless the caller has chosen a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(&shotQuietMessages);
    QApplication app(argc, argv);
    setMotionEnabled(false);
    loadSorvelFonts();
    int code = 0;
    // The coroutine starts from the first pass of the event loop, since its awaits need a running
    // loop. It stores its result through the pointer and then quits the loop.
    QTimer::singleShot(0, &app, [&] {
        auto run = [](QString o, QString l, int* result) -> QCoro::Task<> {
            *result = co_await shotRun(o, l);
            QApplication::quit();
        };
        run(out, language, &code);
    });
    const int loop = QApplication::exec();
    // A nonzero result from the run takes precedence over the event loop's exit code.
    return code != 0 ? code : loop;
}
