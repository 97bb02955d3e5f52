// The Profile section, the legal index and the server form against the real sorvel-server
// (seeded accounts; a tap in between where the test counts requests).
#include "account/legal_doc_row.h"
#include "account/legal_index_screen.h"
#include "data/api_exception.h"
#include "l10n/app_localizations.h"
#include "l10n/error_messages.h"
#include "profile/profile_avatar.h"
#include "profile/profile_screen.h"
#include "profile/setup_screen.h"
#include "profile/theme_toggle.h"
#include "support/library_tap.h"
#include "support/seeded_server.h"
#include "theme/theme.h"
#include "ui/profile/profile_rig.h"
#include "widgets/button.h"
#include "widgets/label.h"
#include "widgets/list_tile.h"
#include "widgets/overlay.h"
#include "widgets/painted_button.h"
#include "widgets/text_field.h"

#include <QLineEdit>
#include <QTest>

#include <ctime>

namespace {

// The pool the seeded accounts are created in and taken from. initTestCase seeds twelve accounts
// in it, all named kProfileName; the tests below take seven of them.
const QString kProfilePool = QStringLiteral("profile");
const QString kProfileName = QStringLiteral("Ana Lima");
constexpr qint64 kProfileGiB = 1073741824;

// When no label has this object name, it returns a "<missing …>" marker instead of crashing, so
// the QCOMPARE fails and names the label that was not found.
QString labelText(QWidget* root, const QString& name) {
    auto* label = root->findChild<QLabel*>(name);
    return label ? label->text() : QStringLiteral("<missing %1>").arg(name);
}

// QVERIFY returns only from this helper, so after a null widget is recorded as a failure the
// calling test still goes on. The click lands at the centre of the widget's own rectangle.
void click(QWidget* widget) {
    QVERIFY(widget);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

} // namespace

class TestProfileScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<SeededServer> m_server;

    // Signs the rig's settings in as a fresh seeded account, through `via` when given.
    QString signIn(ProfileRig& rig, const QUrl& via = {}) {
        // Takes a fresh pool account and signs it in against the server itself for tokens. The
        // settings then point at `via` when given, so a LibraryTap in between sees and counts each
        // request while the token still comes from the real server.
        const QString email = m_server->take(kProfilePool).email;
        const AuthTokens tokens = m_server->signIn(email);
        // await holds until setServer has finished, so a screen built next already finds the
        // session.
        await(
            rig.settings->setServer(via.isEmpty() ? m_server->baseUrl() : via, tokens.accessToken));
        return email;
    }

    // Any ApiException from signing in reads as "gone", so after deletion this becomes false. A
    // server error would read the same way.
    bool accountExists(const QString& email) {
        try {
            (void)m_server->signIn(email);
            return true;
        } catch (const ApiException&) {
            return false;
        }
    }

private Q_SLOTS:
    // Setting TZ to UTC and calling tzset makes the stored times in legalIndex format the same on
    // every machine.
    void initTestCase() {
        qputenv("TZ", "UTC");
        tzset();
        loadSorvelFonts();
        ServerSeed seed;
        seed.pool(kProfilePool, 12,
                  [](ServerSeed::Account& account) { account.name = kProfileName; });
        // Storage is capped at 2 GiB and translation at 100000 characters. loadsTheProfile reads
        // these back as "2.0 GB" and "100k".
        m_server = std::make_unique<SeededServer>(
            std::move(seed), QJsonObject{{QStringLiteral("conversion_workers"), 0},
                                         {QStringLiteral("storage_quota_bytes"), 2 * kProfileGiB},
                                         {QStringLiteral("translation_quota_chars"), 100000}});
        // On failure the message is the server's own log.
        QVERIFY2(m_server->start(), qPrintable(m_server->log()));
    }
    void cleanupTestCase() { m_server.reset(); }
    // The avatar cache outlives screens, so it is cleared before each test. Without this,
    // loadsTheProfile's count of avatar requests would depend on earlier tests.
    void init() { ProfileAvatar::clearCache(); }

    void formatters_data() {
        QTest::addColumn<bool>("bytes");
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("language");
        // 1048575 is one byte short of 2^20, so it stays in raw bytes.
        QTest::newRow("bytes below a megabyte") << true << qint64(1048575) << "1048575 B"
                                                << "en";
        QTest::newRow("one megabyte") << true << qint64(1048576) << "1 MB"
                                      << "en";
        // 1073741823 / 1048576 is 1023.999…, which rounds to a whole "1024 MB" because it is still
        // below a gigabyte.
        QTest::newRow("just below a gigabyte") << true << qint64(1073741823) << "1024 MB"
                                               << "en";
        QTest::newRow("one gigabyte") << true << kProfileGiB << "1.0 GB"
                                      << "en";
        QTest::newRow("one and a half gigabytes") << true << kProfileGiB * 3 / 2 << "1.5 GB"
                                                  << "en";
        QTest::newRow("characters below a thousand") << false << qint64(999) << "999"
                                                     << "en";
        QTest::newRow("a thousand characters") << false << qint64(1000) << "1k"
                                               << "en";
        // 1500 / 1000 is 1.5, and the half rounds up to "2k".
        QTest::newRow("half rounds away from zero") << false << qint64(1500) << "2k"
                                                    << "en";
        // 999999 is still below a million, so it stays in k: 999.999 rounds to "1000k".
        QTest::newRow("just below a million") << false << qint64(999999) << "1000k"
                                              << "en";
        QTest::newRow("a million characters") << false << qint64(1000000) << "1.0M"
                                              << "en";
        // 1250000 is 1.25 million, shown with one decimal as "1.3M": the half rounds up.
        QTest::newRow("tenths round halves up") << false << qint64(1250000) << "1.3M"
                                                << "en";
        // Portuguese writes its decimal comma.
        QTest::newRow("gigabytes in Portuguese") << true << 2 * kProfileGiB << "2,0 GB"
                                                 << "pt";
        QTest::newRow("millions in Portuguese") << false << qint64(1250000) << "1,3M"
                                                << "pt";
        // Raw byte counts carry no decimal separator, so they read the same in Portuguese.
        QTest::newRow("bytes in Portuguese") << true << qint64(1048575) << "1048575 B"
                                             << "pt";
    }
    void formatters() {
        QFETCH(bool, bytes);
        QFETCH(qint64, value);
        QFETCH(QString, expected);
        QFETCH(QString, language);
        // Any language other than "pt" uses English.
        const AppLocalizations& l10n = language == QLatin1String("pt")
                                           ? AppLocalizations::portuguese()
                                           : AppLocalizations::english();
        // The bytes column picks fmtStorage (byte units) or fmtChars (character counts) for the
        // same value.
        QCOMPARE(bytes ? fmtStorage(value, l10n) : fmtChars(value, l10n), expected);
    }

    // Without a session the stored copy is shown and nothing is asked of the server; the bars
    // follow used / quota within 0 and 1.
    void storedValuesAndBars_data() {
        QTest::addColumn<qint64>("used");
        QTest::addColumn<qint64>("quota");
        QTest::addColumn<double>("fraction");
        // The fraction is used / quota clamped to 0…1: 250 / 1000 gives 0.25, and 1500 / 1000
        // gives 1.5, clamped to 1.
        QTest::newRow("nothing used") << qint64(0) << qint64(1000) << 0.0;
        QTest::newRow("partly used") << qint64(250) << qint64(1000) << 0.25;
        QTest::newRow("quota reached") << qint64(1000) << qint64(1000) << 1.0;
        QTest::newRow("over quota fills the bar") << qint64(1500) << qint64(1000) << 1.0;
        // A quota of 0 hides the plan card, so the bars and values are not checked in this row.
        QTest::newRow("no quota, no plan card") << qint64(10) << qint64(0) << 0.0;
    }
    void storedValuesAndBars() {
        QFETCH(qint64, used);
        QFETCH(qint64, quota);
        QFETCH(double, fraction);
        ProfileRig rig;
        LibraryTap tap;
        // Only the tap's URL is set, with no token, so there is no session. Any request the screen
        // still sends would show up in the tap.
        await(rig.settings->setServerUrl(tap.baseUrl()));
        MeProfile stored;
        stored.id = QStringLiteral("stored");
        stored.name = QStringLiteral("Bea Costa");
        stored.email = QStringLiteral("bea@example.org");
        stored.storageUsedBytes = used;
        stored.storageQuotaBytes = quota;
        stored.translationUsedChars = used;
        stored.translationQuotaChars = quota;
        // applyProfile writes the copy the screen shows when it has no session to ask with.
        rig.settings->applyProfile(stored);
        auto* screen = rig.show(new ProfileScreen(rig.context()));
        QTRY_VERIFY(!screen->isLoading());
        QCOMPARE(labelText(screen, "account-name"), QStringLiteral("Bea Costa"));
        QCOMPARE(labelText(screen, "account-email"), QStringLiteral("bea@example.org"));
        QWidget* plan = screen->findChild<QWidget*>(QStringLiteral("plan-card"));
        QCOMPARE(plan->isVisible(), quota > 0);
        if (quota > 0) {
            QCOMPARE(screen->findChild<QWidget*>("storage-bar")->property("fraction").toDouble(),
                     fraction);
            QCOMPARE(
                screen->findChild<QWidget*>("translation-bar")->property("fraction").toDouble(),
                fraction);
            // Both numbers are below a megabyte, so they print as raw bytes: 250 and 1000 give
            // "250 B of 1000 B".
            QCOMPARE(labelText(screen, "storage-value"),
                     QStringLiteral("%1 B of %2 B").arg(used).arg(quota));
            QCOMPARE(labelText(screen, "translation-value"),
                     QStringLiteral("%1 of %2 characters")
                         .arg(fmtChars(used, AppLocalizations::english()),
                              fmtChars(quota, AppLocalizations::english())));
        }
        // Without a session the avatar finishes loading at once and falls back to the stored
        // name's initials.
        QVERIFY(screen->avatar()->isLoadEnded());
        QCOMPARE(screen->avatar()->initials(), QStringLiteral("BC"));
        // The wait gives a late request time to arrive before the count is checked.
        QTest::qWait(50);
        QCOMPARE(tap.requests().size(), size_t(0));
    }

    // With a session: "Loading…" until the profile arrives, then the server's values, stored
    // in the settings; the avatar is asked for once per account.
    void loadsTheProfile() {
        ProfileRig rig;
        // The tap forwards to the real server and counts requests by method and path.
        LibraryTap tap(m_server->baseUrl());
        const QString email = signIn(rig, tap.baseUrl());
        auto* screen = rig.show(new ProfileScreen(rig.context()));
        // Checked right after showing, before the event loop has delivered the profile, so the
        // name is still the placeholder and the avatar is busy.
        QCOMPARE(labelText(screen, "account-name"), QStringLiteral("Loading…"));
        QVERIFY(screen->avatar()->isBusy());
        QTRY_VERIFY(!screen->isLoading());
        QCOMPARE(labelText(screen, "account-name"), kProfileName);
        QCOMPARE(labelText(screen, "account-email"), email);
        // The used storage depends on the account's files, so only the quota part is compared: 2
        // GiB shows as "2.0 GB".
        QVERIFY(labelText(screen, "storage-value").endsWith(QStringLiteral(" of 2.0 GB")));
        // Nothing has been translated yet, and the 100000-character quota shows as "100k".
        QCOMPARE(labelText(screen, "translation-value"), QStringLiteral("0 of 100k characters"));
        // The settings keep the fetched profile, which is what storedValuesAndBars shows without a
        // session.
        QCOMPARE(rig.settings->accountName(), kProfileName);
        QCOMPARE(rig.settings->storageQuotaBytes(), 2 * kProfileGiB);
        QTRY_VERIFY(screen->avatar()->isLoadEnded());
        QVERIFY(!screen->avatar()->isBusy());
        QCOMPARE(screen->avatar()->initials(), QStringLiteral("AL"));
        // The first screen must have asked for the avatar at least once.
        const int asked = tap.count("GET", "/me/avatar");
        QVERIFY(asked >= 1);
        // A second screen on the same context, never shown, must find the avatar in the cache, so
        // the count stays the same. It has no parent and is deleted here.
        auto* again = new ProfileScreen(rig.context());
        QTRY_VERIFY(!again->isLoading());
        QVERIFY(again->avatar()->isLoadEnded());
        QCOMPARE(tap.count("GET", "/me/avatar"), asked);
        delete again;
    }

    void editsTheName() {
        ProfileRig rig;
        const QString email = signIn(rig);
        auto* screen = rig.show(new ProfileScreen(rig.context()));
        QTRY_VERIFY(!screen->isLoading());
        // Opens the text prompt, which starts with the current name.
        click(screen->findChild<QWidget*>(QStringLiteral("edit-profile")));
        auto* field = rig.find<TextField>(QStringLiteral("text-prompt-field"));
        QVERIFY(field);
        QCOMPARE(field->text(), kProfileName);
        // The leading and trailing spaces must be trimmed before saving.
        field->setText(QStringLiteral("  Ana Souza "));
        click(rig.find(QStringLiteral("text-prompt-save")));
        QTRY_COMPARE(labelText(screen, "account-name"), QStringLiteral("Ana Souza"));
        QCOMPARE(rig.settings->accountName(), QStringLiteral("Ana Souza"));
        // A new sign-in reads the name from the server itself, independent of what the screen
        // shows.
        const AuthTokens tokens = m_server->signIn(email);
        QCOMPARE(await(AuthApi(m_server->baseUrl()).me(tokens.accessToken)).name,
                 QStringLiteral("Ana Souza"));
    }

    // "system" selects neither half; a tap stores light or dark for good.
    void themeToggle() {
        ProfileRig rig;
        auto* screen = rig.show(new ProfileScreen(rig.context()));
        auto* toggle = screen->findChild<ThemeToggle*>();
        // No session is needed. The setting starts as "system", so neither half is checked.
        QCOMPARE(rig.settings->appTheme(), AppTheme::system);
        QVERIFY(!toggle->half(AppTheme::light)->isChecked());
        QVERIFY(!toggle->half(AppTheme::dark)->isChecked());
        click(toggle->half(AppTheme::dark));
        QCOMPARE(rig.settings->appTheme(), AppTheme::dark);
        QVERIFY(toggle->half(AppTheme::dark)->isChecked());
        QVERIFY(!toggle->half(AppTheme::light)->isChecked());
        click(toggle->half(AppTheme::light));
        QCOMPARE(rig.settings->appTheme(), AppTheme::light);
    }

    // The language sheet: the stored choice does nothing; another one switches the interface
    // and tells the server; "System" removes the preference.
    void appLanguage() {
        ProfileRig rig;
        LibraryTap tap(m_server->baseUrl());
        signIn(rig, tap.baseUrl());
        // The locale is set before the screen is built, so choosing "en" afterwards is not a
        // change.
        rig.settings->setAppLocale(QStringLiteral("en"));
        auto* screen = rig.show(new ProfileScreen(rig.context()));
        QTRY_VERIFY(!screen->isLoading());
        auto* row = screen->findChild<ListTile*>(QStringLiteral("row-app-language"));
        auto* format = screen->findChild<ListTile*>(QStringLiteral("row-reference-format"));
        // Opens the language sheet, picks the option and waits 50 ms, so a PATCH that should not
        // happen would have time to arrive.
        const auto choose = [&](const QString& option) {
            click(row);
            click(rig.find(option));
            QTest::qWait(50);
        };
        choose(QStringLiteral("language-en"));
        // Picking the language already stored sends no PATCH.
        QCOMPARE(tap.count("PATCH", "/me"), 0);
        choose(QStringLiteral("language-pt"));
        QCOMPARE(rig.settings->appLocale(), QStringLiteral("pt"));
        // The title and the reference-format row change at once, without rebuilding the screen.
        QCOMPARE(labelText(screen, "profile-title"), QStringLiteral("Perfil"));
        QCOMPARE(format->property("text").toString(), QStringLiteral("Formato de referência"));
        // The server is told asynchronously, so the count is awaited.
        QTRY_COMPARE(tap.count("PATCH", "/me"), 1);
        choose(QStringLiteral("language-system"));
        // "System" removes the stored locale, leaving an empty optional, yet it still sends a
        // PATCH.
        QVERIFY(!rig.settings->appLocale());
        QTRY_COMPARE(tap.count("PATCH", "/me"), 2);
        // The language the screen showed when "System" was chosen.
        QVERIFY(tap.requests(2).back().body.find("\"pt\"") != std::string::npos);
        QCOMPARE(labelText(screen, "profile-title"), QStringLiteral("Profile"));
    }

    // The reference format follows the language only while the user never chose one; a choice
    // stays when the language changes, and new projects start with it.
    void referenceFormatKeepsTheUsersChoice() {
        ProfileRig rig;
        rig.settings->setAppLocale(QStringLiteral("en"));
        auto* screen = rig.show(new ProfileScreen(rig.context()));
        auto* format = screen->findChild<ListTile*>(QStringLiteral("row-reference-format"));
        // With no choice of its own, the format follows the language: "en" shows APA and "pt"
        // shows ABNT.
        QCOMPARE(format->trailingText(), QStringLiteral("APA"));
        rig.settings->setAppLocale(QStringLiteral("pt"));
        QTRY_COMPARE(format->trailingText(), QStringLiteral("ABNT"));
        rig.settings->setAppLocale(QStringLiteral("en"));
        QTRY_COMPARE(format->trailingText(), QStringLiteral("APA"));
        QVERIFY(format->isEnabled());
        click(format);
        click(rig.find(QStringLiteral("format-ieee")));
        // The choice is stored as an optional, and only set once the user picks a format.
        QTRY_VERIFY(rig.settings->referenceFormat() == std::optional(CitationStyle::ieee));
        QTRY_COMPARE(format->trailingText(), QStringLiteral("IEEE"));
        rig.settings->setAppLocale(QStringLiteral("pt"));
        // A fixed wait rather than QTRY, because the expectation is that the text does not change.
        QTest::qWait(20);
        QCOMPARE(format->trailingText(), QStringLiteral("IEEE"));
        // Once a format is chosen, the default for new projects in "pt" is that choice rather than
        // the language's.
        QVERIFY(rig.settings->defaultCitationStyle(QStringLiteral("pt")) == CitationStyle::ieee);
    }

    void signsOut() {
        ProfileRig rig;
        signIn(rig);
        auto* screen = rig.show(new ProfileScreen(rig.context()));
        auto* row = screen->findChild<ListTile*>(QStringLiteral("row-sign-out"));
        click(row);
        // Answering no must not sign out, which the 50 ms wait gives time to show.
        click(rig.find(QStringLiteral("confirm-no")));
        QTest::qWait(50);
        QCOMPARE(rig.signOuts, 0);
        click(row);
        click(rig.find(QStringLiteral("confirm-yes")));
        // Answering yes signs out once, clears the stored token and removes the "working" overlay.
        QTRY_COMPARE(rig.signOuts, 1);
        QTRY_VERIFY(!rig.settings->accessToken());
        QTRY_VERIFY(!rig.window->findChild<ModalOverlay*>(QStringLiteral("working")));
    }

    // Cancelling asks nothing of the server; a wrong password leaves the account; the right one
    // deletes it and hands over to the clean-up.
    void deletesTheAccount() {
        ProfileRig rig;
        const QString email = signIn(rig);
        // Shown 1200 px wide, the width wideAndNarrow uses for the wide layout.
        auto* screen = rig.show(new ProfileScreen(rig.context()), 1200);
        QTRY_VERIFY(!screen->isLoading());
        auto* row = screen->findChild<ListTile*>(QStringLiteral("row-delete-account"));
        // Each answer opens the row, confirms, types into the obscured password field and presses
        // continue.
        const auto answer = [&](const QString& password) {
            click(row);
            click(rig.find(QStringLiteral("confirm-yes")));
            auto* field = rig.find<TextField>(QStringLiteral("password"));
            QVERIFY(field);
            QVERIFY(field->isObscured());
            field->setText(password);
            click(rig.find(QStringLiteral("password-continue")));
        };
        // An empty password shows no message.
        answer(QString());
        QTest::qWait(100);
        QVERIFY(rig.snackMessage().isEmpty());
        answer(QStringLiteral("wrong password"));
        // A wrong password shows the server's rejection as a snack message. The overlay goes, the
        // account stays, no deletion is reported and the token is kept.
        QTRY_COMPARE(rig.snackMessage(), QStringLiteral("Incorrect password."));
        QTRY_VERIFY(!rig.window->findChild<ModalOverlay*>(QStringLiteral("working")));
        QVERIFY(accountExists(email));
        QCOMPARE(rig.deletions, 0);
        QVERIFY(rig.settings->accessToken());
        // The seed password deletes the account on the server, reports one deletion and clears the
        // token.
        answer(kSeedPassword);
        QTRY_COMPARE(rig.deletions, 1);
        QVERIFY(!rig.settings->accessToken());
        QVERIFY(!accountExists(email));
    }

    void legalIndex_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<qint64>("at");
        QTest::addColumn<QString>("shownVersion");
        QTest::addColumn<QString>("acceptedOn");
        // A fixed UTC time, formatted in UTC because initTestCase set TZ.
        const qint64 march5 =
            QDateTime(QDate(2026, 3, 5), QTime(14, 7), Qt::UTC).toMSecsSinceEpoch();
        QTest::newRow("month before day in English") << "2026-12" << march5 << "2026-12"
                                                     << "Accepted on 3/5/26 2:07 PM";
        // A stored time of 0 is still shown. It formats to midnight only because of the UTC time
        // zone.
        QTest::newRow("the epoch") << "2026-11" << qint64(0) << "2026-11"
                                   << "Accepted on 1/1/70 12:00 AM";
        // A time of -1 means the key is never written, so no "accepted on" line appears.
        QTest::newRow("version without time") << "2026-11" << qint64(-1) << "2026-11"
                                              << "";
        // Without a stored version the screen reports nothing accepted and hides the time, even
        // though one is stored.
        QTest::newRow("time without version") << "" << march5 << "Not accepted yet"
                                              << "";
    }
    void legalIndex() {
        QFETCH(QString, version);
        QFETCH(qint64, at);
        QFETCH(QString, shownVersion);
        QFETCH(QString, acceptedOn);
        ProfileRig rig;
        // An empty version and a negative time mean the key is left unset, not stored as an empty
        // value.
        if (!version.isEmpty())
            rig.prefs.setValue(QStringLiteral("terms_accepted_version"), version);
        if (at >= 0)
            rig.prefs.setValue(QStringLiteral("terms_accepted_at"), at);
        auto* screen = rig.show(new LegalIndexScreen(rig.context()));
        QCOMPARE(labelText(screen, "accepted-version"), shownVersion);
        auto* on = screen->findChild<QLabel*>(QStringLiteral("accepted-on"));
        // The "accepted on" label is visible exactly when a text is expected.
        QCOMPARE(on->isVisible(), !acceptedOn.isEmpty());
        if (!acceptedOn.isEmpty())
            QCOMPARE(on->text(), acceptedOn);
        // The documents name the default version, whatever was accepted.
        QCOMPARE(screen->documentRow(LegalDocKind::terms)->detail(),
                 QStringLiteral("Version 2026-11"));
        QCOMPARE(screen->documentRow(LegalDocKind::privacy)->detail(),
                 QStringLiteral("Version 2026-11"));
    }

    void legalIndexOpensDocuments() {
        ProfileRig rig;
        auto* screen = rig.show(new LegalIndexScreen(rig.context()));
        click(screen->documentRow(LegalDocKind::privacy));
        // The rig records each URL the screen asks to open. The privacy row opens a path ending in
        // "/privacidade".
        QCOMPARE(rig.opened.size(), 1);
        QVERIFY(rig.opened.back().path().endsWith(QStringLiteral("/privacidade")));
        QVERIFY(rig.snackMessage().isEmpty());
        // From here the rig's browser reports that it could not open.
        rig.browserOpens = false;
        click(screen->contactRow());
        QCOMPARE(rig.opened.back().scheme(), QStringLiteral("mailto"));
        QVERIFY(rig.snackMessage().isEmpty()); // a mail program that fails is not reported
        click(screen->documentRow(LegalDocKind::terms));
        QVERIFY(rig.opened.back().path().endsWith(QStringLiteral("/termos")));
        // For the terms row the same failure does show a message, unlike the mail program above.
        QCOMPARE(rig.snackMessage(), QStringLiteral("Could not open the browser."));
    }

    // The server form stores nothing unless the server answered the probe (a 401 counts when
    // only the address is being changed).
    void serverForm_data() {
        QTest::addColumn<bool>("configured");
        QTest::addColumn<QString>("address"); // "real": the seeded server; "closed": no one there
        QTest::addColumn<QString>("token");   // "good": a session of the real server
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("stored"); // "", "address", "address and token"
        // A bare host name is rejected before any request is sent.
        QTest::newRow("bare host name") << false << "example.org"
                                        << ""
                                        << "Enter the server address"
                                        << "";
        // Configured earlier, but the token field was emptied, so the form asks for a token.
        QTest::newRow("session kept, token emptied") << true << "real"
                                                     << ""
                                                     << "Enter the token"
                                                     << "";
        // Nothing listens at the "closed" address, so the probe cannot connect.
        QTest::newRow("refused connection") << true << "closed"
                                            << "good"
                                            << "no connection"
                                            << "";
        QTest::newRow("rejected token") << true << "real"
                                        << "not a token"
                                        << "Invalid token"
                                        << "";
        // A good address and token store both and call the completion once.
        QTest::newRow("good address and token") << true << "real"
                                                << "good"
                                                << ""
                                                << "address and token";
        // With no token the server answers the probe with 401. That still counts as reachable, so
        // only the address is stored.
        QTest::newRow("address only, server answers 401") << false << "real"
                                                          << ""
                                                          << ""
                                                          << "address";
    }
    void serverForm() {
        QFETCH(bool, configured);
        QFETCH(QString, address);
        QFETCH(QString, token);
        QFETCH(QString, error);
        QFETCH(QString, stored);
        ProfileRig rig;
        const QUrl before(QStringLiteral("http://127.0.0.1:9/before"));
        // Configured rows start with a session, which the form must keep unless the probe
        // succeeds.
        if (configured)
            await(rig.settings->setServer(before, QStringLiteral("old token")));
        // Maps the address column to a URL: the seeded server, an address where nothing listens,
        // or the text as given.
        const QUrl url = address == QLatin1String("real")     ? m_server->baseUrl()
                         : address == QLatin1String("closed") ? QUrl("http://127.0.0.1:9")
                                                              : QUrl(address);
        // "good" takes a fresh pool account and signs it in for a real access token. Any other
        // value is typed as it stands.
        const QString entered =
            token == QLatin1String("good")
                ? m_server->signIn(m_server->take(kProfilePool).email).accessToken
                : token;
        // Counts calls to the form's completion callback.
        int done = 0;
        auto* form =
            rig.show(new SetupForm(rig.settings.get(), rig.locale.get(), [&done] { ++done; }));
        QCOMPARE(form->tokenField()->text(), configured ? QStringLiteral("old token") : QString());
        // The bare host row types its text as written, not as a QUrl would print it.
        form->addressField()->setText(address == QLatin1String("example.org") ? address
                                                                              : url.toString());
        form->tokenField()->setText(entered);
        click(form->connectButton());
        // Waits up to 10 seconds for the probe to end, then 20 ms for the error text to show.
        QTRY_VERIFY_WITH_TIMEOUT(!form->isBusy(), 10000);
        QTest::qWait(20);
        // "no connection" is compared with the localized message for an ApiException without a
        // status, so the check follows whatever that text is.
        const QString expectedError =
            error == QLatin1String("no connection")
                ? apiErrorMessage(rig.locale->l10n(), ApiException(std::nullopt, {}))
                : error;
        QCOMPARE(form->errorText(), expectedError);
        // The completion runs once when something is stored, and not at all otherwise.
        QCOMPARE(done, stored.isEmpty() ? 0 : 1);
        if (stored.isEmpty()) {
            // Nothing stored: the settings keep the earlier URL and token, or stay empty when
            // there were none.
            QCOMPARE(rig.settings->serverUrl(),
                     configured ? std::optional<QUrl>(before) : std::optional<QUrl>());
            QCOMPARE(rig.settings->accessToken(),
                     configured ? std::optional<QString>(QStringLiteral("old token"))
                                : std::optional<QString>());
        } else {
            QCOMPARE(rig.settings->serverUrl(), std::optional<QUrl>(url));
            // value_or turns "no token" into an empty string, which the address-only row expects.
            QCOMPARE(rig.settings->accessToken().value_or(QString()),
                     stored == QLatin1String("address") ? QString() : entered);
        }
    }

    // Wide: two columns, the version in a card, the server form in a dialog; narrow: one
    // column, the version as a line, the server form on a page of its own.
    void wideAndNarrow_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wide");
        QTest::newRow("wide window") << 1200 << true;
        QTest::newRow("narrow window") << 700 << false;
    }
    void wideAndNarrow() {
        QFETCH(int, width);
        QFETCH(bool, wide);
        ProfileRig rig;
        auto* screen = rig.show(new ProfileScreen(rig.context()), width);
        QCOMPARE(screen->isWide(), wide);
        // `plan` holds the account card, whose position the account group is compared against.
        QWidget* plan = screen->findChild<QWidget*>(QStringLiteral("account-card"));
        QWidget* group = screen->findChild<QWidget*>(QStringLiteral("account-group"));
        const QPoint planAt = plan->mapTo(screen, QPoint());
        const QPoint groupAt = group->mapTo(screen, QPoint());
        // Wide: the group sits to the right of the card. Narrow: it sits below it, one column.
        QCOMPARE(groupAt.x() > planAt.x(), wide);
        if (!wide)
            QVERIFY(groupAt.y() > planAt.y());
        QCOMPARE(screen->findChild<QWidget*>("version-card-text")->isVisible(), wide);
        QCOMPARE(screen->findChild<QWidget*>("version-text")->isVisible(), !wide);
        QVERIFY(labelText(screen, "version-text").startsWith(QStringLiteral("Sorvel ")));
        // The server button opens a dialog marked "development-only" when wide, and pushes a
        // "setup" page when narrow.
        click(screen->findChild<QWidget*>(QStringLiteral("server-button")));
        if (wide) {
            QVERIFY(rig.find(QStringLiteral("server-dialog")));
            QVERIFY(rig.find(QStringLiteral("development-only")));
        } else {
            QCOMPARE(rig.stack->currentWidget()->objectName(), QStringLiteral("setup"));
            // The page's back button returns the stack to the profile screen.
            click(rig.stack->currentWidget()->findChild<QWidget*>(QStringLiteral("page-back")));
            QTRY_COMPARE(rig.stack->currentWidget(), screen);
        }
    }
};

QTEST_MAIN(TestProfileScreen)
#include "tst_profile_screen.moc"
