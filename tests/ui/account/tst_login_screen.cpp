/*
 * Exercises the sign-in screen against a scripted HTTP server. Each test builds a fresh
 * AccountTestEnv, scripts only the endpoints it needs and shows a LoginScreen in the env's page
 * stack. It then drives the screen with simulated clicks and keys and checks three things: the
 * screen's state, the tokens stored in the settings, and the requests the server recorded. Each
 * data-driven test pairs a `_data` method that fills rows with a test that reads them through
 * QFETCH in the same column order. The OAuth tests wait for providersLoaded before pressing a
 * provider button, and they let a UrlCatcher take the https address the screen asks to open.
 */
#include "account/account_oauth.h"
#include "account/account_shell.h"
#include "account/forgot_password_screen.h"
#include "account/login_screen.h"
#include "account/new_password_screen.h"
#include "account/register_screen.h"
#include "account_test_env.h"
#include "data/oauth_pkce.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QUrlQuery>

#include <thread>

using namespace std::chrono_literals;

namespace {

// Reads a recorded request body as a JSON object; a body that is not a JSON object gives an empty
// object, so the later value() lookups return empty strings and the comparison fails instead of
// crashing.
QJsonObject loginBodyJson(const ScriptedServer::Seen& seen) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(seen.body)).object();
}

// The server keeps the handler and calls it later, after this function has returned, so the body
// is captured by value rather than by reference to the parameter.
void scriptProviders(ScriptedServer& server, const std::string& body) {
    server.http().Get("/auth/providers", [body](const httplib::Request&, httplib::Response& res) {
        accountAnswer(res, 200, body);
    });
}

} // namespace

class TestLoginScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls init before every test function and before every data row, so a pending OAuth
    // sign-in left by one case cannot make pendingOAuthInMemory() true in the next.
    void init() { forgetPendingOAuthInMemory(); }

    // Empty fields are refused before any request; surrounding spaces of the email are not sent,
    // a password of spaces is sent as typed.
    void emailSignIn_data() {
        // An empty `error` marks a row expected to succeed; sentEmail and sentPassword are checked
        // only on those rows.
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("sentEmail");
        QTest::addColumn<QString>("sentPassword");
        QTest::newRow("both empty") << ""
                                    << ""
                                    << "Enter email and password"
                                    << ""
                                    << "";
        QTest::newRow("password empty") << "a@b.org"
                                        << ""
                                        << "Enter email and password"
                                        << ""
                                        << "";
        // Three spaces count as no email, so this row is refused with the same message as an empty
        // field.
        QTest::newRow("email of spaces") << "   "
                                         << "secret12"
                                         << "Enter email and password"
                                         << ""
                                         << "";
        QTest::newRow("email trimmed") << "  ana@example.org "
                                       << "secret12"
                                       << ""
                                       << "ana@example.org"
                                       << "secret12";
        // The password is not trimmed: "   " reaches the server as three spaces, unlike the email
        // row above.
        QTest::newRow("password of spaces sent as typed") << "ana@example.org"
                                                          << "   "
                                                          << ""
                                                          << "ana@example.org"
                                                          << "   ";
    }
    void emailSignIn() {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, error);
        QFETCH(QString, sentEmail);
        QFETCH(QString, sentPassword);
        AccountTestEnv env;
        // Every successful row gets the same two tokens, so the checks below can compare them
        // against fixed values.
        env.server->http().Post("/auth/login", [](const httplib::Request&, httplib::Response& res) {
            accountAnswer(res, 200, "{\"access_token\":\"acc\",\"refresh_token\":\"ref\"}");
        });
        auto* screen = env.show(new LoginScreen(env.settings.get(), env.language.get()));
        typeInto(screen->emailField(), email);
        typeInto(screen->passwordField(), password);
        QTest::mouseClick(screen->signInButton(), Qt::LeftButton);
        // Refused rows stop here. The check on the refusal message and field marks runs straight
        // after the click, because that check happens before any network work.
        if (!error.isEmpty()) {
            QCOMPARE(screen->error(), error);
            QVERIFY(screen->emailField()->hasError());
            QVERIFY(screen->passwordField()->hasError());
            // The short wait gives a wrongly sent request time to reach the server, so a count of
            // 0 means nothing was sent rather than not yet arrived.
            QTest::qWait(50);
            QCOMPARE(env.server->count("POST", "/auth/login"), 0);
            QVERIFY(!env.settings->isConfigured());
            return;
        }
        // Signing in is asynchronous, so the test polls until the settings report a configured
        // account.
        QTRY_VERIFY(env.settings->isConfigured());
        QCOMPARE(env.settings->accessToken().value(), QStringLiteral("acc"));
        QCOMPARE(env.settings->refreshToken().value(), QStringLiteral("ref"));
        QCOMPARE(env.settings->serverUrl().value(), env.server->baseUrl());
        const auto body = loginBodyJson(env.server->requests(2).back());
        QCOMPARE(body.value("email").toString(), sentEmail);
        QCOMPARE(body.value("password").toString(), sentPassword);
    }

    // Server and connection failures show as the error line, through the error table, and mark
    // the fields; a new attempt clears the error first.
    void failuresShowTheirMessage_data() {
        // A status of 0 stands for no connection: that row stops the server before the screen
        // sends anything.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong password") << 401 << "invalid_credentials"
                                        << "Incorrect email or password. Check and try again.";
        // The row expects the 90 in the detail to be shown as "about 2 min".
        QTest::newRow("throttled") << 429 << "too_many_attempts:90"
                                   << "Too many attempts. Wait about 2 min and try again.";
        QTest::newRow("server fault") << 500 << "boom"
                                      << "Could not complete. Try again.";
        QTest::newRow("no connection") << 0 << ""
                                       << "No connection to the server. Is Tailscale connected?";
    }
    void failuresShowTheirMessage() {
        QFETCH(int, status);
        QFETCH(QString, detail);
        QFETCH(QString, message);
        AccountTestEnv env;
        // The detail values contain no quotes, so plain concatenation yields valid JSON, for
        // example {"detail":"boom"}.
        const std::string body = "{\"detail\":\"" + detail.toStdString() + "\"}";
        env.server->http().Post("/auth/login",
                                [status, body](const httplib::Request&, httplib::Response& res) {
                                    accountAnswer(res, status, body);
                                });
        if (status == 0)
            env.server->stop();
        auto* screen = env.show(new LoginScreen(env.settings.get(), env.language.get()));
        typeInto(screen->emailField(), "ana@example.org");
        typeInto(screen->passwordField(), "secret12");
        // Maps the button's top-left corner into window coordinates; if the error line pushed the
        // form down, the second reading would differ from the first.
        const auto signInAt = [screen] {
            return screen->signInButton()->mapTo(screen->window(), QPoint());
        };
        const QPoint before = signInAt();
        QTest::mouseClick(screen->signInButton(), Qt::LeftButton);
        // The test allows up to 10 s for the message, twice QTRY's default of 5 s.
        QTRY_COMPARE_WITH_TIMEOUT(screen->error(), message, 10000);
        // The message has its line kept for it: the form does not jump.
        QApplication::processEvents();
        QCOMPARE(signInAt(), before);
        QVERIFY(!screen->isBusy());
        QVERIFY(screen->emailField()->hasError());
        // The error text widget must actually be visible, not just hold the text returned by
        // error().
        QVERIFY(screen->findChild<AccountErrorText*>()->isVisible());
        QVERIFY(!env.settings->isConfigured());
    }

    // While a request runs the button shows its indicator and ignores presses, the providers
    // and the forgot link are disabled.
    void busyWhileSigningIn() {
        // The handler sleeps 400 ms so the busy state lasts long enough to be inspected and to try
        // a second press during it.
        AccountTestEnv env;
        env.server->http().Post("/auth/login", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(400ms);
            accountAnswer(res, 401, "{\"detail\":\"invalid_credentials\"}");
        });
        auto* screen = env.show(new LoginScreen(env.settings.get(), env.language.get()));
        typeInto(screen->emailField(), "ana@example.org");
        typeInto(screen->passwordField(), "secret12");
        QTest::mouseClick(screen->signInButton(), Qt::LeftButton);
        // This is checked right after the click with no wait, so the busy state must be set
        // synchronously when the button is pressed.
        QVERIFY(screen->isBusy());
        QVERIFY(screen->signInButton()->isBusy());
        QVERIFY(!screen->signInButton()->isEnabled());
        QVERIFY(!screen->forgotButton()->isEnabled());
        QVERIFY(!screen->oauthBlock()->button("google")->isEnabled());
        // Neither a click nor the Return key of the password starts a second request.
        QTest::mouseClick(screen->signInButton(), Qt::LeftButton);
        QTest::keyClick(screen->passwordField()->lineEdit(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!screen->isBusy(), 5000);
        // A count of exactly 1 shows that both the second click and the Return key were ignored
        // while the first request ran.
        QCOMPARE(env.server->count("POST", "/auth/login"), 1);
        QVERIFY(screen->signInButton()->isEnabled());
        QVERIFY(screen->forgotButton()->isEnabled());
        QVERIFY(screen->oauthBlock()->button("google")->isEnabled());
    }

    // Return in the email moves to the password; Return in the password signs in.
    void keyActions() {
        AccountTestEnv env;
        env.server->http().Post("/auth/login", [](const httplib::Request&, httplib::Response& res) {
            accountAnswer(res, 200, "{\"access_token\":\"acc\",\"refresh_token\":\"ref\"}");
        });
        auto* screen = env.show(new LoginScreen(env.settings.get(), env.language.get()));
        // The focus is set explicitly so that the later check on the password field's focus
        // reflects the Return key alone.
        screen->emailField()->lineEdit()->setFocus();
        QTest::keyClicks(screen->emailField()->lineEdit(), "ana@example.org");
        QTest::keyClick(screen->emailField()->lineEdit(), Qt::Key_Return);
        // The focus move is awaited rather than checked at once, in case it is delivered through
        // the event loop.
        QTRY_VERIFY(screen->passwordField()->lineEdit()->hasFocus());
        QTest::keyClicks(screen->passwordField()->lineEdit(), "secret12");
        QTest::keyClick(screen->passwordField()->lineEdit(), Qt::Key_Return);
        QTRY_VERIFY(env.settings->isConfigured());
    }

    void showHidePassword() {
        AccountTestEnv env;
        auto* screen = env.show(new LoginScreen(env.settings.get(), env.language.get()));
        auto* field = screen->passwordField();
        // The password starts obscured, with a "Show" button.
        QVERIFY(field->isObscured());
        QCOMPARE(field->revealButton()->text(), QStringLiteral("Show"));
        QTest::mouseClick(field->revealButton(), Qt::LeftButton);
        QVERIFY(!field->isObscured());
        QCOMPARE(field->revealButton()->text(), QStringLiteral("Hide"));
        QCOMPARE(field->lineEdit()->echoMode(), QLineEdit::Normal);
    }

    // The providers are checked when a button is pressed: before they arrive, or when the server
    // does not offer one, nothing is sent.
    void unavailableProviderSendsNothing_data() {
        QTest::addColumn<QString>("providers");
        QTest::addColumn<int>("delayMs");
        // The 1.5 s delay keeps the providers answer from arriving before the click, which comes
        // about 100 ms after the screen is shown.
        QTest::newRow("providers not loaded yet") << "{\"google\":true,\"apple\":true}" << 1500;
        QTest::newRow("apple not offered") << "{\"google\":true,\"apple\":false}" << 0;
        // An empty body makes the handler answer 500 instead of a provider list.
        QTest::newRow("providers request failed") << "" << 0;
    }
    void unavailableProviderSendsNothing() {
        QFETCH(QString, providers);
        QFETCH(int, delayMs);
        AccountTestEnv env;
        const std::string body = providers.toStdString();
        env.server->http().Get("/auth/providers",
                               [body, delayMs](const httplib::Request&, httplib::Response& res) {
                                   std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                                   if (body.empty())
                                       accountAnswer(res, 500, "{}");
                                   else
                                       accountAnswer(res, 200, body);
                               });
        auto* screen = env.show(new LoginScreen(env.settings.get(), env.language.get()));
        // Only the undelayed rows wait for the providers request; in the delayed row the answer
        // must still be outstanding at the click.
        if (delayMs == 0)
            QTRY_COMPARE(env.server->count("GET", "/auth/providers"), 1);
        // Gives an answer that has already arrived time to be processed before apple is pressed.
        QTest::qWait(100);
        QTest::mouseClick(screen->oauthBlock()->button("apple"), Qt::LeftButton);
        QCOMPARE(screen->error(),
                 QStringLiteral("This sign-in method is not available on this server."));
        // No address under /auth/oauth was requested and no pending sign-in was created.
        QCOMPARE(env.server->count("GET", "/auth/oauth"), 0);
        QVERIFY(!pendingOAuthInMemory());
    }

    // An offered provider: the pending sign-in is kept and the provider's page opens in the
    // browser; the screen stays as it is.
    void oauthOpensTheBrowser() {
        AccountTestEnv env;
        scriptProviders(*env.server, "{\"google\":true}");
        env.server->http().Get(
            "/auth/oauth/google/authorize", [](const httplib::Request&, httplib::Response& res) {
                accountAnswer(res, 200, "{\"url\":\"https://accounts.example/auth?x=1\"}");
            });
        // The catcher takes the https address the screen asks the desktop to open; it stays
        // registered until it goes out of scope at the end of the test.
        UrlCatcher browser("https");
        auto* screen = env.show(new LoginScreen(env.settings.get(), env.language.get()));
        QSignalSpy loaded(screen, &AccountOAuthScreen::providersLoaded);
        // Pressing google before the providers arrive would be refused, as the previous test
        // shows, so the test waits for them first.
        QVERIFY(loaded.wait(5000));
        QTest::mouseClick(screen->oauthBlock()->button("google"), Qt::LeftButton);
        QTRY_COMPARE(browser.opened.size(), 1);
        QCOMPARE(browser.opened.first(), QUrl("https://accounts.example/auth?x=1"));
        QTRY_VERIFY(!screen->isBusy());
        QCOMPARE(screen->error(), QString());
        const auto pending = pendingOAuthInMemory();
        QVERIFY(pending);
        QCOMPARE(pending->provider, QStringLiteral("google"));
        // The authorisation request carries this sign-in's state and challenge.
        const auto seen = env.server->requests(2);
        const QUrlQuery query(QUrl(QString::fromStdString(seen.back().path)).query());
        QCOMPARE(query.queryItemValue("state"), pending->pkce.state);
        QCOMPARE(query.queryItemValue("code_challenge"), pending->pkce.challenge);
        // Besides the copy in memory, the pending sign-in is written to the settings file under
        // "oauth.pending".
        QVERIFY(env.prefs->contains("oauth.pending"));
    }

    // The server refusing the authorisation address abandons the pending sign-in; a browser that
    // cannot be opened keeps it (the poll may still complete it).
    void oauthFailures_data() {
        QTest::addColumn<bool>("serverRefuses");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("pendingKept");
        QTest::newRow("server refuses")
            << true << "This sign-in method is not available on this server." << false;
        QTest::newRow("no browser") << false << "Could not open the browser." << true;
    }
    void oauthFailures() {
        QFETCH(bool, serverRefuses);
        QFETCH(QString, message);
        QFETCH(bool, pendingKept);
        AccountTestEnv env;
        scriptProviders(*env.server, "{\"orcid\":true}");
        env.server->http().Get(
            "/auth/oauth/orcid/authorize",
            [serverRefuses](const httplib::Request&, httplib::Response& res) {
                if (serverRefuses)
                    accountAnswer(res, 400, "{\"detail\":\"oauth_not_configured\"}");
                else
                    accountAnswer(res, 200, "{\"url\":\"nobrowser://accounts.example/auth\"}");
            });
        auto* screen = env.show(new LoginScreen(env.settings.get(), env.language.get()));
        QSignalSpy loaded(screen, &AccountOAuthScreen::providersLoaded);
        QVERIFY(loaded.wait(5000));
        QTest::mouseClick(screen->oauthBlock()->button("orcid"), Qt::LeftButton);
        QTRY_COMPARE(screen->error(), message);
        QTRY_VERIFY(!screen->isBusy());
        // The pending state in memory and in the settings file must agree with the row: both kept
        // or both gone.
        QCOMPARE(pendingOAuthInMemory().has_value(), pendingKept);
        QCOMPARE(env.prefs->contains("oauth.pending"), pendingKept);
    }

    // "Forgot my password" passes the trimmed email; the footer opens the sign-up screen.
    void navigation() {
        AccountTestEnv env;
        auto* screen = env.show(new LoginScreen(env.settings.get(), env.language.get()));
        // Spaces on both sides test that the email handed to the forgot-password page is trimmed.
        typeInto(screen->emailField(), "  ana@example.org  ");
        QTest::mouseClick(screen->forgotButton(), Qt::LeftButton);
        auto* forgot = qobject_cast<ForgotPasswordScreen*>(env.window->top());
        QVERIFY(forgot);
        QCOMPARE(forgot->objectName(), QStringLiteral("forgot-password"));
        QCOMPARE(forgot->emailField()->text(), QStringLiteral("ana@example.org"));
        // The back button pops the forgot page, leaving the sign-in screen on top again.
        QTest::mouseClick(forgot->backButton(), Qt::LeftButton);
        QCOMPARE(env.window->top(), screen);

        QTest::mouseClick(screen->registerLink(), Qt::LeftButton);
        auto* signUp = qobject_cast<RegisterScreen*>(env.window->top());
        QVERIFY(signUp);
        QCOMPARE(signUp->objectName(), QStringLiteral("register"));
        // Escape closes a page opened over the sign-in screen.
        QTest::keyClick(signUp, Qt::Key_Escape);
        QCOMPARE(env.window->top(), screen);
    }

    // A screen created with a reset token opens the new-password page right after it is shown.
    void resetTokenOpensNewPassword() {
        AccountTestEnv env;
        auto* screen = env.show(
            new LoginScreen(env.settings.get(), env.language.get(), QStringLiteral("tok-1")));
        // The new-password page appears only after the screen is shown, so the test polls for it.
        QTRY_VERIFY(qobject_cast<NewPasswordScreen*>(env.window->top()));
        auto* page = qobject_cast<NewPasswordScreen*>(env.window->top());
        QCOMPARE(page->objectName(), QStringLiteral("new-password"));
        QCOMPARE(page->token(), QStringLiteral("tok-1"));
        // The new page is pushed above the sign-in screen, which stays the root of the stack.
        QCOMPARE(env.window->root(), screen);
    }

    // 999 px is narrow (brand above the form, radius 28); 1000 px is wide (brand panel, 12).
    void layoutBreakpoint_data() {
        // The breakpoint lies between 999 and 1000 px: below it the layout is narrow with radius
        // 28, from 1000 px up it is wide with radius 12.
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wide");
        QTest::addColumn<qreal>("radius");
        QTest::newRow("999 px") << 999 << false << 28.0;
        QTest::newRow("1000 px") << 1000 << true << 12.0;
    }
    void layoutBreakpoint() {
        QFETCH(int, width);
        QFETCH(bool, wide);
        QFETCH(qreal, radius);
        AccountTestEnv env;
        auto* screen = env.show(new LoginScreen(env.settings.get(), env.language.get()));
        // The resize comes after show, so the switch between layouts is tested on a window that is
        // already visible.
        env.window->resize(width, 800);
        QTRY_COMPARE(screen->shell()->isWide(), wide);
        QCOMPARE(screen->shell()->brandPanel()->isVisible(), wide);
        QCOMPARE(screen->emailField()->radius(), radius);
        QCOMPARE(screen->signInButton()->radius(), radius);
        QCOMPARE(screen->oauthBlock()->button("apple")->radius(), radius);
        // The footer sits under the form when wide, at the bottom of the window when narrow.
        const QRect footer(screen->registerLink()->mapTo(screen, QPoint(0, 0)),
                           screen->registerLink()->size());
        const QRect button(screen->signInButton()->mapTo(screen, QPoint(0, 0)),
                           screen->signInButton()->size());
        // In the wide layout the footer must start less than 100 px below the sign-in button. In
        // the narrow layout its last pixel row is the screen's last row; QRect's bottom is top +
        // height − 1, hence height() − 1.
        if (wide)
            QVERIFY(footer.top() - button.bottom() < 100);
        else
            QCOMPARE(footer.bottom(), screen->height() - 1);
    }

    // A change of language re-reads every text at once.
    void followsTheLanguage() {
        AccountTestEnv env;
        auto* screen = env.show(new LoginScreen(env.settings.get(), env.language.get()));
        QCOMPARE(screen->signInButton()->text(), QStringLiteral("Sign in"));
        QCOMPARE(screen->registerLink()->action(), QStringLiteral("Create account"));
        // There is no wait after the change, so every text must be re-read synchronously when the
        // locale setting changes.
        env.settings->setAppLocale(QStringLiteral("pt"));
        QCOMPARE(screen->signInButton()->text(), QStringLiteral("Entrar"));
        QCOMPARE(screen->registerLink()->prompt(), QStringLiteral("Não tem conta? "));
        QCOMPARE(screen->emailField()->label(), QStringLiteral("E-mail"));
        QCOMPARE(screen->oauthBlock()->button("orcid")->text(),
                 QStringLiteral("Continuar com ORCID"));
        QCOMPARE(screen->passwordField()->revealButton()->text(), QStringLiteral("Mostrar"));
    }
};

// QTEST_MAIN creates the application and runs each private slot as a test; the .moc include is
// needed because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TestLoginScreen)
#include "tst_login_screen.moc"
