/*
 * Tests AccountController against a seeded server: loading the profile, renaming, setting the app
 * language, deleting the account, signing out, and the static connectServer. Each test builds an
 * AccountRig, whose settings live in a temporary INI file and an in-memory secure store. The rig
 * is signed in with an account taken from the pool seeded in initTestCase. The rig's two callbacks
 * stand for sign-out and the clean-up after deletion: each counts its calls and clears the
 * session, and the clean-up can be made to throw.
 */
#include "data/api_exception.h"
#include "l10n/locale_controller.h"
#include "state/account_controller.h"
#include "state/settings.h"
#include "support/await.h"
#include "support/library_tap.h"
#include "support/memory_secure_store.h"
#include "support/seeded_server.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// Shared by initTestCase, which seeds eight accounts under this pool named kAccountName, and by
// signIn and connectingToAServer, which take accounts from it.
const QString kAccountPool = u"account"_s;
const QString kAccountName = u"Ana Lima"_s;

// Settings (English unless told), the language, and the account commands over them; the ends of
// a session clear it and count.
struct AccountRig {
    QTemporaryDir dir;
    // Members are built in declaration order, so dir exists before prefs is given a file inside
    // it.
    QSettings prefs{dir.filePath(u"prefs.ini"_s), QSettings::IniFormat};
    MemorySecureStore secure;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<LocaleController> locale;
    std::unique_ptr<AccountController> account;
    int signOuts = 0;
    int cleanUps = 0;
    bool cleanUpFails = false;

    AccountRig() {
        // Settings are loaded first because locale and account both receive a pointer to them.
        settings = await(AppSettings::load(&prefs, &secure));
        locale =
            std::make_unique<LocaleController>(settings.get(), [] { return QStringList{u"en"_s}; });
        account = std::make_unique<AccountController>(
            settings.get(), locale.get(),
            [this] {
                ++signOuts;
                // Returns clearSession's task, so signing out includes clearing the stored
                // session.
                return settings->clearSession();
            },
            [this]() -> QCoro::Task<> {
                ++cleanUps;
                // The throw comes before clearSession, so in the failing row the token can only be
                // cleared by the controller itself. deletion checks that the token is gone in both
                // rows.
                if (cleanUpFails)
                    throw std::runtime_error("the library could not be removed");
                co_await settings->clearSession();
            });
    }
};

} // namespace

class TestAccountController : public QObject {
    Q_OBJECT

    std::unique_ptr<SeededServer> m_server;

    // Signs the rig in as a fresh seeded account, through `via` when given; answers its email.
    QString signIn(AccountRig& rig, const QUrl& via = {}) {
        // The access token from the server's sign-in is stored with the address. From then on the
        // controller talks to the server, or through the tap when via is given.
        const QString email = m_server->take(kAccountPool).email;
        const AuthTokens tokens = m_server->signIn(email);
        await(
            rig.settings->setServer(via.isEmpty() ? m_server->baseUrl() : via, tokens.accessToken));
        return email;
    }

    // A sign-in that throws ApiException counts as no account; deletion uses this to see whether
    // an account survived.
    bool accountExists(const QString& email) {
        try {
            (void)m_server->signIn(email);
            return true;
        } catch (const ApiException&) {
            return false;
        }
    }

private Q_SLOTS:
    void initTestCase() {
        ServerSeed seed;
        seed.pool(kAccountPool, 8,
                  [](ServerSeed::Account& account) { account.name = kAccountName; });
        m_server = std::make_unique<SeededServer>(std::move(seed),
                                                  QJsonObject{{u"conversion_workers"_s, 0}});
        // If the server fails to start, its log is printed with the failure.
        QVERIFY2(m_server->start(), qPrintable(m_server->log()));
    }
    void cleanupTestCase() { m_server.reset(); }

    // The server's profile replaces the stored copy; a server that does not answer leaves it.
    void loading() {
        AccountRig rig;
        QSignalSpy changes(rig.account.get(), &AccountController::changed);
        // With no server set, load ends at once with no profile and emits changed exactly once.
        await(rig.account->load());
        QVERIFY(!rig.account->isLoading());
        QVERIFY(!rig.account->profile());
        QCOMPARE(changes.size(), 1);

        AccountRig online;
        const QString email = signIn(online);
        // Loading already reports as under way once a server is set, before load is awaited.
        QVERIFY(online.account->isLoading());
        await(online.account->load());
        QCOMPARE(online.account->profile()->email, email);
        QCOMPARE(online.account->name(), std::optional<QString>(kAccountName));
        QCOMPARE(online.settings->accountName(), std::optional<QString>(kAccountName));

        AccountRig offline;
        // The server is set to an address where nothing answers. load then ends with no profile,
        // and deletion asks for a password.
        await(offline.settings->setServer(QUrl(u"http://127.0.0.1:9"_s), u"token"_s));
        await(offline.account->load());
        QVERIFY(!offline.account->isLoading());
        QVERIFY(!offline.account->profile());
        QVERIFY(offline.account->deletionNeedsPassword());
    }

    // A blank name asks nothing; a name and the language reach the server, "System" as the
    // language shown when it was chosen.
    void nameAndLanguage() {
        AccountRig rig;
        LibraryTap tap(m_server->baseUrl());
        const QString email = signIn(rig, tap.baseUrl());
        // A null name returns no error and sends no PATCH /me, as the tap's count shows.
        QCOMPARE(await(rig.account->rename(QString())), std::nullopt);
        QCOMPARE(tap.count("PATCH", "/me"), 0);
        QCOMPARE(await(rig.account->rename(u"Ana Souza"_s)), std::nullopt);
        // The new name is kept by the controller and stored in settings.
        QCOMPARE(rig.account->name(), std::optional<QString>(u"Ana Souza"_s));
        QCOMPARE(rig.settings->accountName(), std::optional<QString>(u"Ana Souza"_s));
        rig.settings->setAppLocale(u"pt"_s);
        // Choosing the system language drops the stored preference. The request still carries the
        // language shown at that moment, "pt", as the request-body check just after shows.
        QCOMPARE(await(rig.account->setAppLanguage(std::nullopt)), std::nullopt);
        QVERIFY(!rig.settings->appLocale());
        QVERIFY(tap.requests(2).back().body.find("\"pt\"") != std::string::npos);
        const AuthTokens tokens = m_server->signIn(email);
        // Reads the name back with a fresh token, confirming the rename reached the server and not
        // only local state.
        QCOMPARE(await(AuthApi(m_server->baseUrl()).me(tokens.accessToken)).name, u"Ana Souza"_s);
        // A refusal is the server's; the preference stays.
        tap.fail("PATCH", "/me", 500, "boom");
        const AccountController::Result failed = await(rig.account->setAppLanguage(u"en"_s));
        QVERIFY(failed && failed->server);
        QCOMPARE(failed->server->status(), 500);
        // Even with the 500, the local preference is now "en".
        QCOMPARE(rig.settings->appLocale(), std::optional<QString>(u"en"_s));
    }

    // A wrong password leaves the account; the right one deletes it, then its library and
    // session go (the session alone when the clean-up fails).
    void deletion_data() {
        QTest::addColumn<bool>("cleanUpFails");
        QTest::newRow("clean-up done") << false;
        QTest::newRow("clean-up failed") << true;
    }

    void deletion() {
        QFETCH(bool, cleanUpFails);
        AccountRig rig;
        rig.cleanUpFails = cleanUpFails;
        const QString email = signIn(rig);
        QSignalSpy deleted(rig.account.get(), &AccountController::deleted);
        // A wrong password gives a server error with detail invalid_credentials. No deleted signal
        // is emitted, no clean-up runs and the account remains.
        const AccountController::Result wrong =
            await(rig.account->deleteAccount(u"wrong password"_s));
        QVERIFY(wrong && wrong->server);
        QCOMPARE(wrong->server->detail(), u"invalid_credentials"_s);
        QCOMPARE(deleted.size(), 0);
        QCOMPARE(rig.cleanUps, 0);
        QVERIFY(accountExists(email));
        // The right password emits deleted once and runs the clean-up once, and the token is gone
        // whether or not the clean-up threw.
        QCOMPARE(await(rig.account->deleteAccount(u"seeded account password"_s)), std::nullopt);
        QCOMPARE(deleted.size(), 1);
        QCOMPARE(rig.cleanUps, 1);
        QVERIFY(!rig.settings->accessToken());
        QVERIFY(!accountExists(email));
        // Without a session nothing is asked.
        QCOMPARE(await(rig.account->deleteAccount(u"seeded account password"_s)), std::nullopt);
        QCOMPARE(rig.cleanUps, 1);
    }

    void signingOut() {
        AccountRig rig;
        signIn(rig);
        QVERIFY(rig.account->canSignOut());
        // signOut returns true, calls the sign-out callback once, and that callback clears the
        // token.
        QVERIFY(await(rig.account->signOut()));
        QCOMPARE(rig.signOuts, 1);
        QVERIFY(!rig.settings->accessToken());
        // Built with empty callbacks, the controller reports that it cannot sign out, and signOut
        // returns false.
        AccountController none(rig.settings.get(), rig.locale.get(), {}, {});
        QVERIFY(!none.canSignOut());
        QVERIFY(!await(none.signOut()));
    }

    // A server set by hand is stored only once it answered.
    void connectingToAServer_data() {
        QTest::addColumn<bool>("configured");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QString>("token"); // "good": a session of the server
        QTest::addColumn<int>("status");    // of the failure; 0: none, -1: no answer
        QTest::newRow("good token") << true << true << u"good"_s << 0;
        QTest::newRow("rejected token") << true << true << u"not a token"_s << 401;
        QTest::newRow("no one there") << true << false << u"good"_s << -1;
        QTest::newRow("address only, refused") << false << true << QString() << 0;
    }

    void connectingToAServer() {
        QFETCH(bool, configured);
        QFETCH(bool, reachable);
        QFETCH(QString, token);
        QFETCH(int, status);
        AccountRig rig;
        const QUrl before(u"http://127.0.0.1:9/before"_s);
        if (configured)
            await(rig.settings->setServer(before, u"old token"_s));
        const QUrl address = reachable ? m_server->baseUrl() : QUrl(u"http://127.0.0.1:9"_s);
        const QString entered =
            token == u"good"_s ? m_server->signIn(m_server->take(kAccountPool).email).accessToken
                               : token;
        const std::optional<ApiException> failure =
            await(AccountController::connectServer(rig.settings.get(), address, entered));
        // With status 0, the new address and token are stored. Otherwise the failure's status must
        // match, with none when nothing answered, and the earlier address stays.
        if (status == 0) {
            QVERIFY(!failure);
            QCOMPARE(rig.settings->serverUrl(), std::optional<QUrl>(address));
            QCOMPARE(rig.settings->accessToken().value_or(QString()), entered);
        } else {
            QVERIFY(failure);
            QCOMPARE(failure->status(), status < 0 ? std::nullopt : std::optional<int>(status));
            QCOMPARE(rig.settings->serverUrl(), std::optional<QUrl>(before));
        }
    }
};

QTEST_GUILESS_MAIN(TestAccountController)
#include "tst_account_controller.moc"
