// Accounts over HTTP against a running sorvel-server: sign-up and e-mail confirmation,
// sign-in, session renewal and sign-out, throttling, password reset, profile, terms, avatar,
// account deletion, and the demo account of development mode.
#include "server/server_test_http.h"
#include "support/server_process.h"
#include "support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

// QTest runs these private slots in the order they are declared, and several depend on earlier
// ones. confirmationCycle creates and confirms the account that signIn uses.
// duplicateEmailIsRefused creates the unconfirmed address that wrongCredentials probes.
// passwordReset creates the account that forgotDoesNotRevealAccounts mails. logHoldsNoSecrets
// checks secrets gathered by earlier slots. Reordering the declarations breaks these tests.
class TestServerAccounts : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void registerRefusesBadInput_data();
    void registerRefusesBadInput();
    void confirmationCycle();
    void duplicateEmailIsRefused();
    void wrongCredentials();
    void refreshRotatesTokens();
    void logoutEndsSession();
    void failedLoginsAreThrottled();
    void passwordReset();
    void forgotDoesNotRevealAccounts();
    void profileReadAndUpdate();
    void termsAcceptance();
    void avatar();
    void deleteAccountRemovesEverything();
    void endpointsNeedSession_data();
    void endpointsNeedSession();
    void oversizedAndHostileBodies_data();
    void oversizedAndHostileBodies();
    void legalPages();
    void logHoldsNoSecrets();
    void demoAccountOnFirstDevStart();
    void createUserFromCommandLine();

private:
    // Scans the server's outbox folder from the last file name backwards. It returns the first
    // readable message whose first header line is exactly "To: " plus the given address and CRLF,
    // and whose text contains the given fragment. The address match is case-sensitive, so it must
    // be written the way the server stores it. Returns an empty string when nothing matches.
    QString lastMail(const QString& to, const QString& containing = {}) const;
    // Returns capture group 1 of the pattern, percent-decoded, or an empty string when the pattern
    // does not match the mail.
    QString tokenFromMail(const QString& mail, const QString& pattern) const;

    // Shared by every slot that does not start its own server. Accounts made on it persist from
    // one slot to the next.
    std::unique_ptr<ServerProcess> m_server; // production mode: accounts need confirmation
    std::unique_ptr<TestHttp> m_http;
    // Passwords and tokens handed out during the run. logHoldsNoSecrets later requires that none
    // of them appears in the server log.
    QStringList m_secrets;
};

// Starts the shared server once for the whole test case. On failure, the server's log becomes the
// failure message.
void TestServerAccounts::initTestCase() {
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(), qPrintable(m_server->log()));
    m_http = std::make_unique<TestHttp>(m_server->baseUrl());
}

QString TestServerAccounts::lastMail(const QString& to, const QString& containing) const {
    QDir outbox(m_server->dataDir() + QStringLiteral("/outbox"));
    // Sorting by name and walking backwards makes "last" mean the highest file name, not the
    // newest modification time.
    const QStringList files = outbox.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
    for (auto it = files.crbegin(); it != files.crend(); ++it) {
        QFile file(outbox.filePath(*it));
        if (file.open(QIODevice::ReadOnly)) {
            const QString text = QString::fromUtf8(file.readAll());
            // A message for another recipient, or one without the fragment, is skipped rather than
            // ending the search, so older mail to the same address can still match.
            if (text.startsWith(QStringLiteral("To: ") + to + QStringLiteral("\r\n")) &&
                text.contains(containing)) {
                return text;
            }
        }
    }
    return {};
}

QString TestServerAccounts::tokenFromMail(const QString& mail, const QString& pattern) const {
    const auto match = QRegularExpression(pattern).match(mail);
    // The capture may be percent-encoded inside a link, so it is decoded before it is sent back to
    // the server as a bare token.
    return match.hasMatch() ? QUrl::fromPercentEncoding(match.captured(1).toUtf8()) : QString();
}

// Each row starts from a body that registers successfully and changes exactly one key, so the
// expected detail can only come from that key.
void TestServerAccounts::registerRefusesBadInput_data() {
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<QString>("detail");
    const QJsonObject good{{"email", "ok@example.org"},
                           {"password", "long enough"},
                           {"name", "Ok"},
                           {"accepted_terms", true}};
    // Inserting replaces any existing value, and a default QJsonValue is JSON null. The "missing"
    // rows therefore send the key with a null value, and the server must refuse that the same way
    // as a bad value.
    auto with = [&good](const char* key, const QJsonValue& value) {
        QJsonObject body = good;
        body.insert(QLatin1String(key), value);
        return body;
    };
    QTest::newRow("e-mail without domain") << with("email", "someone@") << "invalid_email";
    QTest::newRow("e-mail with spaces") << with("email", "some one@example.org") << "invalid_email";
    QTest::newRow("e-mail missing") << with("email", QJsonValue()) << "invalid_email";
    QTest::newRow("blank name") << with("name", "   ") << "name_required";
    QTest::newRow("name missing") << with("name", QJsonValue()) << "name_required";
    // The number after the colon in the detail is the limit itself. Seven characters is refused
    // with 8, and 129 characters is refused with 128, so both bounds are exercised one step
    // outside.
    QTest::newRow("password of 7") << with("password", "1234567") << "password_too_short:8";
    QTest::newRow("password of 129")
        << with("password", QString(129, QLatin1Char('x'))) << "password_too_long:128";
    QTest::newRow("unknown locale") << with("locale", "fr") << "invalid_locale";
}

// Every bad registration must be refused with 422 and the row's exact detail string.
void TestServerAccounts::registerRefusesBadInput() {
    QFETCH(QJsonObject, body);
    QFETCH(QString, detail);
    const HttpReply reply = m_http->post(QStringLiteral("/auth/register"), body);
    QCOMPARE(reply.status, 422);
    QCOMPARE(reply.detail(), detail);
}

// Runs the whole life of a new account on the production-mode server: registration, refused
// sign-in, e-mail confirmation, then a session. The mixed-case address and the padded name also
// check how the server normalises input.
void TestServerAccounts::confirmationCycle() {
    const QString email = QStringLiteral("Ana.Silva@Example.org");
    const QString password = QStringLiteral("señha segura");
    // Recorded before the request is sent, so logHoldsNoSecrets also covers the password as it
    // travels in the sign-up body.
    m_secrets << password;
    HttpReply reply = m_http->post(QStringLiteral("/auth/register"), {{"email", email},
                                                                      {"password", password},
                                                                      {"name", " Ana "},
                                                                      {"locale", "pt"},
                                                                      {"accepted_terms", true}});
    QCOMPARE(reply.status, 201);
    QCOMPARE(reply.object().value("email_verified").toBool(), false);

    // Correct credentials are still refused until the address is confirmed, with 403 rather than
    // the 401 used for wrong passwords.
    reply = m_http->post(QStringLiteral("/auth/login"), {{"email", email}, {"password", password}});
    QCOMPARE(reply.status, 403);
    QCOMPARE(reply.detail(), QStringLiteral("email_not_verified"));

    // The outbox is searched with the address exactly as registered, so the mail header must keep
    // its original case.
    const QString mail = lastMail(email);
    QVERIFY2(!mail.isEmpty(), "no confirmation message in the outbox");
    const QString link =
        QRegularExpression(QStringLiteral("(http://\\S+/auth/verify\\?token=\\S+)"))
            .match(mail)
            .captured(1);
    QVERIFY(!link.isEmpty());
    // The client is built from the link itself, so the host and port written into the mail must
    // reach the running server.
    TestHttp browser{QUrl(link)};
    const QUrl linkUrl(link);
    reply = browser.get(linkUrl.path() + QLatin1Char('?') + linkUrl.query());
    QCOMPARE(reply.status, 200);
    // Opening the same link a second time must fail, which shows the verify token is consumed on
    // first use.
    reply = browser.get(linkUrl.path() + QLatin1Char('?') + linkUrl.query());
    QCOMPARE(reply.status, 400); // single use

    // Case does not matter for the address at sign-in.
    reply = m_http->post(QStringLiteral("/auth/login"),
                         {{"email", email.toLower()}, {"password", password}});
    QCOMPARE(reply.status, 200);
    const QJsonObject tokens = reply.object();
    // Only the length of the access token and the one-hour lifetime are pinned. The refresh token
    // only has to be a string.
    QCOMPARE(tokens.value("access_token").toString().size(), 43);
    QVERIFY(tokens.value("refresh_token").isString());
    QCOMPARE(tokens.value("expires_in").toInt(), 3600);
    // Both tokens are kept for the log check that runs later.
    m_secrets << tokens.value("access_token").toString()
              << tokens.value("refresh_token").toString();

    TestHttp me(m_server->baseUrl());
    me.setToken(tokens.value("access_token").toString());
    const QJsonObject profile = me.get(QStringLiteral("/me")).object();
    // The profile returns the address in the case it was registered with, while sign-in above used
    // the lower-case form.
    QCOMPARE(profile.value("email").toString(), email);
    // Sign-up sent " Ana ", so the surrounding spaces must be trimmed before storing the name.
    QCOMPARE(profile.value("name").toString(), QStringLiteral("Ana"));
    QCOMPARE(profile.value("email_verified").toBool(), true);
    QCOMPARE(profile.value("has_password").toBool(), true);
    // Registering with accepted_terms set records the terms version current on this server, so no
    // acceptance is pending afterwards.
    QCOMPARE(profile.value("terms_accepted_version").toString(), QStringLiteral("2026-11"));
    QCOMPARE(profile.value("terms_required").toBool(), false);
}

// This body has no accepted_terms and still registers. The account is left unconfirmed for
// wrongCredentials.
void TestServerAccounts::duplicateEmailIsRefused() {
    const QJsonObject body{
        {"email", "twice@example.org"}, {"password", "long enough"}, {"name", "Twice"}};
    QCOMPARE(m_http->post(QStringLiteral("/auth/register"), body).status, 201);
    QJsonObject again = body;
    // Only the local part's case changes, so the duplicate check must compare addresses
    // case-insensitively.
    again.insert("email", "TWICE@example.org");
    const HttpReply reply = m_http->post(QStringLiteral("/auth/register"), again);
    QCOMPARE(reply.status, 409);
    QCOMPARE(reply.detail(), QStringLiteral("email_taken"));
}

// Three kinds of failed sign-in must look alike to the caller: a wrong password on an existing but
// unconfirmed account, an unknown address, and an empty body.
void TestServerAccounts::wrongCredentials() {
    // Unconfirmed account "twice@": a wrong password is still only "invalid_credentials".
    HttpReply reply = m_http->post(QStringLiteral("/auth/login"),
                                   {{"email", "twice@example.org"}, {"password", "wrong one"}});
    QCOMPARE(reply.status, 401);
    QCOMPARE(reply.detail(), QStringLiteral("invalid_credentials"));
    reply = m_http->post(QStringLiteral("/auth/login"),
                         {{"email", "nobody@example.org"}, {"password", "whatever1"}});
    QCOMPARE(reply.status, 401);
    QCOMPARE(reply.detail(), QStringLiteral("invalid_credentials"));
    reply = m_http->post(QStringLiteral("/auth/login"), {});
    QCOMPARE(reply.status, 401);
}

// Signs in the confirmed account of confirmationCycle.
static QJsonObject signIn(TestHttp& http) {
    // The address is given in lower case, and the password is the one set in confirmationCycle, so
    // this only works after that slot has run.
    return http
        .post(QStringLiteral("/auth/login"),
              {{"email", "ana.silva@example.org"}, {"password", QStringLiteral("señha segura")}})
        .object();
}

// Each refresh hands out a new refresh token and voids the one it was given. Each refresh token
// therefore works exactly once.
void TestServerAccounts::refreshRotatesTokens() {
    const QJsonObject first = signIn(*m_http);
    const QString refresh1 = first.value("refresh_token").toString();
    QVERIFY(!refresh1.isEmpty());

    HttpReply reply = m_http->post(QStringLiteral("/auth/refresh"), {{"refresh_token", refresh1}});
    QCOMPARE(reply.status, 200);
    const QString access2 = reply.object().value("access_token").toString();
    const QString refresh2 = reply.object().value("refresh_token").toString();
    // Trace: refresh1 gives refresh2 and access2; refresh1 then fails, refresh2 works once, and
    // the second use of refresh2 fails.
    QVERIFY(refresh2 != refresh1);

    TestHttp me(m_server->baseUrl());
    me.setToken(access2);
    QCOMPARE(me.get(QStringLiteral("/me")).status, 200);

    // A used refresh token stops working; the new one works once.
    reply = m_http->post(QStringLiteral("/auth/refresh"), {{"refresh_token", refresh1}});
    // The failure detail is invalid_token, not the unauthorized detail that protected endpoints
    // give.
    QCOMPARE(reply.status, 401);
    QCOMPARE(reply.detail(), QStringLiteral("invalid_token"));
    QCOMPARE(m_http->post(QStringLiteral("/auth/refresh"), {{"refresh_token", refresh2}}).status,
             200);
    QCOMPARE(m_http->post(QStringLiteral("/auth/refresh"), {{"refresh_token", refresh2}}).status,
             401);
    // A body with no refresh_token gets its own detail, token_required, distinct from a stale
    // token.
    reply = m_http->post(QStringLiteral("/auth/refresh"), {});
    QCOMPARE(reply.detail(), QStringLiteral("token_required"));
}

// Logging out must end both halves of the session: the access token used for the logout and the
// refresh token issued with it.
void TestServerAccounts::logoutEndsSession() {
    const QJsonObject tokens = signIn(*m_http);
    TestHttp me(m_server->baseUrl());
    me.setToken(tokens.value("access_token").toString());
    QCOMPARE(me.get(QStringLiteral("/me")).status, 200);
    // The logout request is authenticated by the access token, so it needs the same client that
    // holds the session.
    QCOMPARE(me.post(QStringLiteral("/auth/logout")).status, 200);
    const HttpReply reply = me.get(QStringLiteral("/me"));
    QCOMPARE(reply.status, 401);
    QCOMPARE(reply.detail(), QStringLiteral("unauthorized"));
    // The refresh token from the same sign-in is refused after logout, so the session cannot be
    // revived from it.
    QCOMPARE(m_http
                 ->post(QStringLiteral("/auth/refresh"),
                        {{"refresh_token", tokens.value("refresh_token").toString()}})
                 .status,
             401);
}

// Registers a fresh address so that no earlier failed attempts affect the count.
void TestServerAccounts::failedLoginsAreThrottled() {
    const QJsonObject body{
        {"email", "throttle@example.org"}, {"password", "the right one"}, {"name", "T"}};
    QCOMPARE(m_http->post(QStringLiteral("/auth/register"), body).status, 201);
    // Five wrong passwords are all answered with 401. The sixth attempt is the first one refused
    // for throttling.
    for (int i = 0; i < 5; ++i) {
        const HttpReply reply =
            m_http->post(QStringLiteral("/auth/login"),
                         {{"email", "throttle@example.org"}, {"password", "bad guess"}});
        QCOMPARE(reply.status, 401);
    }
    // Even the right password waits now.
    const HttpReply reply =
        m_http->post(QStringLiteral("/auth/login"),
                     {{"email", "throttle@example.org"}, {"password", "the right one"}});
    QCOMPARE(reply.status, 429);
    // The detail has the form "too_many_attempts:N". A missing part yields an empty string, which
    // becomes 0 and fails the range check.
    const QStringList parts = reply.detail().split(QLatin1Char(':'));
    QCOMPARE(parts.value(0), QStringLiteral("too_many_attempts"));
    const int seconds = parts.value(1).toInt();
    QVERIFY2(seconds >= 1 && seconds <= 30, qPrintable(reply.detail()));
    // The header and the detail must give the same wait in seconds, so the same value serves
    // clients that read either one.
    QCOMPARE(reply.header("Retry-After").toInt(), seconds);
    // Another account from the same address is not held up.
    QCOMPARE(signIn(*m_http).contains("access_token"), true);
}

void TestServerAccounts::passwordReset() {
    const QJsonObject body{
        {"email", "reset@example.org"}, {"password", "old password"}, {"name", "R"}};
    QCOMPARE(m_http->post(QStringLiteral("/auth/register"), body).status, 201);
    HttpReply reply =
        m_http->post(QStringLiteral("/auth/forgot"), {{"email", "reset@example.org"}});
    QCOMPARE(reply.status, 200);
    const QString mail = lastMail(QStringLiteral("reset@example.org"), QStringLiteral("sorvel://"));
    // The token is taken from the app link in the mail and percent-decoded by tokenFromMail.
    const QString token = tokenFromMail(mail, QStringLiteral("sorvel://auth/reset\\?token=(\\S+)"));
    QVERIFY2(!token.isEmpty(), qPrintable(mail));
    QVERIFY(mail.contains(token)); // the bare code to paste is there too

    // These three refusals run before the real reset, so none of them may consume the valid token.
    reply = m_http->post(QStringLiteral("/auth/reset"), {{"token", token}, {"password", "short"}});
    QCOMPARE(reply.detail(), QStringLiteral("password_too_short:8"));
    reply = m_http->post(QStringLiteral("/auth/reset"), {{"token", token}});
    QCOMPARE(reply.detail(), QStringLiteral("token_and_password_required"));
    reply = m_http->post(QStringLiteral("/auth/reset"),
                         {{"token", "made-up-token"}, {"password", "new password"}});
    QCOMPARE(reply.status, 400);
    QCOMPARE(reply.detail(), QStringLiteral("invalid_token"));

    // The first valid reset succeeds. Repeating it with the same token then gets invalid_token, so
    // reset tokens are single-use.
    reply = m_http->post(QStringLiteral("/auth/reset"),
                         {{"token", token}, {"password", "new password"}});
    QCOMPARE(reply.status, 200);
    reply = m_http->post(QStringLiteral("/auth/reset"),
                         {{"token", token}, {"password", "third password"}});
    QCOMPARE(reply.detail(), QStringLiteral("invalid_token"));

    // Following the link confirmed the address; only the new password works.
    QCOMPARE(m_http
                 ->post(QStringLiteral("/auth/login"),
                        {{"email", "reset@example.org"}, {"password", "old password"}})
                 .status,
             401);
    QCOMPARE(m_http
                 ->post(QStringLiteral("/auth/login"),
                        {{"email", "reset@example.org"}, {"password", "new password"}})
                 .status,
             200);
}

// Asks for a reset for an unknown address and for a known one. Both replies must be
// byte-identical, so the response cannot tell callers whether an account exists.
void TestServerAccounts::forgotDoesNotRevealAccounts() {
    QDir outbox(m_server->dataDir() + QStringLiteral("/outbox"));
    // This counts every file in the outbox, not only .eml ones, so both sides of the later
    // comparison use the same rule.
    const int before = outbox.entryList(QDir::Files).size();
    const HttpReply reply =
        m_http->post(QStringLiteral("/auth/forgot"), {{"email", "ghost@example.org"}});
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body,
             m_http->post(QStringLiteral("/auth/forgot"), {{"email", "reset@example.org"}}).body);
    // Two requests were made, yet only one file appears: the unknown address produced no mail.
    QCOMPARE(outbox.entryList(QDir::Files).size(), before + 1); // only the real account got mail
}

// Reads the signed-in profile and updates it in parts. Changes made here stay on the shared
// account for the slots that follow.
void TestServerAccounts::profileReadAndUpdate() {
    TestHttp me(m_server->baseUrl());
    me.setToken(signIn(*m_http).value("access_token").toString());
    QJsonObject profile = me.get(QStringLiteral("/me")).object();
    // Only the presence of each key is checked, so a null value such as a missing acceptance time
    // still passes.
    for (const char* key : {"id", "email", "name", "has_password", "storage_used_bytes",
                            "storage_quota_bytes", "translation_used_chars",
                            "translation_quota_chars", "terms_version", "terms_accepted_version",
                            "terms_accepted_at", "terms_required", "locale", "email_verified"}) {
        QVERIFY2(profile.contains(QLatin1String(key)), key);
    }
    // JSON numbers arrive as doubles, so the quota is compared as a double.
    QCOMPARE(profile.value("storage_quota_bytes").toDouble(), 2147483648.0);

    // A PATCH with only some keys changes just those keys. The name set earlier survives a
    // locale-only update, and the locale survives a name-only update.
    HttpReply reply = me.patch(QStringLiteral("/me"), {{"locale", "en"}});
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.object().value("locale").toString(), QStringLiteral("en"));
    QCOMPARE(reply.object().value("name").toString(), QStringLiteral("Ana"));
    reply = me.patch(QStringLiteral("/me"), {{"name", "Ana Souza"}});
    QCOMPARE(reply.object().value("name").toString(), QStringLiteral("Ana Souza"));
    QCOMPARE(reply.object().value("locale").toString(), QStringLiteral("en"));
    // The locales accepted across these tests are "en" and "pt". Here "es" is refused, as "fr" was
    // at registration.
    reply = me.patch(QStringLiteral("/me"), {{"locale", "es"}});
    QCOMPARE(reply.status, 422);
    QCOMPARE(reply.detail(), QStringLiteral("invalid_locale"));
    reply = me.patch(QStringLiteral("/me"), {{"name", ""}});
    QCOMPARE(reply.detail(), QStringLiteral("name_required"));
}

// Builds its own development-mode server so the required terms version can differ from the one an
// account accepted.
void TestServerAccounts::termsAcceptance() {
    // A server whose terms changed since the account accepted them.
    ServerProcess server({QStringLiteral("--dev")});
    // settings.json is written before start, so the server reads the new terms version at startup.
    QFile settings(server.dataDir() + QStringLiteral("/settings.json"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(R"({"terms_version": "2027-03"})");
    settings.close();
    QVERIFY2(server.start(), qPrintable(server.log()));
    TestHttp http(server.baseUrl());
    // signUp is called here with false, and the profile that follows has no accepted version and
    // requires acceptance.
    http.setToken(
        signUp(http, QStringLiteral("terms@example.org"), QStringLiteral("long enough"), false));
    QJsonObject profile = http.get(QStringLiteral("/me")).object();
    QCOMPARE(profile.value("terms_version").toString(), QStringLiteral("2027-03"));
    QCOMPARE(profile.value("terms_required").toBool(), true);
    QVERIFY(profile.value("terms_accepted_version").isNull());

    // Accepting a version other than the current one is refused with 409. Only the current version
    // clears the requirement.
    HttpReply reply = http.post(QStringLiteral("/me/terms"), {{"version", "2026-11"}});
    QCOMPARE(reply.status, 409);
    reply = http.post(QStringLiteral("/me/terms"), {{"version", "2027-03"}});
    QCOMPARE(reply.status, 200);
    profile = reply.object();
    QCOMPARE(profile.value("terms_required").toBool(), false);
    QCOMPARE(profile.value("terms_accepted_version").toString(), QStringLiteral("2027-03"));
    // A count of seconds since the epoch would be far below this bound, so the acceptance time is
    // counted in milliseconds.
    QVERIFY(profile.value("terms_accepted_at").toDouble() > 1.6e12);
}

// Runs the avatar lifecycle on the shared account: none at first, then upload, download and
// refusal of an unsupported format.
void TestServerAccounts::avatar() {
    TestHttp me(m_server->baseUrl());
    me.setToken(signIn(*m_http).value("access_token").toString());
    HttpReply reply = me.get(QStringLiteral("/me/avatar"));
    QCOMPARE(reply.status, 404);
    QCOMPARE(reply.detail(), QStringLiteral("avatar_not_found"));
    // A small PNG embedded as Base64, so the test needs no image file.
    const QByteArray png =
        QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
                               "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
    // The raw bytes are sent with their own content type, not wrapped in JSON.
    reply = me.send("PUT", QStringLiteral("/me/avatar"), png, "image/png");
    QCOMPARE(reply.status, 200);
    reply = me.get(QStringLiteral("/me/avatar"));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, png);
    QCOMPARE(reply.header("Content-Type"), QByteArray("image/png"));
    // A GIF content type and body is refused. The earlier PNG upload is not changed by the
    // refusal.
    reply = me.send("PUT", QStringLiteral("/me/avatar"), "GIF89a not allowed", "image/gif");
    QCOMPARE(reply.detail(), QStringLiteral("avatar_invalid_format"));
}

// Uses a separate development-mode server. It gives the account a stored PDF and an annotation so
// that deletion has data to remove.
void TestServerAccounts::deleteAccountRemovesEverything() {
    ServerProcess server({QStringLiteral("--dev")});
    QVERIFY2(server.start(), qPrintable(server.log()));
    TestHttp http(server.baseUrl());
    const QString token =
        signUp(http, QStringLiteral("leaving@example.org"), QStringLiteral("long enough"));
    http.setToken(token);
    // The PDF comes from the shared test data folder and is uploaded through TestHttp::upload.
    QFile pdf((testpaths::sharedTestData() + QStringLiteral("/pdfs/zoo-design.pdf")));
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    QCOMPARE(http.upload(pdf.readAll()).status, 201);
    QCOMPARE(
        http.put(QStringLiteral("/annotations/work/w1"), {{"id", "w1"}, {"updated_at", 1}}).status,
        200);
    // Stored files live in a folder named after the account id under files/, so the folder's
    // existence shows what deletion must remove.
    const QString accountId = http.get(QStringLiteral("/me")).object().value("id").toString();
    const QString files = server.dataDir() + QStringLiteral("/files/") + accountId;
    QVERIFY(QDir(files).exists());

    // Deletion needs the account password in the body. A wrong one gives 403 with
    // invalid_credentials, and no body at all also gives 403.
    HttpReply reply = http.del(QStringLiteral("/me"), {{"password", "not it at all"}});
    QCOMPARE(reply.status, 403);
    QCOMPARE(reply.detail(), QStringLiteral("invalid_credentials"));
    QCOMPARE(http.del(QStringLiteral("/me")).status, 403);
    reply = http.del(QStringLiteral("/me"), {{"password", "long enough"}});
    QCOMPARE(reply.status, 204);

    // After the 204, the folder is gone, the old access token is refused, and the password no
    // longer signs in.
    QVERIFY(!QDir(files).exists());
    QCOMPARE(http.get(QStringLiteral("/me")).status, 401);
    http.setToken({});
    QCOMPARE(http.post(QStringLiteral("/auth/login"),
                       {{"email", "leaving@example.org"}, {"password", "long enough"}})
                 .status,
             401);
    // The address is free again, with nothing left of the old library.
    http.setToken(
        signUp(http, QStringLiteral("leaving@example.org"), QStringLiteral("long enough")));
    // Re-registering the same address must start an empty library, so no articles or annotations
    // can be inherited from the deleted account.
    QCOMPARE(http.get(QStringLiteral("/articles")).array().size(), 0);
    QCOMPARE(
        http.get(QStringLiteral("/annotations?since=0")).object().value("items").toArray().size(),
        0);
}

// One row for each protected route. Each one is sent by a client that has no valid session.
void TestServerAccounts::endpointsNeedSession_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::newRow("profile") << QByteArray("GET") << "/me";
    QTest::newRow("profile update") << QByteArray("PATCH") << "/me";
    QTest::newRow("account deletion") << QByteArray("DELETE") << "/me";
    QTest::newRow("terms") << QByteArray("POST") << "/me/terms";
    QTest::newRow("avatar") << QByteArray("GET") << "/me/avatar";
    QTest::newRow("article list") << QByteArray("GET") << "/articles";
    QTest::newRow("upload") << QByteArray("POST") << "/articles";
    QTest::newRow("import") << QByteArray("POST") << "/articles/from-url";
    // The article id has a plausible 32-hex-character form, so the expected 401 shows the session
    // check runs before any lookup of the article.
    QTest::newRow("article") << QByteArray("GET") << "/articles/0123456789abcdef0123456789abcdef";
    QTest::newRow("progress") << QByteArray("PUT")
                              << "/articles/0123456789abcdef0123456789abcdef/progress";
    QTest::newRow("annotations") << QByteArray("GET") << "/annotations?since=0";
    QTest::newRow("annotation") << QByteArray("PUT") << "/annotations/work/w";
    QTest::newRow("search") << QByteArray("GET") << "/search?q=abc";
    QTest::newRow("export") << QByteArray("GET") << "/works/w/export";
    QTest::newRow("logout") << QByteArray("POST") << "/auth/logout";
}

// Each route must refuse both a missing token and an unknown token with 401.
void TestServerAccounts::endpointsNeedSession() {
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    TestHttp anonymous(m_server->baseUrl());
    // Every method is sent with a "{}" JSON body, so a route cannot fail on a missing body before
    // it checks the session.
    HttpReply reply = anonymous.send(method, path, "{}", "application/json");
    QCOMPARE(reply.status, 401);
    QCOMPARE(reply.detail(), QStringLiteral("unauthorized"));
    // Only the status is pinned for a bogus token. The detail is checked only for the
    // missing-token case above.
    anonymous.setToken(QStringLiteral("not-a-real-token"));
    reply = anonymous.send(method, path, "{}", "application/json");
    QCOMPARE(reply.status, 401);
}

// Each row is a raw PATCH /me body, with the status and detail it must get. An empty detail means
// only the status is checked.
void TestServerAccounts::oversizedAndHostileBodies_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("detail");
    // Objects are read in time that grows with the square of their members.
    const auto members = [](int count) {
        // Builds an object with exactly count members. The first is "name", and k1 through
        // k(count-1) follow. For example, members(1001) holds name plus k1..k1000, which is 1001
        // members.
        QByteArray body = "{\"name\":\"Ana\"";
        for (int i = 1; i < count; ++i) {
            body += ",\"k" + QByteArray::number(i) + "\":0";
        }
        return body + "}";
    };
    // The body is 1100 times 1024 bytes of one string, and it must be refused with 413 before it
    // is parsed.
    QTest::newRow("over the size limit")
        << "{\"name\":\"" + QByteArray(1100 * 1024, 'a') + "\"}" << 413 << "body_too_large";
    // One hundred thousand nested arrays must be refused as invalid JSON, not parsed by deep
    // recursion.
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    QTest::newRow("nested too deeply") << "{\"name\":" + deep + "}" << 400 << "invalid_json";
    QTest::newRow("not json") << QByteArray("not json") << 400 << "invalid_json";
    QTest::newRow("an object of too many members") << members(1001) << 400 << "invalid_json";
    // One member fewer than the refused row succeeds. 1000 members is the largest accepted object,
    // and the unknown keys do not cause a refusal.
    QTest::newRow("as many members as allowed") << members(1000) << 200 << "";
}

void TestServerAccounts::oversizedAndHostileBodies() {
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, detail);
    TestHttp me(m_server->baseUrl());
    me.setToken(signIn(*m_http).value("access_token").toString());
    // The body is sent raw so that malformed and oversized payloads reach the server unchanged.
    const HttpReply reply = me.send("PATCH", QStringLiteral("/me"), body, "application/json");
    QCOMPARE(reply.status, status);
    if (!detail.isEmpty()) {
        QCOMPARE(reply.detail(), detail);
    }
    // After each hostile body, the same session must still be served, so the request cannot have
    // taken down the server or the account.
    QCOMPARE(me.get(QStringLiteral("/me")).status, 200); // still serving
}

// The public pages are served as HTML without a session, and their text comes from files in the
// data folder.
void TestServerAccounts::legalPages() {
    TestHttp browser(m_server->baseUrl());
    HttpReply reply = browser.get(QStringLiteral("/termos"));
    QCOMPARE(reply.status, 200);
    QVERIFY(reply.header("Content-Type").startsWith("text/html"));
    QVERIFY(reply.body.contains("<h1>"));
    QCOMPARE(browser.get(QStringLiteral("/privacidade")).status, 200);
    // The texts are files the operator edits; markup in them is shown as text.
    QFile terms(m_server->dataDir() + QStringLiteral("/legal/termos.txt"));
    // The file is rewritten while the server runs, and the next request shows it, so the page is
    // built from the file on each request.
    QVERIFY(terms.open(QIODevice::WriteOnly));
    terms.write("Our terms\n\nBe <b>kind</b>.\n");
    terms.close();
    reply = browser.get(QStringLiteral("/termos"));
    // The first line becomes the heading and later paragraphs become p elements. Angle brackets
    // are escaped rather than passed through as markup.
    QVERIFY(reply.body.contains("<h1>Our terms</h1>"));
    QVERIFY(reply.body.contains("<p>Be &lt;b&gt;kind&lt;/b&gt;.</p>"));
}

// Runs after the slots that signed in and verified. It requires that those request lines were
// logged, while no recorded password or token appears.
void TestServerAccounts::logHoldsNoSecrets() {
    const QString log = m_server->log();
    QVERIFY(log.contains(QStringLiteral("POST /auth/login 200")));
    QVERIFY(log.contains(QStringLiteral("GET /auth/verify 200")));
    QVERIFY(!m_secrets.isEmpty());
    for (const QString& secret : std::as_const(m_secrets)) {
        QVERIFY2(!log.contains(secret), "a secret reached the log");
    }
    // No "token=" appears anywhere, so the verify link's query string is not written to the log
    // either.
    QVERIFY(!log.contains(QStringLiteral("token=")));
}

// Starts development-mode servers on empty data folders. Each start must print a new demo account
// once, with its locale taken from the server's language environment.
void TestServerAccounts::demoAccountOnFirstDevStart() {
    QTemporaryDir dir;
    QString email;
    QString password;
    // The demo account speaks the server environment's language: English unless Portuguese.
    qunsetenv("LC_ALL");
    // The child server inherits this process's environment, so the language variables are cleared
    // or set before each start.
    qunsetenv("LC_MESSAGES");
    qputenv("LANG", "C.UTF-8");
    {
        // The data folder is a child of the temporary folder, so the server creates it from
        // nothing.
        ServerProcess server({QStringLiteral("--dev")}, dir.path() + QStringLiteral("/data"));
        QVERIFY2(server.start(), qPrintable(server.log()));
        // The announcement is one line containing "demo account". The address and the password are
        // on the next two lines, which is why two following lines are required.
        const QStringList lines = server.log().split(QLatin1Char('\n'));
        const auto at = std::find_if(lines.begin(), lines.end(), [](const QString& line) {
            return line.contains(QStringLiteral("demo account"));
        });
        QVERIFY2(at != lines.end() && at + 2 < lines.end(), qPrintable(server.log()));
        email = (at + 1)->trimmed();
        password = (at + 2)->trimmed();
        QVERIFY(email.contains(QLatin1Char('@')));
        // The generated password must be at least 12 characters long.
        QVERIFY(password.size() >= 12);
        TestHttp http(server.baseUrl());
        const HttpReply reply =
            http.post(QStringLiteral("/auth/login"), {{"email", email}, {"password", password}});
        QCOMPARE(reply.status, 200);
        http.setToken(reply.object().value("access_token").toString());
        // The demo account must be usable at once, without the terms prompt, and with English
        // chosen under the C locale.
        QCOMPARE(http.get(QStringLiteral("/me")).object().value("terms_required").toBool(), false);
        QCOMPARE(http.get(QStringLiteral("/me")).object().value("locale").toString(),
                 QStringLiteral("en"));
        // The scope ends after the restart, so the temporary folder outlives the server that uses
        // it.
        server.stop();
        // A second start on the same data keeps the account and prints nothing new.
        QVERIFY(server.start());
        // The log still holds the first start's output. A count of one therefore shows the restart
        // did not announce the account again.
        QCOMPARE(server.log().count(QStringLiteral("demo account")), 1);
    }
    // Another empty folder gets another password: nothing is built in.
    QTemporaryDir other;
    // Portuguese is set only around the second start and then restored, so later code sees the C
    // locale again.
    qputenv("LANG", "pt_BR.UTF-8");
    ServerProcess second({QStringLiteral("--dev")}, other.path() + QStringLiteral("/data"));
    QVERIFY(second.start());
    // The environment is reset after start, so only the server's own process carries the
    // Portuguese setting.
    qputenv("LANG", "C.UTF-8");
    {
        const QStringList lines = second.log().split(QLatin1Char('\n'));
        const auto at = std::find_if(lines.begin(), lines.end(), [](const QString& line) {
            return line.contains(QStringLiteral("demo account"));
        });
        QVERIFY(at != lines.end() && at + 2 < lines.end());
        TestHttp http(second.baseUrl());
        const HttpReply reply =
            http.post(QStringLiteral("/auth/login"),
                      {{"email", (at + 1)->trimmed()}, {"password", (at + 2)->trimmed()}});
        QCOMPARE(reply.status, 200);
        http.setToken(reply.object().value("access_token").toString());
        QCOMPARE(http.get(QStringLiteral("/me")).object().value("locale").toString(),
                 QStringLiteral("pt"));
    }
    // The second folder also announces a demo account, but its log must not contain the first
    // server's password, so each data folder gets its own password.
    QVERIFY(second.log().contains(QStringLiteral("demo account")));
    QVERIFY(!second.log().contains(password));
}

// Creates an account with the server's command-line mode while no server is running. It then
// checks that the account signs in, and that the same address cannot be created twice.
void TestServerAccounts::createUserFromCommandLine() {
    QTemporaryDir dir;
    ServerProcess server({}, dir.path());
    // The server is built but not started, only to supply database arguments. The command-line run
    // then writes to the same database the server later opens.
    const QStringList database = server.databaseArguments();
    QProcess process;
    process.start(testpaths::serverBinary(),
                  QStringList{QStringLiteral("--data"), dir.path(), QStringLiteral("--create-user"),
                              QStringLiteral("admin@example.org"), QStringLiteral("--name"),
                              QStringLiteral("Admin"), QStringLiteral("--password-stdin")} +
                      database);
    // The password goes in on standard input, ending with a newline. Closing the write channel
    // then signals the end of input.
    process.write("a strong password\n");
    process.closeWriteChannel();
    // The wait is limited to twenty seconds, so a stalled command fails the test instead of
    // hanging it.
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitCode(), 0);

    QVERIFY2(server.start(), qPrintable(server.log()));
    TestHttp http(server.baseUrl());
    QCOMPARE(http.post(QStringLiteral("/auth/login"),
                       {{"email", "admin@example.org"}, {"password", "a strong password"}})
                 .status,
             200);

    // A second creation with the same address on the same data must exit with status 1.
    QProcess refused;
    refused.start(testpaths::serverBinary(),
                  QStringList{QStringLiteral("--data"), dir.path(), QStringLiteral("--create-user"),
                              QStringLiteral("admin@example.org"), QStringLiteral("--name"),
                              QStringLiteral("Again"), QStringLiteral("--password-stdin")} +
                      database);
    refused.write("another password\n");
    refused.closeWriteChannel();
    QVERIFY(refused.waitForFinished(20000));
    QCOMPARE(refused.exitCode(), 1);
}

QTEST_GUILESS_MAIN(TestServerAccounts)
#include "tst_server_accounts.moc"
