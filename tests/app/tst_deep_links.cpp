/*
 * Covers deep links and the single-instance hand-over without the real server. A scripted server
 * answers OAuth requests. The tests check that a callback arriving together with a poll signs in
 * once, that a callback with a foreign state or a refused one stores nothing, and that the default
 * server URL is used when none is stored. They also check that a reset link opens the new-password
 * page and that a second start hands its links and files to the running process.
 */
#include "account/new_password_screen.h"
#include "app/deep_links.h"
#include "app/sorvel_app.h"
#include "data/local_store.h"
#include "platform/incoming_files.h"
#include "platform/single_instance.h"
#include "state/settings.h"
#include "support/await.h"
#include "support/memory_secure_store.h"
#include "support/scripted_server.h"
#include "support/test_paths.h"
#include "widgets/page_stack.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

// The temporary directory lasts for the whole test case, so init clears the preferences file
// instead of recreating it.
class TestDeepLinks : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_prefs;
    MemorySecureStore m_secure;

private Q_SLOTS:
    void init() {
        m_prefs = std::make_unique<QSettings>(m_dir.filePath("prefs.ini"), QSettings::IniFormat);
        // The file in m_dir survives from the previous test; clearing removes its keys, including
        // any pending OAuth.
        m_prefs->clear();
        m_secure = MemorySecureStore{};
        // The pending OAuth in memory is reset separately from the preferences.
        forgetPendingOAuthInMemory();
    }

    // The link and the poll report the same code within the same moment: one sign-in.
    void callbackAndPollCompleteOnce() {
        ScriptedServer server;
        // Atomic because the scripted server's handlers run on its own thread.
        std::atomic<int> logins = 0;
        server.http().Get(
            "/auth/oauth/result", [](const httplib::Request&, httplib::Response& res) {
                res.set_content("{\"code\":\"c0de\",\"error\":null}", "application/json");
            });
        server.http().Post(
            "/auth/oauth/google", [&](const httplib::Request& req, httplib::Response& res) {
                ++logins;
                // Holding the exchange for 30 ms keeps the first sign-in in progress while the 10
                // ms poll and the link both report the code.
                std::this_thread::sleep_for(30ms);
                // Answers 400 unless the request body carries a code_verifier field.
                const bool ok = req.body.find("\"code_verifier\"") != std::string::npos;
                res.status = ok ? 200 : 400;
                res.set_content("{\"access_token\":\"acc\",\"refresh_token\":\"ref\"}",
                                "application/json");
            });
        auto settings = await(AppSettings::load(m_prefs.get(), &m_secure));
        await(settings->setServerUrl(server.baseUrl()));
        const PendingOAuth pending{"google", OAuthPkce::generate()};
        startPendingOAuth(m_prefs.get(), pending);

        // Polls every 10 ms, so a poll and the link below surely overlap.
        DeepLinks links(settings.get(), nullptr, 10ms);
        links.start();
        links.handleDeepLink(
            QUrl(QStringLiteral("sorvel://oauth/callback?code=c0de&state=") + pending.pkce.state));
        QTRY_VERIFY(settings->isConfigured());
        // Polls that run after completion must find nothing pending and post no further sign-in.
        QTest::qWait(100); // further polls find nothing pending
        QCOMPARE(logins.load(), 1);
        QCOMPARE(settings->accessToken().value_or(QString()), QStringLiteral("acc"));
        // Completing the sign-in also removes the pending entry from the preferences.
        QVERIFY(!m_prefs->contains("oauth.pending"));
    }

    void mismatchedOrRefusedCallbacks() {
        ScriptedServer server;
        server.http().Post(
            "/auth/oauth/orcid", [](const httplib::Request&, httplib::Response& res) {
                res.status = 409;
                res.set_content("{\"detail\":\"oauth_email_conflict\"}", "application/json");
            });
        auto settings = await(AppSettings::load(m_prefs.get(), &m_secure));
        await(settings->setServerUrl(server.baseUrl()));
        const PendingOAuth pending{"orcid", OAuthPkce::generate()};
        startPendingOAuth(m_prefs.get(), pending);
        DeepLinks links(settings.get(), nullptr, 1h);
        // A state that does not match the pending sign-in is ignored: the pending entry stays, and
        // nothing is posted.
        await(links.completeOAuth("c", "another-state"));
        QVERIFY(pendingOAuthInMemory()); // ignored: not our sign-in
        QCOMPARE(server.count("POST", "/auth/oauth"), 0);
        // A matching state reaches the server, whose 409 abandons the pending sign-in and leaves
        // no session.
        await(links.completeOAuth("c", pending.pkce.state));
        QVERIFY(!pendingOAuthInMemory()); // refused: abandoned, nothing stored
        QVERIFY(!settings->isConfigured());
    }

    void defaultServerWithoutStoredOne() {
        auto settings = await(AppSettings::load(m_prefs.get(), &m_secure));
        DeepLinks links(settings.get(), nullptr, 1h);
        QCOMPARE(links.server(), QUrl(QStringLiteral(SORVEL_DEFAULT_SERVER_URL)));
    }

    void resetLinkOpensNewPasswordPage() {
        auto settings = await(AppSettings::load(m_prefs.get(), &m_secure));
        LocalStore store(m_dir.filePath("library"));
        SorvelApp root(settings.get(), &store, nullptr);
        // The link with an empty token comes first and must not open a page; the second link's
        // token does.
        root.receive({"sorvel://auth/reset?token=", "sorvel://auth/reset?token=t0k"}, {});
        QTRY_VERIFY(qobject_cast<NewPasswordScreen*>(root.pages()->top()));
        auto* page = qobject_cast<NewPasswordScreen*>(root.pages()->top());
        QCOMPARE(page->objectName(), QStringLiteral("new-password"));
        QCOMPARE(page->token(), QStringLiteral("t0k"));
        // Opening the page consumes the pending reset token.
        QVERIFY(!root.deepLinks()->pendingResetToken());
    }

    // A second start with two PDFs and a link hands them to the running one and exits.
    void secondStartHandsOver() {
        QTemporaryDir runtime;
        const QString socketPath = runtime.filePath("sorvel/instance.sock");
        SingleInstance running(socketPath);
        QVERIFY(running.listen());
        QSignalSpy spy(&running, &SingleInstance::received);
        for (const char* name : {"a.pdf", "b c.pdf"}) {
            QFile file(m_dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("%PDF");
        }
        QProcess second;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", runtime.path());
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        second.setProcessEnvironment(environment);
        second.setWorkingDirectory(m_dir.path());
        // "a.pdf" is relative to the second process's working directory; the hand-over below
        // reports it as an absolute path.
        second.start(testpaths::appBinary(), {"a.pdf", m_dir.filePath("b c.pdf"),
                                              "sorvel://oauth/callback?code=1&state=2"});
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
        QVERIFY(second.state() == QProcess::NotRunning || second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 0);
        // The first argument of received holds the links, and the second holds the files as
        // absolute paths in their original order.
        QCOMPARE(spy.at(0).at(0).toStringList(),
                 QStringList({"sorvel://oauth/callback?code=1&state=2"}));
        QCOMPARE(spy.at(0).at(1).toStringList(),
                 QStringList({m_dir.filePath("a.pdf"), m_dir.filePath("b c.pdf")}));

        // The running side keeps copies and hands each over once, under its own name.
        DesktopHandOver desktop(m_dir.filePath("incoming"));
        // Keeps copies under the incoming folder.
        desktop.accept(spy.at(0).at(1).toStringList());
        const auto pending = desktop.takePending().value();
        QCOMPARE(IncomingFiles::displayName(pending.at(1)), QStringLiteral("b c.pdf"));
        // takePending hands each file over once; a second call returns an empty list.
        QCOMPARE(desktop.takePending().value(), QStringList());
    }
};

QTEST_MAIN(TestDeepLinks)
#include "tst_deep_links.moc"
