#include "app/sorvel_app.h"
#include "data/local_store.h"
#include "state/settings.h"
#include "support/memory_secure_store.h"

#include <QTemporaryDir>
#include <QTest>

class TestSorvelApp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void switchesFirstScreenWhenSettingsNotify() {
        QTemporaryDir dir;
        QSettings prefs(dir.filePath("prefs.ini"), QSettings::IniFormat);
        MemorySecureStore secure;
        auto settings = QCoro::waitFor(AppSettings::load(&prefs, &secure));
        LocalStore store(dir.filePath("library"));
        SorvelApp root(settings.get(), &store, nullptr);
        root.show();
        QCOMPARE(root.home()->objectName(), QStringLiteral("LoginScreen"));

        QCoro::waitFor(settings->setServer(QUrl("http://127.0.0.1:9"), "token"));
        QCOMPARE(root.home()->objectName(), QStringLiteral("Library"));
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
};

QTEST_MAIN(TestSorvelApp)
#include "tst_sorvel_app.moc"
