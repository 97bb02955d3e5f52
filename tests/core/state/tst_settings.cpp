/*
 * Exercises AppSettings against a temporary INI preference file and an in-memory secure store,
 * calling AppSettings::load again to act as an application restart over the same storage. init
 * gives every test a freshly cleared preference file and an empty secure store, so no test sees
 * another's data. The preference tests check how stored values are read back, normalised, clamped
 * or removed. The secure-store tests check that tokens end up only in the secure store or in
 * memory, and never in the preference file. The renewal tests install FakeAuthApi through
 * setAuthApiFactory to script what the account server answers.
 */
#include "data/api_exception.h"
#include "data/auth_api.h"
#include "state/settings.h"
#include "support/memory_secure_store.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotimer.h>

using namespace std::chrono_literals;

namespace {

// An account server whose renewal answer each test scripts, counting its calls.
struct FakeAuth {
    // Incremented once for each FakeAuthApi::refresh call, so a test can tell whether overlapping
    // renewals were merged into one request.
    int refreshCalls = 0;
    // Invoked after the delay to produce the renewal result. Tests replace it with a lambda that
    // throws ApiException to act out a refusal, an offline server or a server error.
    std::function<AuthTokens()> answer = [] { return AuthTokens{"new-access", "new-refresh"}; };
};

// Handed out by the factory each renewal test installs. It points at a FakeAuth owned by the test,
// so the call count and the scripted answer outlive each API object.
class FakeAuthApi final : public AuthApi {
public:
    FakeAuthApi(QUrl url, FakeAuth* state) : AuthApi(std::move(url)), m_state(state) {}
    // The token argument is ignored. The call is counted before the timer suspends the coroutine,
    // so a second renewal started during the wait would raise the count at once.
    QCoro::Task<AuthTokens> refresh(QString) override {
        ++m_state->refreshCalls;
        QTimer timer;
        timer.start(20ms);
        co_await timer; // a real server answers later, so concurrent callers overlap
        co_return m_state->answer();
    }

private:
    // Not owned. The test's FakeAuth must outlive every FakeAuthApi that the settings create from
    // the factory.
    FakeAuth* m_state;
};

} // namespace

class TestSettings : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Rebuilt by init before each test on the same file inside m_dir, then cleared, so leftovers
    // from earlier tests never reach load.
    std::unique_ptr<QSettings> m_prefs;
    // Tests read its values, its writes counter and its failReads and failWrites switches
    // directly, both to arrange a case and to check what was written.
    MemorySecureStore m_secure;

    // Blocks on the asynchronous load, so each call reads the preference file and the secure store
    // afresh, as a new start would.
    std::unique_ptr<AppSettings> load() {
        return QCoro::waitFor(AppSettings::load(m_prefs.get(), &m_secure));
    }

    // The preference file as it is on disk, for "the token is nowhere on disk".
    QByteArray prefsOnDisk() {
        // sync flushes pending writes first, so the bytes read below are what the settings
        // actually put on disk. A file that cannot be opened yields an empty array, which contains
        // no token.
        m_prefs->sync();
        QFile file(m_prefs->fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    // Runs before every test function and every data row, resetting both stores.
    void init() {
        m_prefs = std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("prefs.ini")),
                                              QSettings::IniFormat);
        m_prefs->clear();
        m_secure = MemorySecureStore{};
    }

    // Only the exact codes pt and en survive a load. Any other stored value, including a region
    // form, reads as no locale, as does a missing key; the test compares that case as an empty
    // string.
    void appLocale_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("portuguese") << QVariant("pt") << "pt";
        QTest::newRow("english") << QVariant("en") << "en";
        QTest::newRow("german reads as none") << QVariant("de") << "";
        QTest::newRow("region form reads as none") << QVariant("pt_BR") << "";
        QTest::newRow("absent") << QVariant() << "";
    }
    void appLocale() {
        QFETCH(QVariant, stored);
        QFETCH(QString, expected);
        if (stored.isValid())
            m_prefs->setValue("app_locale", stored);
        auto settings = load();
        QCOMPARE(settings->appLocale().value_or(QString()), expected);
    }

    // Both an empty string and nullopt must delete the key rather than store an empty value.
    void settingEmptyLocaleRemovesKey() {
        auto settings = load();
        settings->setAppLocale(QStringLiteral("pt"));
        QVERIFY(m_prefs->contains("app_locale"));
        settings->setAppLocale(QString());
        QVERIFY(!m_prefs->contains("app_locale"));
        settings->setAppLocale(QStringLiteral("pt"));
        settings->setAppLocale(std::nullopt);
        QVERIFY(!m_prefs->contains("app_locale"));
    }

    // Sizes are clamped to the range 14 to 28, both ends included. For example, 40 is stored as 28
    // and 10 as 14, while 21.5 and the bound 28 are kept as given.
    void fontSizeClamps_data() {
        QTest::addColumn<double>("given");
        QTest::addColumn<double>("stored");
        QTest::newRow("too large") << 40.0 << 28.0;
        QTest::newRow("too small") << 10.0 << 14.0;
        QTest::newRow("inside") << 21.5 << 21.5;
        QTest::newRow("upper bound") << 28.0 << 28.0;
    }
    void fontSizeClamps() {
        QFETCH(double, given);
        QFETCH(double, stored);
        auto settings = load();
        // The default before any setter runs is 18.
        QCOMPARE(settings->fontSize(), 18.0);
        settings->setFontSize(given);
        QCOMPARE(settings->fontSize(), stored);
        // A second load over the same file returns the clamped value, which shows that the clamped
        // size, not the given one, was written.
        QCOMPARE(load()->fontSize(), stored); // and it reads back after a restart
    }

    // The family is written as given, but reads back as the fallback unless it equals one of the
    // two accepted names exactly, case included.
    void fontFamily_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Arial falls back") << "Arial"
                                          << "Literata";
        QTest::newRow("Inter kept") << "Inter"
                                    << "Inter";
        QTest::newRow("Literata kept") << "Literata"
                                       << "Literata";
        QTest::newRow("lower-case inter falls back") << "inter"
                                                     << "Literata";
    }
    void fontFamily() {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        auto settings = load();
        settings->setFontFamily(stored);
        // The raw preference still holds a rejected name. The fallback is applied only when the
        // value is read.
        QCOMPARE(m_prefs->value("font_family").toString(), stored);
        QCOMPARE(settings->fontFamily(), expected);
    }

    // Enums are stored by name. An unknown stored name reads as grid, and a setter writes the
    // enum's name as text.
    void enumsByName() {
        m_prefs->setValue("app_theme", "dark");
        m_prefs->setValue("library_view", "nonsense");
        m_prefs->setValue("theme", "sepia");
        auto settings = load();
        QCOMPARE(settings->appTheme(), AppTheme::dark);
        QCOMPARE(settings->libraryView(), ShelfView::grid);
        QCOMPARE(settings->theme(), ReaderTheme::sepia);
        settings->setLibraryView(ShelfView::collections);
        QCOMPARE(m_prefs->value("library_view").toString(), QStringLiteral("collections"));
    }

    // With no stored list, three default sources are enabled. Enabling appends a source at the end
    // and disabling removes it in place. An unknown name is ignored, so the list stays as it was.
    // Turning every source off stores an empty list, which reads as empty rather than as the
    // defaults.
    void sourcesOrder() {
        auto settings = load();
        const QStringList defaults{"openalex", "arxiv", "crossref"};
        QCOMPARE(settings->enabledSources(), defaults);
        settings->setSourceEnabled("semanticscholar", true);
        QCOMPARE(m_prefs->value("search_sources").toStringList(),
                 QStringList({"openalex", "arxiv", "crossref", "semanticscholar"}));
        settings->setSourceEnabled("arxiv", false);
        QCOMPARE(m_prefs->value("search_sources").toStringList(),
                 QStringList({"openalex", "crossref", "semanticscholar"}));
        settings->setSourceEnabled("scihub", true);
        QCOMPARE(settings->enabledSources(),
                 QStringList({"openalex", "crossref", "semanticscholar"}));
        settings->setSourceEnabled("openalex", false);
        settings->setSourceEnabled("crossref", false);
        settings->setSourceEnabled("semanticscholar", false);
        QCOMPARE(settings->enabledSources(), QStringList()); // stored empty is not "absent"
    }

    // The stored order is kept and unknown entries are dropped on read, e.g. three stored names
    // give back the first and third.
    void storedSourcesKeepStoredOrder() {
        m_prefs->setValue("search_sources", QStringList({"crossref", "bogus", "openalex"}));
        QCOMPARE(load()->enabledSources(), QStringList({"crossref", "openalex"}));
    }

    // The list is written to the preferences after load and addRecentSearch still sees it, so
    // recent searches are read from the preference file. A trimmed query matching an entry without
    // regard to case replaces it at the front, in the new casing. This is one changed signal.
    void recentSearches() {
        auto settings = load();
        m_prefs->setValue("recent_searches", QStringList({"deep learning", "graphs"}));
        QSignalSpy spy(settings.get(), &AppSettings::changed);
        settings->addRecentSearch("  Deep Learning  ");
        QCOMPARE(settings->recentSearches(), QStringList({"Deep Learning", "graphs"}));
        settings->addRecentSearch("   ");
        QCOMPARE(spy.count(), 1); // blank queries change nothing and notify no one

        settings->clearRecentSearches();
        // Eleven additions against a cap of ten. Newest comes first, so query 11 leads, query 1 is
        // dropped and query 2 ends the list.
        for (int i = 1; i <= 11; ++i)
            settings->addRecentSearch(QStringLiteral("query %1").arg(i));
        const auto list = settings->recentSearches();
        QCOMPARE(list.size(), 10);
        QCOMPARE(list.first(), QStringLiteral("query 11"));
        QCOMPARE(list.last(), QStringLiteral("query 2"));
    }

    // Only a different stored account counts as a change. With no stored account, a first sign-in
    // keeps the per-account data.
    void accountChange_data() {
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QString>("next");
        QTest::addColumn<bool>("changed");
        QTest::newRow("another account") << "acc-a"
                                         << "acc-b" << true;
        QTest::newRow("same account") << "acc-a"
                                      << "acc-a" << false;
        QTest::newRow("first sign-in") << ""
                                       << "acc-a" << false;
    }
    void accountChange() {
        QFETCH(QString, previous);
        QFETCH(QString, next);
        QFETCH(bool, changed);
        // An empty previous means no account_id key at all.
        if (!previous.isEmpty())
            m_prefs->setValue("account_id", previous);
        m_prefs->setValue("recent_searches", QStringList({"x"}));
        m_prefs->setValue("last_work_id", "w1");
        m_prefs->setValue("search_sources", QStringList({"arxiv"}));
        auto settings = load();
        MeProfile profile;
        profile.id = next;
        profile.name = "Ana";
        profile.email = "ana@example.org";
        profile.storageUsedBytes = 12;
        profile.termsAcceptedVersion = "2026-11";
        // applyProfile returns whether the account changed, and only on a change does it remove
        // recent searches, the last work and the source choices. The profile's own fields are
        // stored in every row. termsAcceptedAt stays unset because this profile leaves it unset.
        QCOMPARE(settings->applyProfile(profile), changed);
        QCOMPARE(m_prefs->contains("recent_searches"), !changed);
        QCOMPARE(m_prefs->contains("last_work_id"), !changed);
        QCOMPARE(m_prefs->contains("search_sources"), !changed);
        QCOMPARE(settings->accountId().value_or(QString()), next);
        QCOMPARE(settings->storageUsedBytes(), 12);
        QCOMPARE(settings->termsAcceptedVersion().value_or(QString()), QStringLiteral("2026-11"));
        QVERIFY(!settings->termsAcceptedAt());
    }

    // clearSession ends the session and forgets the account name. It keeps the server URL, the
    // account id and unrelated preferences such as the theme.
    void signOutKeepsServerAndAccountId() {
        auto settings = load();
        QCoro::waitFor(settings->setServer(QUrl("http://127.0.0.1:1"), "acc", "ref"));
        MeProfile profile;
        profile.id = "acc-a";
        settings->applyProfile(profile);
        settings->setAppTheme(AppTheme::dark);
        QVERIFY(settings->isConfigured());
        QCoro::waitFor(settings->clearSession());
        QVERIFY(!settings->isConfigured());
        QVERIFY(settings->serverUrl());
        QCOMPARE(settings->accountId().value_or(QString()), QStringLiteral("acc-a"));
        QVERIFY(!settings->accountName());
        QCOMPARE(settings->appTheme(), AppTheme::dark);
        // Both tokens are deleted from the secure store, not merely ignored.
        QVERIFY(m_secure.values.isEmpty());
    }

    // A session counts as configured only with a server URL that parses and a non-empty access
    // token, which is placed in the secure store under token.
    void isConfigured_data() {
        QTest::addColumn<QVariant>("url");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("configured");
        QTest::newRow("url and token") << QVariant("https://sorvel.example") << "t" << true;
        QTest::newRow("empty token") << QVariant("https://sorvel.example") << "" << false;
        QTest::newRow("no url") << QVariant() << "t" << false;
        // The space in the host and the word in place of a port make this URL fail to parse.
        QTest::newRow("unparsable url") << QVariant("http://exa mple.com:port") << "t" << false;
    }
    void isConfigured() {
        QFETCH(QVariant, url);
        QFETCH(QString, token);
        QFETCH(bool, configured);
        if (url.isValid())
            m_prefs->setValue("server_url", url);
        m_secure.values.insert("token", token);
        QCOMPARE(load()->isConfigured(), configured);
    }

    // --- secure store ------------------------------------------------------------------------

    void secureStoreWorking() {
        // Tokens are kept under token and refresh_token in the secure store, never in the
        // preference file, and a reload reads them back.
        auto settings = load();
        QVERIFY(settings->secureStoreUsable());
        QCoro::waitFor(settings->setServer(QUrl("http://s"), "access-1", "refresh-1"));
        QCOMPARE(m_secure.values.value("token"), QStringLiteral("access-1"));
        QCOMPARE(m_secure.values.value("refresh_token"), QStringLiteral("refresh-1"));
        QVERIFY(!prefsOnDisk().contains("access-1"));
        auto again = load();
        QCOMPARE(again->accessToken().value_or(QString()), QStringLiteral("access-1"));
        QCOMPARE(again->refreshToken().value_or(QString()), QStringLiteral("refresh-1"));
        // An omitted refresh token deletes the stored one.
        QCoro::waitFor(again->setServer(QUrl("http://s"), "access-2"));
        QVERIFY(!m_secure.values.contains("refresh_token"));
    }

    // A failed read during load marks the store unusable for the whole run. The stored token is
    // not seen, a new token lives only in memory, and no write is attempted, so writes stays 0.
    void secureStoreFailsOnFirstRead() {
        m_secure.values.insert("token", "kept-secret");
        m_secure.failReads = true;
        auto settings = load();
        QVERIFY(!settings->secureStoreUsable());
        QVERIFY(!settings->accessToken());
        QVERIFY(!settings->isConfigured());
        QCoro::waitFor(settings->setServer(QUrl("http://s"), "memory-only", "r"));
        QCOMPARE(settings->accessToken().value_or(QString()), QStringLiteral("memory-only"));
        QVERIFY(!prefsOnDisk().contains("memory-only"));
        QCOMPARE(m_secure.writes, 0); // not usable: not even tried again in this run
    }

    // The store looks usable until its first write fails. The tokens then stay in memory for this
    // run only, nothing is written to either store, and a later start finds no session.
    void secureStoreFailsOnFirstWrite() {
        m_secure.failWrites = true;
        auto settings = load();
        QVERIFY(settings->secureStoreUsable());
        QCoro::waitFor(settings->setServer(QUrl("http://s"), "access-x", "refresh-x"));
        QVERIFY(!settings->secureStoreUsable());
        QVERIFY(settings->isConfigured());
        QCOMPARE(settings->accessToken().value_or(QString()), QStringLiteral("access-x"));
        const auto disk = prefsOnDisk();
        QVERIFY(!disk.contains("access-x"));
        QVERIFY(!disk.contains("refresh-x"));
        QVERIFY(m_secure.values.isEmpty());
        // Next start: the secure store works again but holds nothing, so no session.
        m_secure.failWrites = false;
        QVERIFY(!load()->isConfigured());
    }

    // Tokens found in the preference file are moved into the secure store during load and removed
    // from the file, while the session stays configured.
    void tokenLeftInPreferencesIsMigrated() {
        m_prefs->setValue("server_url", "http://s");
        m_prefs->setValue("token", "old-access");
        m_prefs->setValue("refresh_token", "old-refresh");
        auto settings = load();
        QVERIFY(settings->isConfigured());
        QCOMPARE(settings->accessToken().value_or(QString()), QStringLiteral("old-access"));
        QCOMPARE(m_secure.values.value("token"), QStringLiteral("old-access"));
        QCOMPARE(m_secure.values.value("refresh_token"), QStringLiteral("old-refresh"));
        QVERIFY(!m_prefs->contains("token"));
        QVERIFY(!prefsOnDisk().contains("old-refresh"));
    }

    // If that move fails, the store is marked unusable, yet the token read from the file is still
    // used for this run.
    void migrationFailureKeepsTokenForTheRun() {
        m_prefs->setValue("token", "old-access");
        m_secure.failWrites = true;
        auto settings = load();
        QVERIFY(!settings->secureStoreUsable());
        QCOMPARE(settings->accessToken().value_or(QString()), QStringLiteral("old-access"));
    }

    // --- renewal -----------------------------------------------------------------------------

    void concurrentRenewalsShareOneCall() {
        // Two renewals started before either finishes are answered by one server call, because
        // FakeAuthApi's delay keeps the first one pending. Both succeed and the new token pair is
        // stored. After that renewal ends, another one makes a fresh call, raising the count to 2.
        FakeAuth auth;
        auto settings = load();
        settings->setAuthApiFactory(
            [&auth](const QUrl& url) { return std::make_unique<FakeAuthApi>(url, &auth); });
        QCoro::waitFor(settings->setServer(QUrl("http://s"), "old", "refresh"));
        // QCoro tasks run up to their first suspension when created, so both renewals are already
        // pending before either is awaited.
        auto first = settings->tryRefreshSession();
        auto second = settings->tryRefreshSession();
        QVERIFY(QCoro::waitFor(first));
        QVERIFY(QCoro::waitFor(second));
        QCOMPARE(auth.refreshCalls, 1);
        QCOMPARE(settings->accessToken().value_or(QString()), QStringLiteral("new-access"));
        QCOMPARE(m_secure.values.value("refresh_token"), QStringLiteral("new-refresh"));
        // A later 401 starts a new renewal.
        QVERIFY(QCoro::waitFor(settings->tryRefreshSession()));
        QCOMPARE(auth.refreshCalls, 2);
    }

    // The session's account is confirmed by a profile, survives a renewal and a restart, and is
    // forgotten by a new sign-in and by sign-out: only then may a start trust it.
    void sessionAccountConfirmation() {
        // sessionAccountId is empty after setServer until applyProfile confirms it. It then
        // persists through a renewal and a reload. A new setServer clears it while accountId keeps
        // the old value, and clearSession clears it as well.
        FakeAuth auth;
        auto settings = load();
        settings->setAuthApiFactory(
            [&auth](const QUrl& url) { return std::make_unique<FakeAuthApi>(url, &auth); });
        QCoro::waitFor(settings->setServer(QUrl("http://s"), "old", "refresh"));
        QVERIFY(!settings->sessionAccountId());
        MeProfile profile;
        profile.id = "acc-a";
        settings->applyProfile(profile);
        QCOMPARE(settings->sessionAccountId().value_or(QString()), QStringLiteral("acc-a"));
        QVERIFY(QCoro::waitFor(settings->tryRefreshSession()));
        QCOMPARE(settings->sessionAccountId().value_or(QString()), QStringLiteral("acc-a"));
        QCOMPARE(load()->sessionAccountId().value_or(QString()), QStringLiteral("acc-a"));

        QCoro::waitFor(settings->setServer(QUrl("http://s"), "someone", "else"));
        QVERIFY(!settings->sessionAccountId());
        QCOMPARE(settings->accountId().value_or(QString()), QStringLiteral("acc-a"));
        settings->applyProfile(profile);
        QCoro::waitFor(settings->clearSession());
        QVERIFY(!settings->sessionAccountId());
    }

    // Only a 401 refusal clears the session and emits changed once. Being offline or getting any
    // other error makes the renewal return false, but the tokens are kept and nothing is emitted.
    void renewalOutcomes_data() {
        QTest::addColumn<int>("status"); // 0: no response (offline)
        QTest::addColumn<bool>("sessionKept");
        QTest::newRow("refused with 401 clears the session") << 401 << false;
        QTest::newRow("offline keeps the session") << 0 << true;
        QTest::newRow("server error keeps the session") << 500 << true;
    }
    void renewalOutcomes() {
        QFETCH(int, status);
        QFETCH(bool, sessionKept);
        FakeAuth auth;
        // Status 0 throws the offline form, and any other status throws with that code.
        auth.answer = [status]() -> AuthTokens {
            if (status == 0)
                throw ApiException::offline();
            throw ApiException(status, "nope");
        };
        auto settings = load();
        settings->setAuthApiFactory(
            [&auth](const QUrl& url) { return std::make_unique<FakeAuthApi>(url, &auth); });
        QCoro::waitFor(settings->setServer(QUrl("http://s"), "old", "refresh"));
        // The spy is created after setServer, so only signals from the renewal are counted.
        QSignalSpy spy(settings.get(), &AppSettings::changed);
        QVERIFY(!QCoro::waitFor(settings->tryRefreshSession()));
        QCOMPARE(settings->isConfigured(), sessionKept);
        QCOMPARE(spy.count(), sessionKept ? 0 : 1);
    }

    // Without a refresh token, a renewal returns false and never contacts the server.
    void renewalWithoutRefreshTokenIsFalse() {
        FakeAuth auth;
        auto settings = load();
        settings->setAuthApiFactory(
            [&auth](const QUrl& url) { return std::make_unique<FakeAuthApi>(url, &auth); });
        // This two-argument form stores no refresh token.
        QCoro::waitFor(settings->setServer(QUrl("http://s"), "old"));
        QVERIFY(!QCoro::waitFor(settings->tryRefreshSession()));
        QCOMPARE(auth.refreshCalls, 0);
    }
};

// Supplies a QCoreApplication, whose event loop drives the QCoro waits and the fake server's
// timer.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
