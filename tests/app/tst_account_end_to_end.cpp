// The account screens and the library bootstrap against a real sorvel-server (development
// mode): sign-up, sign-in, sign-out, another account, OAuth completed by link or by the poll,
// a reset link, and files and links handed over by a second start of the program.
#include "account/account_buttons.h"
#include "account/account_field.h"
#include "account/account_oauth.h"
#include "account/account_text.h"
#include "account/email_sent_screen.h"
#include "account/forgot_password_screen.h"
#include "account/login_screen.h"
#include "account/new_password_screen.h"
#include "account/register_screen.h"
#include "account/terms_accept_screen.h"
#include "app/deep_links.h"
#include "app/library_bootstrap.h"
#include "app/sorvel_app.h"
#include "data/api_exception.h"
#include "data/auth_api.h"
#include "data/local_store.h"
#include "data/oauth_pkce.h"
#include "platform/incoming_files.h"
#include "platform/single_instance.h"
#include "state/library_controller.h"
#include "state/settings.h"
#include "support/await.h"
#include "support/memory_secure_store.h"
#include "support/server_process.h"
#include "support/test_paths.h"
#include "support/url_catcher.h"
#include "widgets/page_stack.h"
#include "widgets/selection_controls.h"

#include <httplib.h>

#include <QDir>
#include <QDirIterator>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace std::chrono_literals;

namespace {

// One password shared by every account these tests create. Accounts made by registerAccount and by
// the sign-up screen can therefore both be signed in with it.
const QString kE2ePassword = QStringLiteral("a long enough password");

// The field is cleared first so typing never appends to earlier text. keyClicks sends real key
// events, so the screen's own edit handling runs as it does for a person typing.
void e2eType(TextField* field, const QString& text) {
    field->lineEdit()->clear();
    QTest::keyClicks(field->lineEdit(), text);
}

} // namespace

// Each test gets fresh preferences, secure store, settings, store, hand-over directory,
// single-instance listener and root window, made in init and torn down in cleanup. The server
// process, the runtime directory and the account counter last for the whole run.
class TestAccountEndToEnd : public QObject {
    Q_OBJECT

    std::unique_ptr<ServerProcess> m_server;
    // Its path becomes XDG_RUNTIME_DIR for the second process, and socketPath() lies under it.
    // This is how both processes find the same socket.
    QTemporaryDir m_runtime;
    // Remade for every test. It is also the second start's working directory, so a relative
    // argument such as "First paper.pdf" resolves inside it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QSettings> m_prefs;
    MemorySecureStore m_secure;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<LocalStore> m_store;
    std::unique_ptr<DesktopHandOver> m_handOver;
    std::unique_ptr<SingleInstance> m_instance;
    std::unique_ptr<SorvelApp> m_root;
    // Never reset. Addresses therefore stay unique across all tests run against the one server
    // process.
    int m_accounts = 0;

    QString socketPath() const { return m_runtime.filePath("sorvel/instance.sock"); }

    // A second start of the program with these arguments: it hands them over and exits.
    void secondStart(const QStringList& arguments) {
        // The second process gets the same runtime directory and an offscreen platform, so it
        // finds this process's socket and needs no display.
        QProcess second;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", m_runtime.path());
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        second.setProcessEnvironment(environment);
        second.setWorkingDirectory(m_dir->path());
        second.start(testpaths::appBinary(), arguments);
        QVERIFY(second.waitForStarted(10000));
        // The running side answers on the event loop: keep it turning while the second waits.
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 15000);
        // A zero exit code is the second start's report that it handed its arguments over.
        QCOMPARE(second.exitCode(), 0);
    }

    QString newEmail() { return QStringLiteral("reader%1@example.org").arg(++m_accounts); }

    // Registers through the API directly, without any screen, under the name "Reader".
    void registerAccount(const QString& email) {
        const auto auth = m_settings->authApi(m_server->baseUrl());
        await(auth->registerAccount(email, QStringLiteral("Reader"), kE2ePassword));
    }

    // qobject_cast yields null when home is the other kind of widget. Both helpers therefore also
    // report which of the two is home.
    LoginScreen* loginScreen() const { return qobject_cast<LoginScreen*>(m_root->home()); }
    LibraryBootstrap* library() const { return qobject_cast<LibraryBootstrap*>(m_root->home()); }

    // Requires the login screen on top of the page stack. The e-mail is typed with spaces around
    // it, so a sign-in that succeeds also shows they were trimmed. It waits up to 10 s for the
    // bootstrap to replace the login screen, then up to 10 s more for it to run.
    void signInThroughTheScreen(const QString& email, const QString& password) {
        LoginScreen* login = loginScreen();
        QVERIFY(login);
        QCOMPARE(m_root->pages()->top(), login);
        e2eType(login->emailField(), QStringLiteral("  ") + email + QStringLiteral(" "));
        e2eType(login->passwordField(), password);
        QTest::mouseClick(login->signInButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(library(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(library()->isRunning(), 10000);
    }

    // The reset link the server mailed to `email`.
    QString mailedResetLink(const QString& email) {
        // Scans the .eml files the server wrote to its outbox folder under its data directory.
        QDirIterator files(m_server->dataDir() + QStringLiteral("/outbox"), {"*.eml"});
        // Built once. \S+ takes the token up to the first whitespace.
        static const QRegularExpression link(QStringLiteral("sorvel://auth/reset\\?token=\\S+"));
        QString found;
        while (files.hasNext()) {
            QFile file(files.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(file.readAll());
            if (!text.contains(QStringLiteral("To: ") + email))
                continue;
            // A later file in the iteration overwrites an earlier match.
            if (const auto match = link.match(text); match.hasMatch())
                found = match.captured(0);
        }
        // Returns an empty string while no mail has arrived, so callers retry inside QTRY.
        return found;
    }

    // The provider's page answered "allow" as a person would; the callback link it leads to.
    QString approveOAuth(const QUrl& page, const QString& email) {
        // Talks to the development provider's pages on the test server directly.
        httplib::Client client("127.0.0.1", m_server->port());
        // Fetches the page exactly as the app opened it; anything but 200 gives up with an empty
        // string.
        const auto shown = client.Get((page.path() + "?" + page.query()).toStdString());
        if (!shown || shown->status != 200)
            return {};
        // The page's "request" query item identifies the pending authorisation that the form
        // approves.
        const QString request = QUrlQuery(page).queryItemValue(QStringLiteral("request"));
        const httplib::Params form = {{"request", request.toStdString()},
                                      {"decision", "approve"},
                                      {"email", email.toStdString()},
                                      {"name", "Orcid Reader"}};
        // An approval answers 303, with the app's callback link in Location. No reply, or any
        // other status, yields an empty string.
        const auto decided = client.Post("/oauth-dev/approve", form);
        if (!decided || decided->status != 303)
            return {};
        return QString::fromStdString(decided->get_header_value("Location"));
    }

    // Starts "Continue with ORCID" on the sign-in screen; the provider's page it opened.
    QUrl startOAuth(UrlCatcher& browser) {
        // Each failed step returns an empty URL, so the caller's check on the path fails rather
        // than the test hanging.
        LoginScreen* login = loginScreen();
        if (!login)
            return {};
        // The providers load after the screen shows. If ORCID is not known yet, it waits up to 10
        // s for providersLoaded.
        if (!login->providers().orcid) {
            QSignalSpy loaded(login, &AccountOAuthScreen::providersLoaded);
            if (!loaded.wait(10000))
                return {};
        }
        QTest::mouseClick(login->oauthBlock()->button(QStringLiteral("orcid")), Qt::LeftButton);
        // Waits up to 10 s for the catcher to hold an opened URL, then takes the last one.
        if (!QTest::qWaitFor([&] { return !browser.opened.isEmpty(); }, 10000))
            return {};
        return browser.opened.constLast();
    }

private Q_SLOTS:
    void initTestCase() {
        // One development-mode server serves every test. Its log is printed if it fails to start.
        m_server = std::make_unique<ServerProcess>(QStringList{QStringLiteral("--dev")});
        QVERIFY2(m_server->start(), qPrintable(m_server->log()));
    }

    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_prefs = std::make_unique<QSettings>(m_dir->filePath("prefs.ini"), QSettings::IniFormat);
        // A fresh store, so no tokens survive from the previous test.
        m_secure = MemorySecureStore{};
        // The pending OAuth held in memory is not part of the preferences or secure store replaced
        // here, so it is forgotten separately.
        forgetPendingOAuthInMemory();
        m_settings = await(AppSettings::load(m_prefs.get(), &m_secure));
        // The server URL must be set before the root is built, so the screens talk to the test
        // server.
        await(m_settings->setServerUrl(m_server->baseUrl()));
        m_store = std::make_unique<LocalStore>(m_dir->filePath("library"));
        m_handOver = std::make_unique<DesktopHandOver>(m_dir->filePath("incoming"));
        m_instance = std::make_unique<SingleInstance>(socketPath());
        // Listening has to succeed, or a second start could not reach this process.
        QVERIFY(m_instance->listen());
        m_root = std::make_unique<SorvelApp>(m_settings.get(), m_store.get(), m_handOver.get());
        connect(m_instance.get(), &SingleInstance::received, m_root.get(), &SorvelApp::receive);
        m_root->resize(1200, 800);
        m_root->show();
        // With no session stored, the root opens on the sign-in screen.
        QVERIFY(loginScreen());
    }

    // A sync pass still running is awaited first, for up to 20 s, since it works on the store. The
    // root goes before the settings and store it was built with. The directory goes last, because
    // it holds the preferences file, the library and the incoming folder.
    void cleanup() {
        if (LibraryBootstrap* running = library()) {
            if (auto loop = running->libraryController()->runningSync())
                await(loop->waitFor(20s));
        }
        m_root.reset();
        m_instance.reset();
        // Gives the event loop a turn after the root and the listener are gone, before the
        // remaining objects are destroyed.
        QTest::qWait(50);
        m_handOver.reset();
        m_settings.reset();
        m_store.reset();
        m_dir.reset();
    }

    // Sign-up on the screen, sign-in with the e-mail typed with spaces, and sign-out: the
    // server forgets the session and the library leaves the disk.
    void signUpSignInSignOut() {
        const QString email = newEmail();
        QTest::mouseClick(loginScreen()->registerLink(), Qt::LeftButton);
        auto* signUp = qobject_cast<RegisterScreen*>(m_root->pages()->top());
        QVERIFY(signUp);
        e2eType(signUp->nameField(), QStringLiteral("Ana"));
        // Trailing spaces on the e-mail. The confirmation text below must quote it without them,
        // followed directly by ". ".
        e2eType(signUp->emailField(), email + QStringLiteral("  "));
        e2eType(signUp->passwordField(), kE2ePassword);
        e2eType(signUp->confirmationField(), kE2ePassword);
        // The create button needs the terms accepted first.
        signUp->termsCheckbox()->click();
        QTest::mouseClick(signUp->createButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(signUp->isSent(), 10000);
        QVERIFY(signUp->confirmationText()->text().contains(email + QStringLiteral(". ")));
        QTest::mouseClick(signUp->backButton(), Qt::LeftButton);
        // Going back leaves only the sign-in screen, at depth 1.
        QTRY_COMPARE(m_root->pages()->depth(), 1);

        signInThroughTheScreen(email, kE2ePassword);
        QCOMPARE(library()->currentView()->objectName(), QStringLiteral("MainWindow"));
        QCOMPARE(m_settings->accountEmail(), email);
        // The token is kept so that, after sign-out, the server can be asked whether it still
        // accepts it.
        const QString token = m_settings->accessToken().value();
        LibraryController* controller = library()->libraryController();
        const QString pdf = (testpaths::sharedTestData() + QStringLiteral("/pdfs/sandwich.pdf"));
        // The import must return an empty list. The article then shows up after the upload and the
        // sync, within 20 s.
        QVERIFY(await(controller->importFiles({{pdf, QStringLiteral("sandwich.pdf")}})).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(controller->articles().size() == 1, 20000);
        // library.json on disk shows the library was saved, so its removal at sign-out means
        // something.
        QTRY_VERIFY(QFile::exists(m_store->root() + QStringLiteral("/library.json")));

        await(library()->signOut());
        QVERIFY(loginScreen());
        QVERIFY(!m_settings->accessToken());
        QVERIFY(!QDir(m_store->root()).exists());
        const auto auth = m_settings->authApi(m_server->baseUrl());
        bool refused = false;
        try {
            await(auth->me(token));
        } catch (const ApiException& error) {
            // Only a 401 counts as proof that the server forgot the session. Any other status, or
            // a successful answer, leaves refused false.
            refused = error.status() == 401;
        }
        QVERIFY(refused);
    }

    // Another account signing in on this machine never sees the previous one's library.
    void anotherAccountClearsTheLibrary() {
        const QString first = newEmail();
        const QString second = newEmail();
        registerAccount(first);
        registerAccount(second);
        signInThroughTheScreen(first, kE2ePassword);
        LibraryController* controller = library()->libraryController();
        const QString pdf = (testpaths::sharedTestData() + QStringLiteral("/pdfs/zoo-design.pdf"));
        QVERIFY(await(controller->importFiles({{pdf, QStringLiteral("zoo.pdf")}})).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(controller->articles().size() == 1, 20000);
        // The article's id names its folder under articles, which is checked once the second
        // account signs in.
        const QString articleId = controller->articles().front()->meta.id;
        // The sync is let finish before the session ends, so nothing writes the library meanwhile.
        QTRY_VERIFY(!controller->isSyncing());
        // The session ends without a sign-out (as when the server refuses its renewal): the
        // library stays on disk.
        await(m_settings->clearSession());
        QVERIFY(loginScreen());
        QVERIFY(QFile::exists(m_store->root() + QStringLiteral("/library.json")));

        signInThroughTheScreen(second, kE2ePassword);
        // The second account starts with an empty controller, and the first account's article
        // folder is gone from disk.
        QVERIFY(library()->libraryController()->articles().empty());
        QVERIFY(!QDir(m_store->root() + QStringLiteral("/articles/") + articleId).exists());
        QCOMPARE(m_settings->accountEmail(), second);
    }

    // OAuth completed by the callback link, delivered by a second start through the
    // single-instance socket; the poll is held back so only the link can complete it.
    void oauthByLink() {
        // With the poll an hour apart, it cannot fire during the test, so only the link can finish
        // the sign-in.
        m_root->deepLinks()->setPollInterval(1h);
        UrlCatcher browser(QStringLiteral("http"));
        const QUrl page = startOAuth(browser);
        // The opened page is the development provider's approval page on the test server.
        QVERIFY(page.path().endsWith(QStringLiteral("/oauth-dev/approve")));
        const QString email = newEmail();
        const QString callback = approveOAuth(page, email);
        QVERIFY(callback.startsWith(QStringLiteral("sorvel://oauth/callback?code=")));
        // Nothing has signed in yet: approving on the provider alone does not complete the
        // sign-in.
        QVERIFY(loginScreen());
        secondStart({callback});
        QTRY_VERIFY_WITH_TIMEOUT(library() && library()->isRunning(), 10000);
        // Completing the sign-in consumes the pending OAuth.
        QVERIFY(!pendingOAuthInMemory());
        // A new account from a provider has not accepted the terms yet.
        TermsAcceptScreen* terms = library()->termsScreen();
        QVERIFY(terms);
        QVERIFY(terms->isFirstAcceptance());
        terms->checkbox()->click();
        QTest::mouseClick(terms->acceptButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(library()->currentView()->objectName(),
                                  QStringLiteral("MainWindow"), 10000);
        QCOMPARE(m_settings->accountEmail(), email);
    }

    // The same, when the desktop never delivers the link: the poll completes it.
    void oauthByPollOnly() {
        // A 200 ms poll and no second start: the callback link is never delivered, so the poll has
        // to find the result.
        m_root->deepLinks()->setPollInterval(200ms);
        UrlCatcher browser(QStringLiteral("http"));
        const QUrl page = startOAuth(browser);
        const QString email = newEmail();
        // Only checks that the approval succeeded; the callback link it returns is deliberately
        // unused.
        QVERIFY(!approveOAuth(page, email).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(library() && library()->isRunning(), 10000);
        QCOMPARE(m_settings->accountEmail(), email);
        QVERIFY(!pendingOAuthInMemory());
    }

    // A reset link that arrives while the sign-in screen is shown opens the new-password page;
    // the new password then signs in.
    void resetLinkWhileSigningIn() {
        const QString email = newEmail();
        registerAccount(email);
        QTest::mouseClick(loginScreen()->forgotButton(), Qt::LeftButton);
        auto* forgot = qobject_cast<ForgotPasswordScreen*>(m_root->pages()->top());
        QVERIFY(forgot);
        e2eType(forgot->emailField(), email);
        QTest::mouseClick(forgot->sendButton(), Qt::LeftButton);
        // The e-mail-sent screen on top means the server accepted the request.
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<EmailSentScreen*>(m_root->pages()->top()), 10000);
        QString link;
        // The assignment sits inside the retried condition, so the outbox is scanned again until
        // the mail is there.
        QTRY_VERIFY_WITH_TIMEOUT(!(link = mailedResetLink(email)).isEmpty(), 10000);

        secondStart({link});
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<NewPasswordScreen*>(m_root->pages()->top()), 10000);
        auto* fresh = qobject_cast<NewPasswordScreen*>(m_root->pages()->top());
        const QString newPassword = QStringLiteral("another long password");
        e2eType(fresh->passwordField(), newPassword);
        e2eType(fresh->confirmationField(), newPassword);
        QTest::mouseClick(fresh->saveButton(), Qt::LeftButton);
        // Saving the new password returns the stack to the sign-in screen alone.
        QTRY_COMPARE_WITH_TIMEOUT(m_root->pages()->depth(), 1, 10000);
        signInThroughTheScreen(email, newPassword);
    }

    // A second start with two PDFs and a link: the running library takes each file once,
    // under the name the user knew, and follows the link.
    void handOverFilesAndLink() {
        const QString email = newEmail();
        registerAccount(email);
        signInThroughTheScreen(email, kE2ePassword);
        LibraryController* controller = library()->libraryController();
        // The sync is let finish before the hand-over, so the article count below changes only
        // through it.
        QTRY_VERIFY(!controller->isSyncing());
        // The shared PDFs are copied into the working directory under new names. Those names, not
        // the originals, must reach the library.
        for (const auto& [from, to] :
             {std::pair{"sandwich.pdf", "First paper.pdf"}, std::pair{"zoo-design.pdf", "b.pdf"}})
            QVERIFY(QFile::copy((testpaths::sharedTestData() + QStringLiteral("/pdfs/")) + from,
                                m_dir->filePath(to)));
        // A relative name, an absolute path and a reset link in one start. The relative name
        // resolves against the second start's working directory.
        secondStart({QStringLiteral("First paper.pdf"), m_dir->filePath("b.pdf"),
                     QStringLiteral("sorvel://auth/reset?token=handed")});
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<NewPasswordScreen*>(m_root->pages()->top()), 10000);
        // The token is read from the link's query.
        QCOMPARE(qobject_cast<NewPasswordScreen*>(m_root->pages()->top())->token(),
                 QStringLiteral("handed"));
        QTRY_VERIFY_WITH_TIMEOUT(controller->articles().size() == 2, 30000);
        QStringList names;
        for (const auto& article : controller->articles())
            names << article->meta.filename;
        names.sort();
        // Each file appears once, under the name the user gave it.
        QCOMPARE(names, QStringList({"First paper.pdf", "b.pdf"}));
        // Nothing is left waiting to upload.
        QVERIFY(controller->uploads().isEmpty());
        // The desktop's copies are gone once staged; the user's own files are untouched.
        QTRY_COMPARE(QDir(m_dir->filePath("incoming")).entryList(QDir::Files).size(), 0);
        // Only the copies in the incoming folder are removed; the file the user named stays.
        QVERIFY(QFile::exists(m_dir->filePath("b.pdf")));
    }
};

QTEST_MAIN(TestAccountEndToEnd)
#include "tst_account_end_to_end.moc"
