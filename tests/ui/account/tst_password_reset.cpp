/*
 * Tests the password-reset flow across the forgot-password screen, the email-sent screen, its
 * token dialog and the new-password screen. Each test builds its own AccountTestEnv and scripts
 * the ScriptedServer's POST handlers before touching any widget. It then drives input through
 * QTest and checks four things: the screen's error text and busy state, the page stack's top and
 * depth, and the JSON body the server recorded. Handlers that sleep before answering leave the
 * request in flight, so busy state can be checked right after a click, while QTRY macros wait for
 * the answer.
 */
#include "account/email_sent_screen.h"
#include "account/forgot_password_screen.h"
#include "account/new_password_screen.h"
#include "account_test_env.h"
#include "widgets/button.h"
#include "widgets/dialog.h"
#include "widgets/snack_bar.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>

#include <thread>

using namespace std::chrono_literals;

namespace {

// Parses the body of the last request returned by server.requests(atLeast) as a JSON object; a
// body that is not a JSON object yields an empty object, so a later value("email") reads as an
// empty string and the comparison fails rather than crashing.
QJsonObject resetBody(ScriptedServer& server, size_t atLeast) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(server.requests(atLeast).back().body))
        .object();
}

// Installs the POST /auth/forgot handler; status and body are captured by value because the lambda
// runs on the server's thread after this function has returned.
void scriptForgot(ScriptedServer& server, int status, std::string body) {
    server.http().Post("/auth/forgot",
                       [status, body](const httplib::Request&, httplib::Response& res) {
                           // The 100 ms delay keeps the request pending long enough for a test to
                           // see the send button busy before the answer arrives.
                           std::this_thread::sleep_for(100ms);
                           accountAnswer(res, status, body);
                       });
}

// The sign-in screen stand-in at the bottom of the stack.
QWidget* firstPage(AccountTestEnv& env) {
    // Tests compare env.window->top() against this pointer to prove that back or close actions
    // reached the bottom of the stack.
    auto* first = new QWidget;
    first->setObjectName(QStringLiteral("first"));
    env.show(first);
    return first;
}

} // namespace

class TestPasswordReset : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Both rows must be rejected, so the screen has to trim the input before testing it for
    // emptiness.
    void emptyEmailSendsNothing_data() {
        QTest::addColumn<QString>("email");
        QTest::newRow("empty") << "";
        QTest::newRow("only spaces") << "   ";
    }
    void emptyEmailSendsNothing() {
        QFETCH(QString, email);
        AccountTestEnv env;
        // A success handler is installed, so a request that slipped past validation would be
        // counted instead of failing to connect.
        scriptForgot(*env.server, 200, "{}");
        auto* screen =
            env.show(new ForgotPasswordScreen(env.settings.get(), env.language.get(), QString()));
        typeInto(screen->emailField(), email);
        QTest::mouseClick(screen->sendButton(), Qt::LeftButton);
        QCOMPARE(screen->error(), QStringLiteral("Enter the account email"));
        QVERIFY(screen->emailField()->hasError());
        // Gives any asynchronous request time to reach the server; without the wait, a late
        // request could arrive after the zero count had already passed.
        QTest::qWait(50);
        QCOMPARE(env.server->count("POST", "/auth/forgot"), 0);
    }

    // Sending replaces the forgot-password page by the email-sent page for the trimmed email,
    // so that going back leads to the first page.
    void sendOpensEmailSent() {
        AccountTestEnv env;
        scriptForgot(*env.server, 200, "{}");
        auto* first = firstPage(env);
        // The constructor's email argument pre-fills the field, which is checked before it is
        // overwritten.
        auto* forgot = new ForgotPasswordScreen(env.settings.get(), env.language.get(),
                                                QStringLiteral("ana@example.org"));
        env.window->push(forgot, QStringLiteral("forgot-password"));
        QCOMPARE(forgot->emailField()->text(), QStringLiteral("ana@example.org"));
        // Spaces on both sides are typed to prove the screen trims before sending and before
        // naming the email on the next page.
        typeInto(forgot->emailField(), "  ana@example.org  ");
        // Return in the email field submits just like the send button.
        QTest::keyClick(forgot->emailField()->lineEdit(), Qt::Key_Return);
        // Still busy here only because the scripted handler sleeps 100 ms before answering.
        QVERIFY(forgot->sendButton()->isBusy());
        QTRY_VERIFY(qobject_cast<EmailSentScreen*>(env.window->top()));
        auto* sent = qobject_cast<EmailSentScreen*>(env.window->top());
        // A depth of 2 (first page plus email-sent) shows the forgot-password page was replaced;
        // pushing on top of it would give 3.
        QCOMPARE(env.window->depth(), 2);
        QCOMPARE(sent->objectName(), QStringLiteral("email-sent"));
        QCOMPARE(sent->email(), QStringLiteral("ana@example.org"));
        QCOMPARE(sent->sentence()->text(),
                 QStringLiteral("If an account exists for ana@example.org, you'll receive a link "
                                "in a few minutes. The link is valid for 1 hour."));
        // The server must have received the trimmed email, not the typed text with spaces.
        QCOMPARE(resetBody(*env.server, 1).value("email").toString(),
                 QStringLiteral("ana@example.org"));
        // Escape (back) from the email-sent page returns to the first page.
        QTest::keyClick(sent, Qt::Key_Escape);
        QCOMPARE(env.window->top(), first);
    }

    void sendFailureStays() {
        AccountTestEnv env;
        // The detail carries a wait in seconds after the colon; the expected message repeats that
        // 30 in "about 30 s".
        scriptForgot(*env.server, 429, "{\"detail\":\"too_many_attempts:30\"}");
        auto* screen =
            env.show(new ForgotPasswordScreen(env.settings.get(), env.language.get(), "a@b.org"));
        QTest::mouseClick(screen->sendButton(), Qt::LeftButton);
        QTRY_COMPARE(screen->error(),
                     QStringLiteral("Too many attempts. Wait about 30 s and try again."));
        // After a failure the screen leaves its busy state and remains the top page, so the user
        // can retry.
        QVERIFY(!screen->isBusy());
        QCOMPARE(env.window->top(), screen);
    }

    void backButtonsClose() {
        AccountTestEnv env;
        auto* first = firstPage(env);
        // Built without an initial email, using the two-argument constructor.
        auto* forgot = new ForgotPasswordScreen(env.settings.get(), env.language.get());
        env.window->push(forgot);
        QCOMPARE(forgot->backButton()->toolTip(), QStringLiteral("Back"));
        // The "back to sign in" button, not only the back arrow, pops the forgot page.
        QTest::mouseClick(forgot->backToSignInButton(), Qt::LeftButton);
        QCOMPARE(env.window->top(), first);
    }

    // "Resend link" asks again for the same email and confirms with a message; "Back to sign in"
    // closes every page above the first.
    void resendAndBack() {
        AccountTestEnv env;
        scriptForgot(*env.server, 200, "{}");
        auto* first = firstPage(env);
        // An extra page between the first page and email-sent, so the final depth of 1 proves that
        // every page above the first closes, not just one.
        env.window->push(new QWidget, QStringLiteral("middle"));
        auto* sent = new EmailSentScreen(env.settings.get(), env.language.get(), "ana@example.org");
        env.window->push(sent, QStringLiteral("email-sent"));
        QTest::mouseClick(sent->resendButton(), Qt::LeftButton);
        // While the resend is in flight the button is disabled, which blocks a second request
        // until the first answers.
        QVERIFY(sent->isResending());
        QVERIFY(!sent->resendButton()->isEnabled());
        QTRY_VERIFY(!sent->isResending());
        QVERIFY(sent->resendButton()->isEnabled());
        QCOMPARE(resetBody(*env.server, 1).value("email").toString(),
                 QStringLiteral("ana@example.org"));
        // Success is confirmed by a snack bar attached to the email-sent page.
        QVERIFY(SnackBar::current(sent));
        QCOMPARE(SnackBar::current(sent)->message(),
                 QStringLiteral("If an account exists for this email, the link was resent."));
        QTest::mouseClick(sent->backButton(), Qt::LeftButton);
        QCOMPARE(env.window->top(), first);
        QCOMPARE(env.window->depth(), 1);
    }

    void resendFailure() {
        AccountTestEnv env;
        // With the server stopped the resend fails at connection level, which maps to the
        // no-connection message.
        env.server->stop();
        auto* sent = env.show(
            new EmailSentScreen(env.settings.get(), env.language.get(), "ana@example.org"));
        QTest::mouseClick(sent->resendButton(), Qt::LeftButton);
        // A 10000 ms timeout, longer than the QTRY default, allows time for the failed connection
        // attempt to be reported.
        QTRY_COMPARE_WITH_TIMEOUT(
            sent->error(), QStringLiteral("No connection to the server. Is Tailscale connected?"),
            10000);
        // A failed resend shows only the error, never the success snack bar.
        QVERIFY(!SnackBar::current(sent));
    }

    // The token dialog: a pasted token is trimmed and opens the new-password page; an empty one
    // or "Cancel" only closes the dialog.
    void tokenDialog_data() {
        // An empty expected token means no new-password page may open for that row.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("press");
        QTest::addColumn<QString>("token");
        // Leading spaces, a trailing space and a newline must all be trimmed away.
        QTest::newRow("pasted with spaces") << "  tok-123 \n"
                                            << "Continue"
                                            << "tok-123";
        QTest::newRow("return key") << "tok-9"
                                    << "Return"
                                    << "tok-9";
        // A token of spaces counts as empty after trimming, so Continue only closes the dialog.
        QTest::newRow("empty continue") << "   "
                                        << "Continue"
                                        << "";
        QTest::newRow("cancel") << "tok-123"
                                << "Cancel"
                                << "";
    }
    void tokenDialog() {
        QFETCH(QString, typed);
        QFETCH(QString, press);
        QFETCH(QString, token);
        AccountTestEnv env;
        auto* sent = env.show(
            new EmailSentScreen(env.settings.get(), env.language.get(), "ana@example.org"));
        QTest::mouseClick(sent->tokenButton(), Qt::LeftButton);
        // QTRY because the dialog may appear only after the click has been processed by the event
        // loop.
        QTRY_VERIFY(env.window->findChild<Dialog*>("token-dialog"));
        auto* dialog = env.window->findChild<Dialog*>("token-dialog");
        auto* field = dialog->findChild<TextField*>("token-field");
        QCOMPARE(field->label(), QStringLiteral("Paste the token from the reset link"));
        // setText rather than typing, so the newline in the first row goes into the field instead
        // of acting as a Return key press.
        field->lineEdit()->setText(typed);
        if (press == QLatin1String("Return")) {
            QTest::keyClick(field->lineEdit(), Qt::Key_Return);
        } else {
            // Picks the dialog button whose text matches the row's press value; if several match,
            // the last one found wins, and the QVERIFY fails the row when none matches.
            Button* action = nullptr;
            for (auto* button : dialog->findChildren<Button*>())
                if (button->text() == press)
                    action = button;
            QVERIFY(action);
            QTest::mouseClick(action, Qt::LeftButton);
        }
        if (token.isEmpty()) {
            // Waits so that a page opened late would be caught by the next comparison.
            QTest::qWait(100);
            QCOMPARE(env.window->top(), sent);
            // The dialog closes in every case, even when no page opens.
            QTRY_VERIFY(!env.window->findChild<Dialog*>("token-dialog"));
            return;
        }
        QTRY_VERIFY(qobject_cast<NewPasswordScreen*>(env.window->top()));
        auto* page = qobject_cast<NewPasswordScreen*>(env.window->top());
        QCOMPARE(page->objectName(), QStringLiteral("new-password"));
        QCOMPARE(page->token(), token);
    }

    void newPasswordChecks_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("error");
        // Seven characters fail the length check even though both entries match.
        QTest::newRow("7 characters") << "1234567"
                                      << "1234567"
                                      << "Password must be at least 8 characters";
        // Eight characters pass the length check, so the mismatch is what gets reported.
        QTest::newRow("mismatch") << "12345678"
                                  << "1234567x"
                                  << "Passwords do not match";
        QTest::newRow("8 characters, matching") << "12345678"
                                                << "12345678"
                                                << "";
    }
    void newPasswordChecks() {
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(QString, error);
        AccountTestEnv env;
        // The 100 ms sleep keeps the save button busy long enough to check it after Return.
        env.server->http().Post("/auth/reset", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(100ms);
            accountAnswer(res, 200, "{\"ok\":true}");
        });
        auto* first = firstPage(env);
        auto* page = new NewPasswordScreen(env.settings.get(), env.language.get(), "tok-1");
        // A filler page between the first page and the new-password page, so a final depth of 1
        // shows that all pages above the first closed.
        env.window->push(new QWidget);
        env.window->push(page, QStringLiteral("new-password"));
        typeInto(page->passwordField(), password);
        typeInto(page->confirmationField(), confirmation);
        QTest::keyClick(page->confirmationField()->lineEdit(), Qt::Key_Return);
        // A validation error must show before any request; the short wait lets a stray request
        // arrive before the zero count is checked.
        if (!error.isEmpty()) {
            QCOMPARE(page->error(), error);
            QTest::qWait(50);
            QCOMPARE(env.server->count("POST", "/auth/reset"), 0);
            return;
        }
        QVERIFY(page->saveButton()->isBusy());
        // Success: a message, and every page above the first closes.
        QTRY_COMPARE(env.window->top(), first);
        QCOMPARE(env.window->depth(), 1);
        const auto body = resetBody(*env.server, 1);
        // The reset request carries the token given to the constructor and the password exactly as
        // typed.
        QCOMPARE(body.value("token").toString(), QStringLiteral("tok-1"));
        QCOMPARE(body.value("password").toString(), QStringLiteral("12345678"));
        // The success message is shown on the first page, since the pages that were above it are
        // gone.
        QVERIFY(SnackBar::current(first));
        QCOMPARE(SnackBar::current(first)->message(),
                 QStringLiteral("Password reset. Sign in with your new password."));
        // Resetting the password does not sign the user in; settings stay unconfigured.
        QVERIFY(!env.settings->isConfigured());
    }

    void expiredToken() {
        AccountTestEnv env;
        env.server->http().Post("/auth/reset", [](const httplib::Request&, httplib::Response& res) {
            // A 400 with detail invalid_token maps to the expired-link message and marks both
            // password fields.
            accountAnswer(res, 400, "{\"detail\":\"invalid_token\"}");
        });
        auto* page = env.show(new NewPasswordScreen(env.settings.get(), env.language.get(), "old"));
        typeInto(page->passwordField(), "12345678");
        typeInto(page->confirmationField(), "12345678");
        QTest::mouseClick(page->saveButton(), Qt::LeftButton);
        QTRY_COMPARE(page->error(),
                     QStringLiteral("This link expired or was already used. Request a new one."));
        QVERIFY(page->passwordField()->hasError());
        QVERIFY(page->confirmationField()->hasError());
        QVERIFY(!page->isBusy());
    }

    void portugueseTexts() {
        // Passing "pt" builds the environment in Portuguese; the buttons must show translated
        // labels.
        AccountTestEnv env(QStringLiteral("pt"));
        auto* sent = env.show(
            new EmailSentScreen(env.settings.get(), env.language.get(), "ana@example.org"));
        QCOMPARE(sent->resendButton()->text(), QStringLiteral("Reenviar link"));
        QCOMPARE(sent->tokenButton()->text(), QStringLiteral("Já tenho o link"));
        QCOMPARE(sent->backButton()->text(), QStringLiteral("Voltar para entrar"));
    }
};

// QTEST_MAIN generates main() to run every private slot; the .moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestPasswordReset)
#include "tst_password_reset.moc"
