// Sign-in through the development identity provider with PKCE: the approval page, the
// callback address, the result poll, the code exchange and the accounts it makes.
#include "server/server_test_http.h"
#include "support/server_process.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

// Builds a string of `length` characters drawn at random from the 66 unreserved URL characters (26
// upper, 26 lower, 10 digits and "-._~"), so it can go into a query without escaping; a length of
// 0 gives an empty string.
QString randomText(int length) {
    static const QString alphabet =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~");
    QString text;
    for (int i = 0; i < length; ++i) {
        text += alphabet.at(int(QRandomGenerator::global()->bounded(alphabet.size())));
    }
    return text;
}

// Client side of one sign-in attempt: each instance draws its own 24-character state and
// 64-character verifier, and authorize() then approve() fill pageId and code, in that order.
struct Flow {
    explicit Flow(QString id) : provider(std::move(id)) {}
    QString provider;
    QString state = randomText(24);
    QString verifier = randomText(64);
    QString pageId;
    QString code;
};

} // namespace

// Every slot but the last shares one development-mode server, and accounts made by one slot stay
// there for the slots after it, so each sign-in test uses its own email.
class TestServerOAuth : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void providersInDevelopmentMode();
    void fullSignInWithWrongThenRightVerifier();
    void sameIdentitySignsInToSameAccount();
    void deniedSignIn();
    void passwordAccountConflict();
    void refusedRequests_data();
    void refusedRequests();
    void noProvidersWithoutDevelopmentMode();

private:
    // The helpers build on each other: approve() needs the pageId set by authorize(), and
    // exchange() needs the code set by approve().
    void authorize(Flow& flow);
    HttpReply approve(Flow& flow, const QString& email, const QString& decision = "approve");
    HttpReply exchange(const Flow& flow, const QString& verifier);

    // m_http never gets a token; tests that act as a signed-in user make their own TestHttp.
    std::unique_ptr<ServerProcess> m_server;
    std::unique_ptr<TestHttp> m_http;
};

void TestServerOAuth::initTestCase() {
    // "--dev" switches on the development provider, whose approval page this test drives;
    // noProvidersWithoutDevelopmentMode checks the other side.
    m_server = std::make_unique<ServerProcess>(QStringList{QStringLiteral("--dev")});
    // If the server will not start, its log becomes the failure message.
    QVERIFY2(m_server->start(), qPrintable(m_server->log()));
    m_http = std::make_unique<TestHttp>(m_server->baseUrl());
}

void TestServerOAuth::authorize(Flow& flow) {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("redirect_uri"), QStringLiteral("sorvel://oauth/callback"));
    query.addQueryItem(QStringLiteral("state"), flow.state);
    query.addQueryItem(QStringLiteral("code_challenge"), pkceChallenge(flow.verifier));
    const HttpReply reply =
        m_http->get(QStringLiteral("/auth/oauth/%1/authorize?%2")
                        .arg(flow.provider, query.toString(QUrl::FullyEncoded)));
    QCOMPARE(reply.status, 200);
    const QUrl page(reply.object().value("url").toString());
    QCOMPARE(page.host(), QStringLiteral("127.0.0.1"));
    QCOMPARE(page.port(), m_server->port());
    // FullyDecoded keeps the id as plain text; approve() encodes it again when it posts the form.
    flow.pageId = QUrlQuery(page).queryItemValue(QStringLiteral("request"), QUrl::FullyDecoded);
    QVERIFY(!flow.pageId.isEmpty());
    // Only path and query are reused, so the page is fetched through m_http's base URL, which the
    // host and port checks have tied to this server.
    const HttpReply html = m_http->get(page.path() + QLatin1Char('?') + page.query());
    QCOMPARE(html.status, 200);
    QVERIFY(html.body.contains("<form"));
}

// Posts the form the way the approval page would, with decision "approve" by default or "deny".
// The code is read from the redirect's Location header; with no header or no code item,
// queryItemValue yields an empty flow.code.
HttpReply TestServerOAuth::approve(Flow& flow, const QString& email, const QString& decision) {
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("request"), flow.pageId);
    form.addQueryItem(QStringLiteral("email"), email);
    // The name is fixed, so every account made through this helper has the display name that the
    // /me check expects.
    form.addQueryItem(QStringLiteral("name"), QStringLiteral("Olga Orcid"));
    form.addQueryItem(QStringLiteral("decision"), decision);
    HttpReply reply = m_http->postForm(QStringLiteral("/oauth-dev/approve"), form);
    const QUrl callback(QString::fromUtf8(reply.header("Location")));
    flow.code = QUrlQuery(callback).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    return reply;
}

// Sends the state and redirect address the flow began with, but the verifier comes from the caller
// rather than from flow.verifier, so a test can offer a wrong one.
HttpReply TestServerOAuth::exchange(const Flow& flow, const QString& verifier) {
    return m_http->post(QStringLiteral("/auth/oauth/") + flow.provider,
                        {{"code", flow.code},
                         {"redirect_uri", "sorvel://oauth/callback"},
                         {"code_verifier", verifier},
                         {"state", flow.state}});
}

// In development mode all three providers report as enabled.
void TestServerOAuth::providersInDevelopmentMode() {
    const QJsonObject providers = m_http->get(QStringLiteral("/auth/providers")).object();
    QCOMPARE(providers.value("google").toBool(), true);
    QCOMPARE(providers.value("apple").toBool(), true);
    QCOMPARE(providers.value("orcid").toBool(), true);
}

void TestServerOAuth::fullSignInWithWrongThenRightVerifier() {
    Flow flow{QStringLiteral("orcid")};
    authorize(flow);
    // Before approval the poll for a known state answers 202: started, no outcome yet.
    HttpReply poll = m_http->get(QStringLiteral("/auth/oauth/result?state=") + flow.state);
    QCOMPARE(poll.status, 202);

    const HttpReply approved = approve(flow, QStringLiteral("olga@example.org"));
    QCOMPARE(approved.status, 303);
    // The redirect goes to the app's custom-scheme address given in authorize() and carries back
    // the same state.
    const QUrl callback(QString::fromUtf8(approved.header("Location")));
    QCOMPARE(callback.scheme(), QStringLiteral("sorvel"));
    QCOMPARE(callback.host(), QStringLiteral("oauth"));
    QCOMPARE(callback.path(), QStringLiteral("/callback"));
    QCOMPARE(QUrlQuery(callback).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded),
             flow.state);
    QVERIFY(!flow.code.isEmpty());

    // After approval the poll turns 200 and reports the same code the redirect carried, with a
    // null error.
    poll = m_http->get(QStringLiteral("/auth/oauth/result?state=") + flow.state);
    QCOMPARE(poll.status, 200);
    QCOMPARE(poll.object().value("code").toString(), flow.code);
    QVERIFY(poll.object().value("error").isNull());

    // A wrong verifier is refused, and the code is spent by the attempt.
    HttpReply reply = exchange(flow, randomText(64));
    QCOMPARE(reply.status, 400);
    QCOMPARE(reply.detail(), QStringLiteral("oauth_invalid"));
    // The right verifier now fails too, because the wrong attempt already used the code up.
    reply = exchange(flow, flow.verifier);
    QCOMPARE(reply.detail(), QStringLiteral("oauth_invalid"));

    // A fresh flow for the same email; the first flow's exchange never succeeded, so this is the
    // one that reaches an account.
    Flow second{QStringLiteral("orcid")};
    authorize(second);
    approve(second, QStringLiteral("olga@example.org"));
    reply = exchange(second, second.verifier);
    QCOMPARE(reply.status, 200);
    const QString access = reply.object().value("access_token").toString();
    QVERIFY(!access.isEmpty());
    QVERIFY(reply.object().value("refresh_token").isString());
    // Even a successful exchange spends its code: the same request a second time gets 400.
    QCOMPARE(exchange(second, second.verifier).status, 400); // single use

    // A separate client carries the access token, so m_http stays anonymous for the later slots.
    TestHttp me(m_server->baseUrl());
    me.setToken(access);
    const QJsonObject profile = me.get(QStringLiteral("/me")).object();
    QCOMPARE(profile.value("email").toString(), QStringLiteral("olga@example.org"));
    QCOMPARE(profile.value("name").toString(), QStringLiteral("Olga Orcid"));
    // An account made by a provider sign-in has no password and still has to accept the terms.
    QCOMPARE(profile.value("has_password").toBool(), false);
    QCOMPARE(profile.value("terms_required").toBool(), true);

    // Any password for this email is answered with oauth_only_account, a detail of its own.
    reply = m_http->post(QStringLiteral("/auth/login"),
                         {{"email", "olga@example.org"}, {"password", "anything at all"}});
    QCOMPARE(reply.detail(), QStringLiteral("oauth_only_account"));
    // Deleting an account without password needs no password.
    QCOMPARE(me.del(QStringLiteral("/me")).status, 204);
}

// Three sign-ins with one email, two through one provider and one through another, must all land
// on the account id that the first one got.
void TestServerOAuth::sameIdentitySignsInToSameAccount() {
    QString firstId;
    for (const char* provider : {"google", "google", "apple"}) {
        Flow flow{QLatin1String(provider)};
        authorize(flow);
        approve(flow, QStringLiteral("gina@example.org"));
        const HttpReply reply = exchange(flow, flow.verifier);
        QCOMPARE(reply.status, 200);
        TestHttp me(m_server->baseUrl());
        me.setToken(reply.object().value("access_token").toString());
        const QString id = me.get(QStringLiteral("/me")).object().value("id").toString();
        // The first pass records the id, so its own comparison trivially holds; the two later
        // passes are the real checks.
        if (firstId.isEmpty()) {
            firstId = id;
        }
        QCOMPARE(id, firstId);
    }
}

// A denial still redirects to the callback, but with an error item instead of a code.
void TestServerOAuth::deniedSignIn() {
    Flow flow{QStringLiteral("apple")};
    authorize(flow);
    const HttpReply denied = approve(flow, QStringLiteral("x@example.org"), QStringLiteral("deny"));
    QCOMPARE(denied.status, 303);
    QVERIFY(denied.header("Location").contains("error="));
    const HttpReply poll = m_http->get(QStringLiteral("/auth/oauth/result?state=") + flow.state);
    // 200, not 202: a denial is a final outcome, so the poll reports a null code and oauth_denied.
    QCOMPARE(poll.status, 200);
    QVERIFY(poll.object().value("code").isNull());
    QCOMPARE(poll.object().value("error").toString(), QStringLiteral("oauth_denied"));
}

void TestServerOAuth::passwordAccountConflict() {
    // signUp returns a token, so a non-empty result means the password account exists.
    QVERIFY(!signUp(*m_http, QStringLiteral("pat@example.org")).isEmpty());
    Flow flow{QStringLiteral("google")};
    authorize(flow);
    // The email differs only in letter case. The 409 below shows the match against the password
    // account ignores case, and that such an account is refused rather than linked.
    approve(flow, QStringLiteral("PAT@example.org"));
    const HttpReply reply = exchange(flow, flow.verifier);
    QCOMPARE(reply.status, 409);
    QCOMPARE(reply.detail(), QStringLiteral("oauth_email_conflict"));
}

// Each row is a GET path that must be refused, with the status and detail expected for it.
void TestServerOAuth::refusedRequests_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("detail");
    // One valid challenge, derived from a 50-character verifier, so each row fails only for the
    // reason it names.
    const QString challenge = pkceChallenge(QStringLiteral("v").repeated(50));
    // A provider id the server does not know is reported as not configured.
    QTest::newRow("unknown provider")
        << "/auth/oauth/github/authorize?redirect_uri=sorvel://oauth/callback&state=abcdefghij&"
           "code_challenge=" +
               challenge
        << 400 << "oauth_not_configured";
    // A redirect address other than the app's callback is refused.
    QTest::newRow("foreign redirect address")
        << "/auth/oauth/google/authorize?redirect_uri=https://evil.example/cb&state=abcdefghij&"
           "code_challenge=" +
               challenge
        << 400 << "oauth_invalid";
    // A missing code_challenge is refused.
    QTest::newRow("challenge missing")
        << "/auth/oauth/google/authorize?redirect_uri=sorvel://oauth/callback&state=abcdefghij"
        << 400 << "oauth_invalid";
    // Asking for the "plain" method is refused even with a valid challenge.
    QTest::newRow("plain challenge method")
        << "/auth/oauth/google/authorize?redirect_uri=sorvel://oauth/callback&state=abcdefghij&"
           "code_challenge_method=plain&code_challenge=" +
               challenge
        << 400 << "oauth_invalid";
    // Polling a state no authorize() ever created gives 404.
    QTest::newRow("result of an unknown state")
        << "/auth/oauth/result?state=never-started" << 404 << "oauth_unknown_state";
}

// Runs once for each row of refusedRequests_data.
void TestServerOAuth::refusedRequests() {
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QString, detail);
    const HttpReply reply = m_http->get(path);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.detail(), detail);
}

void TestServerOAuth::noProvidersWithoutDevelopmentMode() {
    // A second server started without "--dev", living only in this slot.
    ServerProcess production;
    QVERIFY2(production.start(), qPrintable(production.log()));
    TestHttp http(production.baseUrl());
    const QJsonObject providers = http.get(QStringLiteral("/auth/providers")).object();
    QCOMPARE(providers.value("google").toBool(), false);
    QCOMPARE(providers.value("apple").toBool(), false);
    QCOMPARE(providers.value("orcid").toBool(), false);
    const HttpReply reply =
        http.get(QStringLiteral("/auth/oauth/google/authorize?redirect_uri=sorvel://oauth/"
                                "callback&state=abcdefghij&code_challenge=") +
                 pkceChallenge(QStringLiteral("w").repeated(50)));
    QCOMPARE(reply.detail(), QStringLiteral("oauth_not_configured"));
    // Without development mode, the approval page is not served at all.
    QCOMPARE(http.get(QStringLiteral("/oauth-dev/approve?request=x")).status, 404);
}

// Test entry point without a GUI application object.
QTEST_GUILESS_MAIN(TestServerOAuth)
#include "tst_server_oauth.moc"
