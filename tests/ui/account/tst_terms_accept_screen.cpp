/*
 * Tests TermsAcceptScreen, which is built from a MeProfile and asks the user to accept the current
 * terms version. The profile's two versions decide what it shows: no accepted version means a
 * first acceptance with identity boxes, while an older one means a changes box. Accepting posts
 * the version to /me/terms with the stored session's bearer token. A readable answer is stored in
 * settings and handed on through the accepted signal; a failure shows an error and allows another
 * try. The tests also cover document links, the sign-out signal and how legalDocUrl builds
 * document addresses.
 */
#include "account/legal_doc_row.h"
#include "account/terms_accept_screen.h"
#include "account_test_env.h"
#include "widgets/selection_controls.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <thread>

using namespace std::chrono_literals;

namespace {

// Builds a profile needing acceptance: current becomes termsVersion and accepted becomes
// termsAcceptedVersion; nullopt for accepted yields a first acceptance.
MeProfile termsProfile(std::optional<QString> current, std::optional<QString> accepted) {
    MeProfile profile;
    profile.id = QStringLiteral("u1");
    profile.name = QStringLiteral("Ana Souza");
    profile.email = QStringLiteral("ana@example.org");
    profile.termsVersion = std::move(current);
    profile.termsAcceptedVersion = std::move(accepted);
    profile.termsRequired = true;
    return profile;
}

// Builds the server's answer with both version fields set to the given version and terms_required
// false; the version is inserted as-is, so it must need no JSON escaping.
std::string acceptedProfileJson(const std::string& version) {
    return "{\"id\":\"u1\",\"email\":\"ana@example.org\",\"name\":\"Ana Souza\","
           "\"terms_version\":\"" +
           version + "\",\"terms_accepted_version\":\"" + version +
           "\",\"terms_accepted_at\":1767225600000,\"terms_required\":false}";
}

} // namespace

class TestTermsAcceptScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A first acceptance shows who is accepting; a new version shows what changed, in
    // Portuguese in both languages.
    void contents_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("first");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("signOut");
        QTest::newRow("first acceptance") << "en" << true << "Almost there"
                                          << "Cancel and sign out";
        // A profile with an older accepted version counts as a new version, with a different title
        // and a shorter sign-out label.
        QTest::newRow("new version") << "en" << false << "We updated our terms"
                                     << "Sign out";
        QTest::newRow("new version in Portuguese") << "pt" << false << "Atualizamos nossos termos"
                                                   << "Sair";
    }
    void contents() {
        QFETCH(QString, language);
        QFETCH(bool, first);
        QFETCH(QString, title);
        QFETCH(QString, signOut);
        AccountTestEnv env(language);
        const auto profile = termsProfile(QStringLiteral("2027-02"),
                                          first ? std::nullopt : std::optional(QString("2026-11")));
        auto* screen =
            env.show(new TermsAcceptScreen(env.settings.get(), env.language.get(), profile));
        QCOMPARE(screen->isFirstAcceptance(), first);
        QCOMPARE(screen->title()->text(), title);
        QCOMPARE(screen->signOutButton()->text(), signOut);
        // Exactly one of the identity boxes and the changes box exists, depending on the
        // acceptance kind.
        QCOMPARE(screen->identityBoxes() != nullptr, first);
        QCOMPARE(screen->changesBox() != nullptr, !first);
        if (first) {
            // All QLabel children of the identity boxes are collected, so the name and email may
            // sit in any of them.
            const auto texts = screen->identityBoxes()->findChildren<QLabel*>();
            QStringList shown;
            for (auto* label : texts)
                shown << label->text();
            QVERIFY(shown.contains("Ana Souza"));
            QVERIFY(shown.contains("ana@example.org"));
        } else {
            QStringList shown;
            for (auto* label : screen->changesBox()->findChildren<QLabel*>())
                shown << label->text();
            QVERIFY(shown.contains(QString::fromUtf8("•  Limites da beta: 100 MB por PDF, 2 GB "
                                                     "por conta e um teto mensal de tradução.")));
            QVERIFY(shown.contains(QString::fromUtf8(
                "•  O texto enviado para tradução vai ao DeepL; não traduza conteúdo "
                "confidencial.")));
            QVERIFY(shown.contains(
                QString::fromUtf8("•  Backups cifrados guardam cópias por até 6 meses.")));
            // The explanation text names the current version from the profile.
            QVERIFY(screen->explanation()->text().contains("2027-02"));
        }
        // Both document rows show the profile's current version after a language-dependent word.
        const QString versionWord = language == "pt" ? "Versão" : "Version";
        QCOMPARE(screen->documentRow(LegalDocKind::terms)->detail(), versionWord + " 2027-02");
        QCOMPARE(screen->documentRow(LegalDocKind::privacy)->detail(), versionWord + " 2027-02");
    }

    // The button has an action only while the box is ticked; accepting sends the version shown
    // (the default one when the profile names none), stores the profile and hands it on.
    void acceptSendsTheVersion_data() {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("sent");
        QTest::newRow("profile's version") << "2027-02"
                                           << "2027-02";
        // An empty current column becomes nullopt, so the screen falls back to its default
        // version, which the sent column must equal.
        QTest::newRow("no current version") << ""
                                            << "2026-11";
    }
    void acceptSendsTheVersion() {
        QFETCH(QString, current);
        QFETCH(QString, sent);
        AccountTestEnv env;
        // Stores a session whose access token is "acc"; the request must carry it as "Bearer acc".
        await(env.settings->setServer(env.server->baseUrl(), "acc", "ref"));
        const std::string answer = acceptedProfileJson(sent.toStdString());
        env.server->http().Post("/me/terms",
                                [answer](const httplib::Request&, httplib::Response& res) {
                                    // The 150 ms delay keeps the screen busy long enough to check
                                    // the disabled controls.
                                    std::this_thread::sleep_for(150ms);
                                    accountAnswer(res, 200, answer);
                                });
        const auto profile =
            termsProfile(current.isEmpty() ? std::nullopt : std::optional(current), std::nullopt);
        auto* screen =
            env.show(new TermsAcceptScreen(env.settings.get(), env.language.get(), profile));
        QCOMPARE(screen->version(), sent);
        // The accept button is disabled until the checkbox is ticked.
        QVERIFY(!screen->acceptButton()->isEnabled());
        QSignalSpy accepted(screen, &TermsAcceptScreen::accepted);
        QTest::mouseClick(screen->checkbox(), Qt::LeftButton);
        QVERIFY(screen->acceptButton()->isEnabled());
        QTest::mouseClick(screen->acceptButton(), Qt::LeftButton);
        QVERIFY(screen->isBusy());
        QVERIFY(!screen->checkbox()->isEnabled());
        QVERIFY(!screen->signOutButton()->isEnabled());
        // Waits up to 5000 ms for accepted; its argument is the profile parsed from the server's
        // answer.
        QVERIFY(accepted.wait(5000));
        QCOMPARE(accepted.at(0).at(0).value<MeProfile>().termsAcceptedVersion.value(), sent);
        // Settings store the accepted version and time taken from the answer's terms fields.
        QCOMPARE(env.settings->termsAcceptedVersion().value(), sent);
        QCOMPARE(env.settings->termsAcceptedAt().value(), 1767225600000);
        const auto seen = env.server->requests(1).back();
        QCOMPARE(QString::fromStdString(seen.authorization), QStringLiteral("Bearer acc"));
        const auto body = QJsonDocument::fromJson(QByteArray::fromStdString(seen.body)).object();
        QCOMPARE(body.value("version").toString(), sent);
        QVERIFY(!screen->isBusy());
    }

    void failures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("message");
        // A 500 with a known detail maps to a readable message.
        QTest::newRow("server error") << 500 << "{\"detail\":\"database_unavailable\"}"
                                      << "Database unavailable";
        // A 200 whose body lacks the expected profile fields counts as unreadable and gives the
        // generic failure message.
        QTest::newRow("unreadable answer") << 200 << "{\"id\":1}"
                                           << "Could not record your acceptance. Try again.";
    }
    void failures() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, message);
        AccountTestEnv env;
        await(env.settings->setServer(env.server->baseUrl(), "acc", "ref"));
        const std::string answer = body.toStdString();
        env.server->http().Post("/me/terms",
                                [status, answer](const httplib::Request&, httplib::Response& res) {
                                    accountAnswer(res, status, answer);
                                });
        auto* screen = env.show(new TermsAcceptScreen(env.settings.get(), env.language.get(),
                                                      termsProfile(std::nullopt, std::nullopt)));
        QSignalSpy accepted(screen, &TermsAcceptScreen::accepted);
        QTest::mouseClick(screen->checkbox(), Qt::LeftButton);
        QTest::mouseClick(screen->acceptButton(), Qt::LeftButton);
        QTRY_COMPARE(screen->error(), message);
        QVERIFY(!screen->isBusy());
        QCOMPARE(accepted.count(), 0);
        // A failed acceptance stores nothing, and the accepted signal is never sent.
        QVERIFY(!env.settings->termsAcceptedVersion());
        // It can be tried again.
        QVERIFY(screen->acceptButton()->isEnabled());
    }

    // Without a stored session nothing is sent.
    void withoutSessionNothingHappens() {
        // No setServer call here, so there is no session and the accept click neither sends a
        // request nor turns the screen busy.
        AccountTestEnv env;
        auto* screen = env.show(new TermsAcceptScreen(env.settings.get(), env.language.get(),
                                                      termsProfile(std::nullopt, std::nullopt)));
        QTest::mouseClick(screen->checkbox(), Qt::LeftButton);
        QTest::mouseClick(screen->acceptButton(), Qt::LeftButton);
        QVERIFY(!screen->isBusy());
        QTest::qWait(50);
        QCOMPARE(env.server->count("POST", "/me/terms"), 0);
    }

    void documentsAndSignOut() {
        AccountTestEnv env;
        // An older accepted version makes this a new-version screen.
        auto* screen = env.show(new TermsAcceptScreen(env.settings.get(), env.language.get(),
                                                      termsProfile(std::nullopt, "2026-01")));
        {
            UrlCatcher browser(legalDocUrl(LegalDocKind::terms).scheme());
            // Clicking a document row and activating a sentence link both open the document; the
            // catcher records them in click order.
            QTest::mouseClick(screen->documentRow(LegalDocKind::privacy), Qt::LeftButton);
            Q_EMIT screen->sentence()->linkActivated(QStringLiteral("terms"));
            QCOMPARE(browser.opened, QList<QUrl>({legalDocUrl(LegalDocKind::privacy),
                                                  legalDocUrl(LegalDocKind::terms)}));
        }
        QCOMPARE(screen->error(), QString());
        // Outside the catcher's scope, opening fails and the error text reports it.
        QTest::mouseClick(screen->documentRow(LegalDocKind::terms), Qt::LeftButton);
        QCOMPARE(screen->error(), QStringLiteral("Could not open the browser."));
        QSignalSpy signOut(screen, &TermsAcceptScreen::signOutRequested);
        QTest::mouseClick(screen->signOutButton(), Qt::LeftButton);
        // Sign out only emits signOutRequested, exactly once per click.
        QCOMPARE(signOut.count(), 1);
    }

    void legalDocumentAddresses() {
        // With a bare base URL the document name becomes the whole path; with a base path ending
        // in a slash the name is appended after it.
        QCOMPARE(legalDocUrl(LegalDocKind::terms, QUrl("https://sorvel.example")),
                 QUrl("https://sorvel.example/termos"));
        QCOMPARE(legalDocUrl(LegalDocKind::privacy, QUrl("https://sorvel.example/legal/")),
                 QUrl("https://sorvel.example/legal/privacidade"));
    }
};

// QTEST_MAIN generates main() to run every private slot; the .moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestTermsAcceptScreen)
#include "tst_terms_accept_screen.moc"
