/*
 * Tests how SorvelApp picks its first screen. With no session it shows the sign-in screen, and it
 * switches to the library once the settings receive a server and token. It keeps the same library
 * through a preference change, replaces it when the server URL changes, and goes back to sign-in
 * when the session is cleared. A second test checks that signing in while a registration page sits
 * on the page stack leaves only the library. Each test builds its own temporary prefs file,
 * in-memory secure store and LocalStore, and waits on the AppSettings coroutines with
 * QCoro::waitFor.
 */
#include "account/login_screen.h"
#include "account/register_screen.h"
#include "app/sorvel_app.h"
#include "data/local_store.h"
#include "state/settings.h"
#include "support/memory_secure_store.h"
#include "widgets/page_stack.h"

#include <QApplication>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTest>

class TestSorvelApp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void switchesFirstScreenWhenSettingsNotify() {
        QTemporaryDir dir;
        QSettings prefs(dir.filePath("prefs.ini"), QSettings::IniFormat);
        MemorySecureStore secure;
        // QCoro::waitFor runs an event loop until the load coroutine finishes.
        auto settings = QCoro::waitFor(AppSettings::load(&prefs, &secure));
        LocalStore store(dir.filePath("library"));
        SorvelApp root(settings.get(), &store, nullptr);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        QCOMPARE(root.home()->objectName(), QStringLiteral("LoginScreen"));
        // The e-mail field has the keyboard; Ctrl+Q quits from anywhere.
        QTRY_VERIFY(root.home()->findChild<QWidget*>(QStringLiteral("email"))->hasFocus() ||
                    root.home()
                        ->findChild<QWidget*>(QStringLiteral("email"))
                        ->isAncestorOf(QApplication::focusWidget()));
        auto* quit = root.findChild<QShortcut*>(QStringLiteral("quit"));
        QVERIFY(quit);
        QCOMPARE(quit->key(), QKeySequence(QStringLiteral("Ctrl+Q")));

        // QCOMPARE rather than QTRY: home must already be the library by the time setServer's wait
        // returns.
        QCoro::waitFor(settings->setServer(QUrl("http://127.0.0.1:9"), "token"));
        QCOMPARE(root.home()->objectName(), QStringLiteral("Library"));
        // QPointer turns null once the widget is deleted, which the check after the server change
        // relies on.
        QPointer<QWidget> library = root.home();

        // A preference change rebuilds but keeps the same library.
        settings->setAppTheme(AppTheme::dark);
        QCOMPARE(root.home(), library.data());

        // A new server discards the running library.
        QCoro::waitFor(settings->setServerUrl(QUrl("http://127.0.0.1:10")));
        QVERIFY(root.home() != library.data());
        QTRY_VERIFY(library.isNull());

        QCoro::waitFor(settings->clearSession());
        QCOMPARE(root.home()->objectName(), QStringLiteral("LoginScreen"));
    }

    // Signing in while a page is open over the sign-in screen (a sign-up completed in the
    // browser) shows the library alone.
    void signInClosesAccountPages() {
        QTemporaryDir dir;
        QSettings prefs(dir.filePath("prefs.ini"), QSettings::IniFormat);
        MemorySecureStore secure;
        auto settings = QCoro::waitFor(AppSettings::load(&prefs, &secure));
        LocalStore store(dir.filePath("library"));
        SorvelApp root(settings.get(), &store, nullptr);
        root.show();
        auto* login = qobject_cast<LoginScreen*>(root.home());
        QVERIFY(login);
        QTest::mouseClick(login->registerLink(), Qt::LeftButton);
        QVERIFY(qobject_cast<RegisterScreen*>(root.pages()->top()));
        QCoro::waitFor(settings->setServer(QUrl("http://127.0.0.1:9"), "token"));
        // Depth 1 with home on top means the registration page was removed from the stack, not
        // left under the library.
        QCOMPARE(root.pages()->depth(), 1);
        QCOMPARE(root.pages()->top(), root.home());
        QCOMPARE(root.home()->objectName(), QStringLiteral("Library"));
    }
};

QTEST_MAIN(TestSorvelApp)
#include "tst_sorvel_app.moc"
