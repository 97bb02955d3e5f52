/*
 * Tests RegisterScreen: the order of its input checks, the trimmed request body, the confirmation
 * view, server error mapping, the shared show-password state, the legal links in the terms
 * sentence, the sign-in footer, and a title that follows the wide or narrow layout. Each test
 * builds an AccountTestEnv, fills the form through the fill helper, then submits with the create
 * button or the Return key of the confirmation field. Where a request is expected, the handler is
 * scripted first and the recorded JSON body is checked afterward.
 */
#include "account/account_oauth.h"
#include "account/account_shell.h"
#include "account/register_screen.h"
#include "account_test_env.h"
#include "widgets/selection_controls.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>

#include <thread>

using namespace std::chrono_literals;

namespace {

// One set of form input; terms is the state the checkbox should end in, not a click to perform.
struct RegisterForm {
    QString name;
    QString email;
    QString password;
    QString confirmation;
    // Not given a default, so every brace initializer must supply it.
    bool terms;
};

void fill(RegisterScreen* screen, const RegisterForm& form) {
    typeInto(screen->nameField(), form.name);
    typeInto(screen->emailField(), form.email);
    typeInto(screen->passwordField(), form.password);
    typeInto(screen->confirmationField(), form.confirmation);
    // A click toggles the checkbox, so it clicks only when the current state differs from the
    // wanted one; the test does not assume how a fresh screen starts.
    if (screen->termsCheckbox()->isChecked() != form.terms)
        QTest::mouseClick(screen->termsCheckbox(), Qt::LeftButton);
}

} // namespace

class TestRegisterScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The checks run in their order and stop at the first failure; none sends anything.
    void validationOrder_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<bool>("terms");
        QTest::addColumn<QString>("error");
        // Terms are checked first: with terms unticked, that error wins even though the name,
        // email, length and match checks would all fail too.
        QTest::newRow("terms unticked, everything else wrong too")
            << ""
            << ""
            << "short"
            << "other" << false << "Accept the Terms of use and Privacy policy";
        QTest::newRow("name empty") << ""
                                    << "ana@example.org"
                                    << "secret12"
                                    << "secret12" << true << "Enter name and email";
        // An email of spaces counts as empty, so it gives the same error as an empty name.
        QTest::newRow("email of spaces") << "Ana"
                                         << "   "
                                         << "secret12"
                                         << "secret12" << true << "Enter name and email";
        // The length check runs before the match check, so a matching 7-character pair still fails
        // on length.
        QTest::newRow("7 characters even when the confirmation matches")
            << "Ana"
            << "ana@example.org"
            << "1234567"
            << "1234567" << true << "Password must be at least 8 characters";
        QTest::newRow("8 characters, different confirmation")
            << "Ana"
            << "ana@example.org"
            << "12345678"
            << "12345679" << true << "Passwords do not match";
    }
    void validationOrder() {
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(bool, terms);
        QFETCH(QString, error);
        AccountTestEnv env;
        auto* screen = env.show(new RegisterScreen(env.settings.get(), env.language.get()));
        // Brace initialization fills RegisterForm in declaration order: name, email, password,
        // confirmation, terms.
        fill(screen, {name, email, password, confirmation, terms});
        // The button has an action only with the terms accepted; the "done" key of the
        // confirmation always checks.
        QCOMPARE(screen->createButton()->isEnabled(), terms);
        QTest::keyClick(screen->confirmationField()->lineEdit(), Qt::Key_Return);
        QCOMPARE(screen->error(), error);
        // Every failing row marks all four text fields with an error, whichever check failed,
        // including the terms row.
        for (auto* field : {screen->nameField(), screen->emailField(), screen->passwordField(),
                            screen->confirmationField()})
            QVERIFY(field->hasError());
        // Waits so that a stray register request would be counted before the zero check.
        QTest::qWait(50);
        QCOMPARE(env.server->count("POST", "/auth/register"), 0);
    }

    // A created account shows the confirmation view naming the trimmed email; its button closes
    // the screen.
    void successShowsConfirmation() {
        AccountTestEnv env;
        env.server->http().Post("/auth/register",
                                [](const httplib::Request&, httplib::Response& res) {
                                    // The 200 ms delay keeps the screen busy long enough to check
                                    // the disabled controls.
                                    std::this_thread::sleep_for(200ms);
                                    accountAnswer(res, 201, "{\"ok\":true}");
                                });
        auto* first = new QWidget;
        env.show(first);
        auto* screen = new RegisterScreen(env.settings.get(), env.language.get());
        env.window->push(screen, QStringLiteral("register"));
        // Spaces around the name and email test the trimming; the password is sent untouched.
        fill(screen, {"  Ana Souza ", "  ana@example.org  ", "secret12", "secret12", true});
        QTest::mouseClick(screen->createButton(), Qt::LeftButton);
        QVERIFY(screen->isBusy());
        QVERIFY(screen->createButton()->isBusy());
        // While a request is in flight, the terms checkbox and the google sign-in button are
        // disabled, so the form cannot change under the request.
        QVERIFY(!screen->termsCheckbox()->isEnabled());
        QVERIFY(!screen->oauthBlock()->button("google")->isEnabled());
        QTRY_VERIFY(screen->isSent());
        QVERIFY(!screen->isBusy());
        QVERIFY(screen->confirmationView()->isVisible());
        QCOMPARE(screen->confirmationText()->text(),
                 QStringLiteral("We sent a link to ana@example.org. Open it to activate your "
                                "account, then sign in."));
        // The confirmation view drops the shell footer.
        QVERIFY(!screen->shell()->footer());
        // Reads the body of the last request from env.server->requests(2), which is taken to be
        // the registration request.
        const auto body =
            QJsonDocument::fromJson(QByteArray::fromStdString(env.server->requests(2).back().body))
                .object();
        QCOMPARE(body.value("email").toString(), QStringLiteral("ana@example.org"));
        QCOMPARE(body.value("name").toString(), QStringLiteral("Ana Souza"));
        QCOMPARE(body.value("password").toString(), QStringLiteral("secret12"));
        // After success, the back button reads "Back to sign in" and pops to the first page.
        QCOMPARE(screen->backButton()->text(), QStringLiteral("Back to sign in"));
        QTest::mouseClick(screen->backButton(), Qt::LeftButton);
        QCOMPARE(env.window->top(), first);
    }

    void failureShowsMessage() {
        AccountTestEnv env;
        env.server->http().Post("/auth/register",
                                [](const httplib::Request&, httplib::Response& res) {
                                    // A 409 with detail email_taken maps to the existing-account
                                    // message; the form stays unsent and its controls are enabled
                                    // again for another try.
                                    accountAnswer(res, 409, "{\"detail\":\"email_taken\"}");
                                });
        auto* screen = env.show(new RegisterScreen(env.settings.get(), env.language.get()));
        fill(screen, {"Ana", "ana@example.org", "secret12", "secret12", true});
        QTest::mouseClick(screen->createButton(), Qt::LeftButton);
        QTRY_COMPARE(screen->error(), QStringLiteral("This email already has an account. Sign "
                                                     "in or reset your password."));
        QVERIFY(!screen->isSent());
        QVERIFY(screen->createButton()->isEnabled());
        QVERIFY(screen->termsCheckbox()->isEnabled());
    }

    // One flag hides both passwords; only the first field carries the button.
    void oneFlagForBothPasswords() {
        AccountTestEnv env;
        auto* screen = env.show(new RegisterScreen(env.settings.get(), env.language.get()));
        // Only the password field has a reveal button, yet clicking it shows the confirmation too,
        // so both fields follow one flag.
        QVERIFY(screen->passwordField()->revealButton());
        QVERIFY(!screen->confirmationField()->revealButton());
        QVERIFY(screen->confirmationField()->isObscured());
        QTest::mouseClick(screen->passwordField()->revealButton(), Qt::LeftButton);
        QVERIFY(!screen->passwordField()->isObscured());
        QVERIFY(!screen->confirmationField()->isObscured());
    }

    // The document names in the terms sentence open the documents in the browser.
    void termsLinksOpenDocuments() {
        AccountTestEnv env;
        auto* screen = env.show(new RegisterScreen(env.settings.get(), env.language.get()));
        QCOMPARE(screen->termsSentence()->plainText(),
                 QStringLiteral("I have read and accept the Terms of use and the Privacy "
                                "policy."));
        {
            // The UrlCatcher lives only inside this block and records, in order, each URL opened
            // with the terms URL's scheme.
            UrlCatcher browser(legalDocUrl(LegalDocKind::terms).scheme());
            // The link ids "terms" and "privacy" select the document kind passed to legalDocUrl.
            Q_EMIT screen->termsSentence()->linkActivated(QStringLiteral("terms"));
            Q_EMIT screen->termsSentence()->linkActivated(QStringLiteral("privacy"));
            QCOMPARE(browser.opened, QList<QUrl>({legalDocUrl(LegalDocKind::terms),
                                                  legalDocUrl(LegalDocKind::privacy)}));
            QCOMPARE(screen->error(), QString());
        }
        // Without a browser the form says so.
        Q_EMIT screen->termsSentence()->linkActivated(QStringLiteral("terms"));
        QCOMPARE(screen->error(), QStringLiteral("Could not open the browser."));
    }

    void footerClosesTheScreen() {
        AccountTestEnv env;
        auto* first = new QWidget;
        env.show(first);
        auto* screen = new RegisterScreen(env.settings.get(), env.language.get());
        env.window->push(screen, QStringLiteral("register"));
        // The footer link's action text must read "Sign in", and clicking it pops the register
        // page.
        QCOMPARE(screen->signInLink()->action(), QStringLiteral("Sign in"));
        QTest::mouseClick(screen->signInLink(), Qt::LeftButton);
        QCOMPARE(env.window->top(), first);
    }

    void titleFollowsTheLayout() {
        AccountTestEnv env;
        auto* screen = env.show(new RegisterScreen(env.settings.get(), env.language.get()));
        auto* title = screen->title();
        // A 1200-pixel width switches the shell to its wide layout; QTRY waits because the layout
        // change may follow the resize event.
        env.window->resize(1200, 900);
        QTRY_VERIFY(screen->shell()->isWide());
        QVERIFY(title->alignment() & Qt::AlignLeft);
        // The wide font size is recorded so the narrow layout can be checked for a smaller title.
        const int wideSize = title->font().pixelSize();
        env.window->resize(600, 900);
        QTRY_VERIFY(!screen->shell()->isWide());
        QVERIFY(title->alignment() & Qt::AlignHCenter);
        // In the narrow layout the title is centered and drawn with a smaller pixel size.
        QVERIFY(title->font().pixelSize() < wideSize);
    }
};

// QTEST_MAIN generates main() to run every private slot; the .moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestRegisterScreen)
#include "tst_register_screen.moc"
