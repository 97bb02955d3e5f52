// The Profile section inside the running window, against the real server: signing out and
// deleting the account end the session, remove the library from disk and bring back the sign-in
// screen.
#include "app/library_bootstrap.h"
#include "app/sorvel_app.h"
#include "data/api_exception.h"
#include "data/auth_api.h"
#include "data/local_store.h"
#include "data/models.h"
#include "profile/profile_screen.h"
#include "shell/app_shell.h"
#include "state/settings.h"
#include "support/await.h"
#include "support/memory_secure_store.h"
#include "support/seeded_server.h"
#include "theme/motion.h"
#include "widgets/snack_bar.h"
#include "widgets/text_field.h"

#include <QAbstractButton>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Name of the account pool that initTestCase seeds with four accounts; init takes one account from
// it for each test.
const QString kProfileEndToEndPool = QStringLiteral("profile-e2e");

} // namespace

class TestProfileEndToEnd : public QObject {
    Q_OBJECT

    std::unique_ptr<SeededServer> m_server;
    // One temporary directory lasts for the whole test case and holds both prefs.ini and the
    // library folder, so init has to clear the preferences itself.
    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_prefs;
    // The in-memory secure store is replaced in init, so no token saved in one test carries into
    // the next.
    MemorySecureStore m_secure;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<LocalStore> m_store;
    std::unique_ptr<SorvelApp> m_root;
    QString m_email;
    QString m_token;

    // Polls up to 200 times with 20 ms waits, about four seconds, because rows, dialogs and fields
    // appear asynchronously; answers nullptr if the widget never shows up.
    QWidget* find(const QString& name) {
        QWidget* found = nullptr;
        for (int i = 0; i < 200 && !found; ++i) {
            found = m_root->findChild<QWidget*>(name);
            if (!found)
                QTest::qWait(20);
        }
        return found;
    }
    // QVERIFY2 inside a void helper only returns from the helper, so callers check
    // QTest::currentTestFailed() afterwards to stop the test.
    void click(const QString& name) {
        auto* button = qobject_cast<QAbstractButton*>(find(name));
        QVERIFY2(button, qPrintable(name));
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }

    // The window signed in, its library on disk, the Profile section shown.
    void openProfile() {
        // A library on disk, as a run before left it.
        await(m_store->save(LocalLibrary{}));
        // The settings already hold a server and token from init, so the window starts on the
        // library bootstrap rather than the sign-in screen.
        m_root = std::make_unique<SorvelApp>(m_settings.get(), m_store.get(), nullptr);
        m_root->resize(1200, 800);
        m_root->show();
        auto* bootstrap = qobject_cast<LibraryBootstrap*>(m_root->home());
        QVERIFY(bootstrap);
        QTRY_VERIFY_WITH_TIMEOUT(bootstrap->isRunning(), 15000);
        // The library file must exist before signing out, or the later check that the directory is
        // gone would prove nothing.
        QVERIFY(QFile::exists(m_store->root() + QStringLiteral("/library.json")));
        auto* shell = qobject_cast<AppShell*>(bootstrap->currentView());
        QVERIFY(shell);
        shell->select(AppShell::profile);
        auto* profile = qobject_cast<ProfileScreen*>(shell->sectionBody());
        QVERIFY(profile);
        QTRY_VERIFY(!profile->isLoading());
    }

    // Waits up to 20 s for the sign-in screen, then requires the token to be cleared and the whole
    // store directory to be removed.
    void verifySignedOut() {
        QTRY_COMPARE_WITH_TIMEOUT(m_root->home()->objectName(), QStringLiteral("LoginScreen"),
                                  20000);
        QVERIFY(!m_settings->accessToken());
        QTRY_VERIFY(!QDir(m_store->root()).exists());
    }

private Q_SLOTS:
    // Motion is off so no animation delays the clicks; the server is started once for all tests,
    // and its log is printed if it fails to start.
    void initTestCase() {
        setMotionEnabled(false);
        ServerSeed seed;
        seed.pool(kProfileEndToEndPool, 4, [](ServerSeed::Account&) {});
        m_server = std::make_unique<SeededServer>(std::move(seed));
        QVERIFY2(m_server->start(), qPrintable(m_server->log()));
    }
    void cleanupTestCase() { m_server.reset(); }

    // The locale is English so the snack bar text compared in deleteAccount matches; each test
    // signs in its own seeded account and stores that server and token.
    void init() {
        m_prefs = std::make_unique<QSettings>(m_dir.filePath("prefs.ini"), QSettings::IniFormat);
        m_prefs->clear();
        m_secure = MemorySecureStore{};
        m_settings = await(AppSettings::load(m_prefs.get(), &m_secure));
        m_settings->setAppLocale(QStringLiteral("en"));
        m_store = std::make_unique<LocalStore>(m_dir.filePath("library"));
        m_email = m_server->take(kProfileEndToEndPool).email;
        m_token = m_server->signIn(m_email).accessToken;
        await(m_settings->setServer(m_server->baseUrl(), m_token));
    }
    // The window is destroyed before the settings and store it was built with, and the short wait
    // lets pending events run first; clearing the store may throw once signing out has already
    // removed it, so that error is ignored.
    void cleanup() {
        m_root.reset();
        QTest::qWait(50);
        m_settings.reset();
        if (m_store) {
            try {
                await(m_store->clear());
            } catch (...) {
            }
            m_store.reset();
        }
    }

    void signOut() {
        openProfile();
        // The QVERIFYs in openProfile only leave openProfile, so a failure there is caught here.
        QVERIFY(!QTest::currentTestFailed());
        click(QStringLiteral("row-sign-out"));
        click(QStringLiteral("confirm-yes"));
        verifySignedOut();
        QVERIFY(!QTest::currentTestFailed());
        // The server forgot the session.
        try {
            (void)await(AuthApi(m_server->baseUrl()).me(m_token));
            QFAIL("the old session still works");
        } catch (const ApiException& error) {
            QCOMPARE(error.status(), std::optional<int>(401));
        }
    }

    // A wrong password deletes nothing; the right one deletes the account on the server and
    // its library here.
    void deleteAccount() {
        openProfile();
        QVERIFY(!QTest::currentTestFailed());
        // Runs the whole delete flow: the row, the confirm dialog, the password field and its
        // continue button.
        const auto confirm = [this](const QString& password) {
            click(QStringLiteral("row-delete-account"));
            click(QStringLiteral("confirm-yes"));
            auto* field = qobject_cast<TextField*>(find(QStringLiteral("password")));
            QVERIFY(field);
            field->setText(password);
            click(QStringLiteral("password-continue"));
        };
        confirm(QStringLiteral("not the password"));
        QTRY_VERIFY(SnackBar::current(m_root.get()) && SnackBar::current(m_root.get())->message() ==
                                                           QStringLiteral("Incorrect password."));
        // After the wrong password the session and the library folder are both still in place.
        QVERIFY(m_settings->accessToken());
        QVERIFY(QDir(m_store->root()).exists());
        (void)m_server->signIn(m_email); // the account is still there
        // Waits until no widget named "working" remains before the second attempt.
        QTRY_VERIFY(!m_root->findChild<QWidget*>(QStringLiteral("working")));
        confirm(kSeedPassword);
        verifySignedOut();
        QVERIFY(!QTest::currentTestFailed());
        // Once the account is deleted, signing in with the same e-mail must throw ApiException.
        try {
            (void)m_server->signIn(m_email);
            QFAIL("the account is still there");
        } catch (const ApiException&) {
        }
    }
};

QTEST_MAIN(TestProfileEndToEnd)
#include "tst_profile_end_to_end.moc"
