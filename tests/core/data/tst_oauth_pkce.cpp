/*
 * Tests the PKCE helpers and the bookkeeping for a pending sign-in. This covers challenge
 * derivation, random state and verifier generation, storing one pending attempt under the
 * "oauth.pending" settings key, the in-memory guard against completing twice, and parsing of
 * callback and reset links. Each test starts from a cleared settings file and an empty in-memory
 * pending record, so recovery sees only what that test wrote. Recovery accepts a record up to
 * fifteen minutes old, measured against the time it is given, and deletes from settings any record
 * it rejects.
 */
#include "data/oauth_pkce.h"

#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

class TestOAuthPkce : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Recreated for every test on the same file inside m_dir, which lives as long as the test
    // object; the clear() in init() keeps one test's stored record from reaching the next.
    std::unique_ptr<QSettings> m_prefs;

private Q_SLOTS:
    void init() {
        m_prefs = std::make_unique<QSettings>(m_dir.filePath("prefs.ini"), QSettings::IniFormat);
        m_prefs->clear();
        // Without this, a pending attempt held in memory by an earlier test would still be
        // visible; the restart case calls it again for the same reason.
        forgetPendingOAuthInMemory();
    }

    void challengeOfTheStandardExample() {
        // The worked example of RFC 7636, appendix B.
        QCOMPARE(OAuthPkce::challengeFor("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
                 QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    }

    void generatedValues() {
        // The characters a URI leaves unreserved, so state and verifier can go into a query string
        // without escaping.
        const QRegularExpression unreserved(QStringLiteral("^[A-Za-z0-9\\-._~]+$"));
        const auto a = OAuthPkce::generate();
        const auto b = OAuthPkce::generate();
        // Lengths are fixed, not merely bounded, so a change to the generator's byte counts or
        // encoding shows up here.
        QCOMPARE(a.state.size(), 24);
        QCOMPARE(a.verifier.size(), 64);
        // 43 is the unpadded base64url length of a 32-byte SHA-256 digest: 256 bits / 6 bits per
        // character, rounded up to 43.
        QCOMPARE(a.challenge.size(), 43);
        QVERIFY(unreserved.match(a.state).hasMatch());
        QVERIFY(unreserved.match(a.verifier).hasMatch());
        QCOMPARE(a.challenge, OAuthPkce::challengeFor(a.verifier));
        // Two calls must differ, which rules out a constant or a generator reseeded on every call.
        QVERIFY(a.state != b.state && a.verifier != b.verifier);
    }

    void pendingSurvivesRestartFor15Minutes_data() {
        QTest::addColumn<int>("minutesAgo");
        QTest::addColumn<bool>("found");
        QTest::newRow("14 minutes old") << 14 << true;
        // The limit is inclusive: a record exactly 15 minutes old is still recovered, and one at
        // 16 minutes is not.
        QTest::newRow("exactly 15 minutes old") << 15 << true;
        QTest::newRow("16 minutes old") << 16 << false;
    }
    void pendingSurvivesRestartFor15Minutes() {
        QFETCH(int, minutesAgo);
        QFETCH(bool, found);
        const auto now = QDateTime::currentDateTimeUtc();
        // startedAt is pushed into the past by 60 × minutesAgo seconds (15 → −900 s). The same
        // `now` is passed to recovery, so clock movement between the two calls cannot shift the
        // boundary.
        PendingOAuth pending{"orcid", OAuthPkce::generate(), now.addSecs(-60LL * minutesAgo)};
        startPendingOAuth(m_prefs.get(), pending);
        forgetPendingOAuthInMemory(); // a restart
        const auto recovered = recoverPendingOAuth(m_prefs.get(), now);
        QCOMPARE(recovered.has_value(), found);
        // An expired record is removed from settings, not just ignored, so a later launch does not
        // find it again.
        QCOMPARE(m_prefs->contains("oauth.pending"), found);
        if (found) {
            QCOMPARE(recovered->pkce.verifier, pending.pkce.verifier);
            QCOMPARE(recovered->provider, QStringLiteral("orcid"));
            // A successful recovery also puts the attempt back in memory, where the callback
            // handling can find it.
            QVERIFY(pendingOAuthInMemory());
        }
    }

    void storedFormAndBrokenForms_data() {
        QTest::addColumn<QString>("stored");
        // The record is well formed except that startedAt is a string, which is enough for it to
        // count as broken.
        QTest::newRow("startedAt as a string")
            << R"({"provider":"google","state":"s","verifier":"v","challenge":"c","startedAt":"1"})";
        QTest::newRow("not json") << "{oops";
        QTest::newRow("a list") << "[]";
        QTest::newRow("provider missing")
            << R"({"state":"s","verifier":"v","challenge":"c","startedAt":1})";
    }
    void storedFormAndBrokenForms() {
        QFETCH(QString, stored);
        m_prefs->setValue("oauth.pending", stored);
        // Every broken form yields no attempt and is removed, so one bad value cannot block later
        // sign-ins.
        QVERIFY(!recoverPendingOAuth(m_prefs.get()));
        QVERIFY(!m_prefs->contains("oauth.pending"));
    }

    void persistedKeyOrder() {
        // The three strings fill state, verifier and challenge in that order, as the stored JSON
        // below shows; startedAt is stored as milliseconds since the epoch (1234).
        PendingOAuth pending{
            "apple", {"S", "V", "C"}, QDateTime::fromMSecsSinceEpoch(1234, Qt::UTC)};
        startPendingOAuth(m_prefs.get(), pending);
        // Comparing the exact string fixes both the key order and the compact formatting of the
        // stored record.
        QCOMPARE(
            m_prefs->value("oauth.pending").toString(),
            QStringLiteral(
                R"({"provider":"apple","state":"S","verifier":"V","challenge":"C","startedAt":1234})"));
        clearPendingOAuth(m_prefs.get());
        QVERIFY(!m_prefs->contains("oauth.pending"));
        QVERIFY(!recoverPendingOAuth(m_prefs.get()));
    }

    void guard() {
        OAuthCompletionGuard guard;
        // A second start with a state that is already running is refused until finish() releases
        // it; a different state is independent.
        QVERIFY(guard.tryStart("s"));
        QVERIFY(!guard.tryStart("s"));
        QVERIFY(guard.tryStart("t"));
        guard.finish("s");
        QVERIFY(guard.tryStart("s"));
    }

    void links_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("resetToken");
        // An empty code column means no callback is expected. An empty state is allowed when a
        // callback is present.
        QTest::newRow("callback") << "sorvel://oauth/callback?code=abc&state=xyz"
                                  << "abc"
                                  << "xyz"
                                  << "";
        QTest::newRow("callback without state") << "sorvel://oauth/callback?code=abc"
                                                << "abc"
                                                << ""
                                                << "";
        // A state without a code is not a callback.
        QTest::newRow("callback without code") << "sorvel://oauth/callback?state=xyz"
                                               << ""
                                               << ""
                                               << "";
        QTest::newRow("other scheme") << "https://oauth/callback?code=abc"
                                      << ""
                                      << ""
                                      << "";
        QTest::newRow("other path") << "sorvel://oauth/other?code=abc"
                                    << ""
                                    << ""
                                    << "";
        // The token is percent-decoded, so "%2B" becomes "+".
        QTest::newRow("reset") << "sorvel://auth/reset?token=t%2B1"
                               << ""
                               << ""
                               << "t+1";
        // Read through value_or, an absent token and an empty one both compare as empty here.
        QTest::newRow("reset with empty token") << "sorvel://auth/reset?token="
                                                << ""
                                                << ""
                                                << "";
        // The reset path counts only on the "auth" host; the same path on the "oauth" host gives
        // no token.
        QTest::newRow("reset on the wrong host") << "sorvel://oauth/reset?token=t"
                                                 << ""
                                                 << ""
                                                 << "";
    }
    void links() {
        QFETCH(QString, link);
        QFETCH(QString, code);
        QFETCH(QString, state);
        QFETCH(QString, resetToken);
        const QUrl uri(link);
        const auto callback = oauthCallbackFromUri(uri);
        // A callback is expected exactly when the row gives a code.
        QCOMPARE(callback.has_value(), !code.isEmpty());
        if (callback) {
            QCOMPARE(callback->code, code);
            QCOMPARE(callback->state, state);
        }
        QCOMPARE(resetTokenFromUri(uri).value_or(QString()), resetToken);
    }
};

QTEST_GUILESS_MAIN(TestOAuthPkce)
#include "tst_oauth_pkce.moc"
