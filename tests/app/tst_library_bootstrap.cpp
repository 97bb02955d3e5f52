// The library bootstrap against the real server (seeded accounts, through a tap that records and
// shapes the traffic): the account-change clear, the terms in front, an offline start, the
// automatic sync with the application's lifecycle, the desktop's files, sign-out and the
// clean-up after an account deletion.
#include "account/account_buttons.h"
#include "account/terms_accept_screen.h"
#include "app/library_bootstrap.h"
#include "app/sorvel_app.h"
#include "data/auth_api.h"
#include "data/local_store.h"
#include "l10n/locale_controller.h"
#include "platform/incoming_files.h"
#include "state/annotations_controller.h"
#include "state/library_controller.h"
#include "state/settings.h"
#include "support/await.h"
#include "support/library_tap.h"
#include "support/memory_secure_store.h"
#include "support/seeded_server.h"
#include "widgets/selection_controls.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <future>

using namespace std::chrono_literals;

namespace {

// Seeded accounts: ones that accepted the current terms, and ones that have not yet.
const QString kAccepted = QStringLiteral("accepted");
const QString kTermsPending = QStringLiteral("terms-pending");
const QString kTermsVersion = QStringLiteral("2026-12");

// A desktop side that hands over a fixed list once.
class ListChannel : public IncomingChannel {
public:
    QStringList paths;
    std::optional<QStringList> takePending() override {
        QStringList taken;
        taken.swap(paths);
        return taken;
    }
};

void writeBootstrapFile(const QString& path, const QByteArray& bytes = "%PDF-1.4\n") {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class TestLibraryBootstrap : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_prefs;
    MemorySecureStore m_secure;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<LocalStore> m_store;
    std::unique_ptr<LocaleController> m_language;
    std::unique_ptr<SeededServer> m_real;
    std::unique_ptr<LibraryTap> m_server;
    // The signed-in account's id on the server.
    QString m_accountId;

    // A library on disk with one staged upload, as an earlier run left it.
    void seedLibrary() {
        LocalLibrary library;
        const QString staged = m_store->root() + QStringLiteral("/uploads/old.pdf");
        writeBootstrapFile(staged);
        PendingUpload upload;
        upload.path = staged;
        upload.filename = QStringLiteral("old.pdf");
        library.uploads.append(upload);
        await(m_store->save(library));
        QVERIFY(QFile::exists(m_store->root() + QStringLiteral("/library.json")));
    }

    // Records the library on disk as `owner`'s and the session as confirmed to be `session`'s
    // (by default the owner's), as a run that reached the server leaves them.
    void knowLibrary(const QString& owner, QString session = {}) {
        MeProfile profile;
        profile.id = session.isEmpty() ? owner : session;
        m_settings->applyProfile(profile);
        await(m_store->setOwner({m_server->baseUrl().toString(), owner}));
    }

    // Holds every request until released: a server that accepts connections and never answers.
    void silenceServer() {
        m_server->setHook(
            [released = m_silence](const std::string&, const std::string&) { released.wait(); });
    }

    std::unique_ptr<LibraryBootstrap> m_bootstrap;
    std::promise<void> m_release;
    std::shared_future<void> m_silence = m_release.get_future().share();

    LibraryBootstrap* start(IncomingChannel* channel = nullptr) {
        m_bootstrap = std::make_unique<LibraryBootstrap>(m_settings.get(), m_store.get(),
                                                         m_language.get(), channel);
        m_bootstrap->resize(1200, 800);
        m_bootstrap->show();
        return m_bootstrap.get();
    }

    // A pass still on its way uses the store: it must end before the store goes.
    static void waitForPasses(LibraryController* controller) {
        if (!controller)
            return;
        if (const auto loop = controller->runningSync())
            await(loop->waitFor(20s));
    }

    static void waitRunning(LibraryBootstrap& bootstrap) {
        QTRY_VERIFY_WITH_TIMEOUT(bootstrap.isRunning(), 10000);
    }

private Q_SLOTS:
    void initTestCase() {
        ServerSeed seed;
        seed.pool(kAccepted, 32, [](ServerSeed::Account&) {});
        seed.pool(kTermsPending, 2,
                  [](ServerSeed::Account& account) { account.termsAccepted = false; });
        m_real = std::make_unique<SeededServer>(
            std::move(seed), QJsonObject{{QStringLiteral("conversion_workers"), 0},
                                         {QStringLiteral("terms_version"), kTermsVersion}});
        QVERIFY2(m_real->start(), qPrintable(m_real->log()));
    }
    void cleanupTestCase() { m_real.reset(); }

    void init() {
        m_prefs = std::make_unique<QSettings>(m_dir.filePath("prefs.ini"), QSettings::IniFormat);
        m_prefs->clear();
        m_secure = MemorySecureStore{};
        m_settings = await(AppSettings::load(m_prefs.get(), &m_secure));
        m_store = std::make_unique<LocalStore>(m_dir.filePath("library"));
        m_language = std::make_unique<LocaleController>(m_settings.get());
        const bool termsPending = QTest::currentTestFunction() == QLatin1String("termsInFront");
        const QString email = m_real->take(termsPending ? kTermsPending : kAccepted).email;
        const AuthTokens tokens = m_real->signIn(email);
        m_accountId = await(AuthApi(m_real->baseUrl()).me(tokens.accessToken)).id;
        m_server = std::make_unique<LibraryTap>(m_real->baseUrl());
        // Passes stay offline unless a test lets them through, so what the bootstrap loaded
        // stays as it was.
        m_server->fail("GET", "/articles", 503);
        m_server->fail("POST", "/articles", 503);
        await(m_settings->setServer(m_server->baseUrl(), tokens.accessToken));
    }
    void cleanup() {
        m_release.set_value();
        m_release = std::promise<void>();
        m_silence = m_release.get_future().share();
        if (m_bootstrap)
            waitForPasses(m_bootstrap->libraryController());
        m_bootstrap.reset();
        m_server.reset();
        m_language.reset();
        m_settings.reset();
        if (m_store) {
            try {
                await(m_store->clear());
            } catch (...) {
            }
            m_store.reset();
        }
    }

    // The local library is emptied before the controllers are made when another account signs
    // in; the same account, or the first on this machine, keeps it.
    void accountChange_data() {
        QTest::addColumn<QString>("lastAccount");
        QTest::addColumn<bool>("kept");
        QTest::newRow("another account") << "A" << false;
        QTest::newRow("the same account") << "signed in" << true;
        QTest::newRow("first account on this machine") << "" << true;
    }
    void accountChange() {
        QFETCH(QString, lastAccount);
        QFETCH(bool, kept);
        seedLibrary();
        if (!lastAccount.isEmpty()) {
            MeProfile last;
            last.id = lastAccount == QLatin1String("signed in") ? m_accountId : lastAccount;
            m_settings->applyProfile(last);
        }
        LibraryBootstrap* bootstrap = start();
        waitRunning(*bootstrap);
        QCOMPARE(bootstrap->libraryController()->uploads().size(), kept ? 1 : 0);
        QCOMPARE(QFile::exists(m_store->root() + QStringLiteral("/uploads/old.pdf")), kept);
        QCOMPARE(m_settings->accountId(), m_accountId);
        QCOMPARE(bootstrap->currentView()->objectName(), QStringLiteral("MainWindow"));
        QVERIFY(bootstrap->annotationsController());
    }

    // Without an answer from the server (none at all, a refused session, an unreadable
    // profile) the library opens from disk, without terms; whether or not the library was
    // known to be the session's.
    void startsOffline_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("known");
        for (const bool known : {false, true}) {
            const char* suffix = known ? ", library known" : "";
            QTest::addRow("no connection%s", suffix) << 0 << known;
            QTest::addRow("session refused%s", suffix) << 401 << known;
            QTest::addRow("unreadable profile%s", suffix) << 200 << known;
        }
    }
    void startsOffline() {
        QFETCH(int, status);
        QFETCH(bool, known);
        seedLibrary();
        if (known)
            knowLibrary(m_accountId);
        if (status == 0)
            m_server->stop();
        else if (status == 200)
            m_server->answerRaw("GET", "/me", "{\"id\":7}");
        else
            m_server->fail("GET", "/me", status, "invalid_token");
        LibraryBootstrap* bootstrap = start();
        if (!known) // a known library may be loaded before the first turn of the event loop
            QCOMPARE(bootstrap->currentView()->objectName(), QStringLiteral("LibraryLoading"));
        waitRunning(*bootstrap);
        QVERIFY(!bootstrap->termsProfile());
        QCOMPARE(bootstrap->libraryController()->uploads().size(), 1);
        QCOMPARE(bootstrap->currentView()->objectName(), QStringLiteral("MainWindow"));
    }

    // A library on disk recorded as the confirmed account's shows before a server that never
    // answers does; the sync waits for the answer. Any other library waits with it: one never
    // recorded, another account's, or one whose session is a new sign-in not yet confirmed.
    void showsTheKnownLibraryBeforeTheAnswer_data() {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<bool>("newSignIn");
        QTest::addColumn<bool>("shown");
        QTest::newRow("the session's account") << "signed in" << false << true;
        QTest::newRow("never recorded") << "" << false << false;
        QTest::newRow("another account") << "A" << false << false;
        QTest::newRow("new sign-in") << "signed in" << true << false;
    }
    void showsTheKnownLibraryBeforeTheAnswer() {
        QFETCH(QString, owner);
        QFETCH(bool, newSignIn);
        QFETCH(bool, shown);
        seedLibrary();
        if (!owner.isEmpty())
            knowLibrary(owner == QLatin1String("signed in") ? m_accountId : owner, m_accountId);
        if (newSignIn)
            await(m_settings->setServer(m_server->baseUrl(), *m_settings->accessToken()));
        silenceServer();
        LibraryBootstrap* bootstrap = start();
        if (shown) {
            QTRY_COMPARE_WITH_TIMEOUT(bootstrap->currentView()->objectName(),
                                      QStringLiteral("MainWindow"), 5000);
            QCOMPARE(bootstrap->libraryController()->uploads().size(), 1);
        } else {
            QTest::qWait(1500);
            QCOMPARE(bootstrap->currentView()->objectName(), QStringLiteral("LibraryLoading"));
        }
        QVERIFY(!bootstrap->isRunning());
        QCOMPARE(m_server->count("GET", "/articles"), 0);
    }

    // A library shown from disk whose session turns out to be another account's is closed and
    // cleared before the new account's library shows; the new owner is recorded.
    void knownLibraryOfAnotherAccountIsCleared() {
        seedLibrary();
        knowLibrary(QStringLiteral("A"));
        // The session stays confirmed as A's although its token is now another account's.
        LibraryBootstrap* bootstrap = start();
        // What the main window showed, sampled at every turn of the event loop.
        QList<QPair<QPointer<LibraryController>, qsizetype>> shown;
        QTimer probe;
        connect(&probe, &QTimer::timeout, this, [&] {
            if (bootstrap->currentView()->objectName() == QLatin1String("MainWindow"))
                shown.append({bootstrap->libraryController(),
                              bootstrap->libraryController()->uploads().size()});
        });
        probe.start(0);
        waitRunning(*bootstrap);
        probe.stop();
        LibraryController* controller = bootstrap->libraryController();
        QCOMPARE(controller->uploads().size(), 0);
        QVERIFY(!QFile::exists(m_store->root() + QStringLiteral("/uploads/old.pdf")));
        QCOMPARE(m_settings->accountId(), m_accountId);
        QCOMPARE(m_store->owner()->accountId, m_accountId);
        // Whatever showed before the answer, the new account's window never showed the old
        // library.
        for (const auto& [library, uploads] : shown) {
            if (library == controller)
                QCOMPARE(uploads, 0);
        }
        QCOMPARE(bootstrap->currentView()->objectName(), QStringLiteral("MainWindow"));
    }

    // Terms waiting for acceptance come first, also over a library shown from disk before the
    // answer; accepting shows the main window with the same controllers (no new bootstrap).
    void termsInFront_data() {
        QTest::addColumn<bool>("known");
        QTest::newRow("library waits for the answer") << false;
        QTest::newRow("library known") << true;
    }
    void termsInFront() {
        QFETCH(bool, known);
        if (known)
            knowLibrary(m_accountId);
        LibraryBootstrap* bootstrap = start();
        waitRunning(*bootstrap);
        TermsAcceptScreen* terms = bootstrap->termsScreen();
        QVERIFY(terms);
        QCOMPARE(terms->version(), kTermsVersion);
        LibraryController* controller = bootstrap->libraryController();
        terms->checkbox()->click();
        QTest::mouseClick(terms->acceptButton(), Qt::LeftButton);
        QTRY_COMPARE(bootstrap->currentView()->objectName(), QStringLiteral("MainWindow"));
        QCOMPARE(bootstrap->libraryController(), controller);
        QVERIFY(!bootstrap->termsProfile());
        QCOMPARE(m_settings->termsAcceptedVersion(), kTermsVersion);
    }

    // Bringing the window back starts a pass at once and restarts the period; hiding the
    // application stops the automatic sync; losing the focus does neither.
    void followsTheApplication() {
        LibraryBootstrap* bootstrap = start();
        waitRunning(*bootstrap);
        LibraryController* controller = bootstrap->libraryController();
        QTRY_VERIFY(!controller->isSyncing());
        QVERIFY(controller->isAutoSyncRunning());

        Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
        QVERIFY(controller->isAutoSyncRunning());
        Q_EMIT qApp->applicationStateChanged(Qt::ApplicationHidden);
        QVERIFY(!controller->isAutoSyncRunning());

        const int before = m_server->count("GET", "/articles");
        Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
        QVERIFY(controller->isAutoSyncRunning());
        QVERIFY(controller->isSyncing());
        QTRY_COMPARE(m_server->count("GET", "/articles"), before + 1);
    }

    // Files from the desktop are uploaded under their own names; the staged ones are deleted
    // from where the desktop put them, one that could not be staged stays.
    void takesHandedOverFiles() {
        const QString incoming = m_dir.filePath("incoming");
        writeBootstrapFile(incoming + QStringLiteral("/x1y2__Paper one.pdf"));
        writeBootstrapFile(incoming + QStringLiteral("/plain.pdf"));
        QDir().mkpath(incoming + QStringLiteral("/a folder__not a file.pdf"));
        ListChannel channel;
        channel.paths = {incoming + QStringLiteral("/x1y2__Paper one.pdf"),
                         incoming + QStringLiteral("/plain.pdf"),
                         incoming + QStringLiteral("/plain.pdf"),
                         incoming + QStringLiteral("/a folder__not a file.pdf")};
        LibraryBootstrap* bootstrap = start(&channel);
        waitRunning(*bootstrap);
        LibraryController* controller = bootstrap->libraryController();
        QTRY_COMPARE(controller->uploads().size(), 2);
        QStringList names;
        for (const PendingUpload& upload : controller->uploads())
            names << upload.filename;
        names.sort();
        QCOMPARE(names, QStringList({"Paper one.pdf", "plain.pdf"}));
        QTRY_VERIFY(!QFile::exists(incoming + QStringLiteral("/x1y2__Paper one.pdf")));
        QVERIFY(!QFile::exists(incoming + QStringLiteral("/plain.pdf")));
        QVERIFY(QFileInfo(incoming + QStringLiteral("/a folder__not a file.pdf")).isDir());

        // Later files arrive through "fileReceived".
        writeBootstrapFile(incoming + QStringLiteral("/later.pdf"));
        channel.paths = {incoming + QStringLiteral("/later.pdf")};
        Q_EMIT channel.fileReceived();
        QTRY_COMPARE(controller->uploads().size(), 3);
    }

    // Sign-out: a last pass, the server told, the session and the library gone. A server that
    // does not answer the last pass holds the sign-out only up to the limit.
    void signOut_data() {
        QTest::addColumn<bool>("serverStalls");
        QTest::newRow("server answers") << false;
        QTest::newRow("last pass stalls") << true;
    }
    void signOut() {
        QFETCH(bool, serverStalls);
        seedLibrary();
        LibraryBootstrap* bootstrap = start();
        waitRunning(*bootstrap);
        QTRY_VERIFY(!bootstrap->libraryController()->isSyncing());

        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<int> stalled{0};
        if (serverStalls) {
            m_server->setHook(
                [released, &stalled](const std::string& method, const std::string& path) {
                    if (method == "GET" && path == "/articles") {
                        ++stalled;
                        released.wait();
                    }
                });
        }
        QElapsedTimer clock;
        clock.start();
        await(bootstrap->signOut(serverStalls ? 300ms : LibraryBootstrap::kSignOutSyncLimit));
        QVERIFY(clock.elapsed() < 10000);
        if (serverStalls)
            QCOMPARE(stalled.load(), 1);
        release.set_value();
        QVERIFY(!m_settings->accessToken());
        QVERIFY(!QDir(m_store->root()).exists());
        QCOMPARE(m_server->count("POST", "/auth/logout"), 1);
        QTRY_VERIFY(m_server->count("GET", "/articles") >= 2); // the last pass ran
    }

    // After the account was deleted on the server: no more sync, library and session gone.
    void afterAccountDeleted() {
        seedLibrary();
        LibraryBootstrap* bootstrap = start();
        waitRunning(*bootstrap);
        LibraryController* controller = bootstrap->libraryController();
        await(bootstrap->afterAccountDeleted());
        QVERIFY(!controller->isAutoSyncRunning());
        QVERIFY(!QDir(m_store->root()).exists());
        QVERIFY(!m_settings->accessToken());
        QCOMPARE(m_server->count("POST", "/auth/logout"), 0);
    }

    // The root disposes the controllers when the session ends or the server changes.
    void rootDisposesTheLibrary() {
        SorvelApp root(m_settings.get(), m_store.get(), nullptr);
        root.show();
        auto* bootstrap = qobject_cast<LibraryBootstrap*>(root.home());
        QVERIFY(bootstrap);
        waitRunning(*bootstrap);
        QPointer<LibraryController> controller = bootstrap->libraryController();
        QPointer<AnnotationsController> annotations = bootstrap->annotationsController();
        QTRY_VERIFY(!controller->isSyncing());
        await(m_settings->clearSession());
        QCOMPARE(root.home()->objectName(), QStringLiteral("LoginScreen"));
        QTRY_VERIFY(controller.isNull());
        QVERIFY(annotations.isNull());
    }
};

QTEST_MAIN(TestLibraryBootstrap)
#include "tst_library_bootstrap.moc"
