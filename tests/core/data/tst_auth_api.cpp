/*
 * Tests AuthApi's login, refresh, provider, profile, avatar and OAuth endpoints against a
 * ScriptedServer whose routes each slot scripts. The apiError and answer helpers match those of
 * the ApiClient tests. Error rows expect a JSON string "detail" or the fallback "Erro <status>".
 * Malformed success bodies must raise JsonReadError, and unreachable servers must be reported as
 * offline.
 */
#include "data/api_exception.h"
#include "data/auth_api.h"
#include "data/json_read_error.h"
#include "support/await.h"
#include "support/scripted_server.h"

#include <QJsonDocument>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Runs `task` and returns the ApiException it raised (fails the test when none).
template <typename T> ApiException apiError(QCoro::Task<T>&& task) {
    try {
        await(std::move(task));
    } catch (const ApiException& error) {
        return error;
    }
    // qFatal aborts the test process, so control never falls off the end.
    qFatal("no ApiException raised");
}

// Sets status and body together, with a JSON content type unless another is given.
void answer(httplib::Response& res, int status, const std::string& body,
            const std::string& type = "application/json") {
    res.status = status;
    res.set_content(body, type);
}

} // namespace

class TestAuthApi : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The HTML, object-detail and list-body rows all fall back to "Erro <status>". The latin-1 row
    // leaves detail empty, and the check substitutes the accented text that the client must decode
    // by the declared charset.
    void errorDetails_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("detail");
        QTest::newRow("json detail") << 401 << "{\"detail\":\"invalid_credentials\"}"
                                     << "application/json"
                                     << "invalid_credentials";
        QTest::newRow("html page") << 502 << "<html>bad gateway</html>"
                                   << "text/html"
                                   << "Erro 502";
        QTest::newRow("object detail") << 422 << "{\"detail\":{\"loc\":[\"email\"]}}"
                                       << "application/json"
                                       << "Erro 422";
        QTest::newRow("portuguese detail in latin-1")
            << 400 << QString::fromUtf8("{\"detail\":\"sess\xc3\xa3o expirada\"}")
            << "application/json; charset=iso-8859-1"
            << "";
        QTest::newRow("list body") << 400 << "[1,2]"
                                   << "application/json"
                                   << "Erro 400";
    }
    void errorDetails() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, type);
        QFETCH(QString, detail);
        ScriptedServer server;
        // The latin-1 row sends the body in the charset it declares.
        const std::string bytes =
            type.contains("iso-8859-1") ? body.toLatin1().toStdString() : body.toStdString();
        server.http().Post("/auth/login", [&](const httplib::Request&, httplib::Response& res) {
            answer(res, status, bytes, type.toStdString());
        });
        AuthApi api(server.baseUrl());
        const auto error = apiError(api.login("a@b.c", "secret-pass"));
        QCOMPARE(error.status(), std::optional<int>(status));
        QCOMPARE(error.detail(),
                 detail.isEmpty() ? QString::fromUtf8("sess\xc3\xa3o expirada") : detail);
    }

    void loginSendsBodyAndReadsTokens() {
        ScriptedServer server;
        server.http().Post("/api/auth/login", [](const httplib::Request&, httplib::Response& res) {
            answer(res, 200,
                   "{\"access_token\":\"a1\",\"refresh_token\":\"r1\",\"expires_in\":3600}");
        });
        // Routes are registered under /api, so the login path resolves only if the trailing slash
        // of the base is not doubled.
        AuthApi api(server.baseUrl("/api/")); // a trailing slash on the base path is dropped
        const auto tokens = await(api.login("ana@example.org", "pw"));
        QCOMPARE(tokens.accessToken, QStringLiteral("a1"));
        QCOMPARE(tokens.refreshToken, QStringLiteral("r1"));
        const auto seen = server.requests().at(0);
        // The body must be JSON with exactly email and password, and login must send no
        // authorization header.
        QCOMPARE(seen.contentType.substr(0, 16), std::string("application/json"));
        QCOMPARE(QJsonDocument::fromJson(QByteArray::fromStdString(seen.body)).object(),
                 QJsonObject({{"email", "ana@example.org"}, {"password", "pw"}}));
        QVERIFY(seen.authorization.empty());
    }

    void tokensOfWrongShapeAreNotApiErrors() {
        ScriptedServer server;
        server.http().Post("/auth/refresh", [](const httplib::Request&, httplib::Response& res) {
            // This body has no refresh_token and has a string expires_in, so refresh must raise
            // JsonReadError.
            answer(res, 200, "{\"access_token\":\"a1\",\"expires_in\":\"soon\"}");
        });
        AuthApi api(server.baseUrl());
        QVERIFY_THROWS_EXCEPTION(JsonReadError, await(api.refresh("r")));
    }

    void providers_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");
        // For error rows, offered holds the expected detail instead. In the first row,
        // "apple":"yes" must not count as offered.
        QTest::addColumn<QString>("offered"); // "gao" letters, or an error detail
        QTest::newRow("only exact true counts")
            << "{\"google\": true, \"apple\": \"yes\"}" << 200 << "g";
        QTest::newRow("all three")
            << "{\"google\":true,\"apple\":true,\"orcid\":true}" << 200 << "gao";
        QTest::newRow("error ignores the body") << "{\"detail\":\"nope\"}" << 503 << "Erro 503";
    }
    void providers() {
        QFETCH(QString, body);
        QFETCH(int, status);
        QFETCH(QString, offered);
        ScriptedServer server;
        server.http().Get("/auth/providers", [&](const httplib::Request&, httplib::Response& res) {
            answer(res, status, body.toStdString());
        });
        AuthApi api(server.baseUrl());
        // Error statuses are checked through the detail only, before any provider field is read.
        if (status >= 400) {
            QCOMPARE(apiError(api.providers()).detail(), offered);
            return;
        }
        const auto providers = await(api.providers());
        QCOMPARE(providers.google, offered.contains('g'));
        QCOMPARE(providers.apple, offered.contains('a'));
        QCOMPARE(providers.orcid, offered.contains('o'));
    }

    void profileDefaults() {
        ScriptedServer server;
        server.http().Get("/me", [](const httplib::Request& req, httplib::Response& res) {
            // Only the token "tok" is accepted, so me("other") gets 401 below.
            if (req.get_header_value("authorization") != "Bearer tok")
                return answer(res, 401, "{\"detail\":\"invalid_token\"}");
            // The body has no has_password key, has a null storage_used_bytes and contains a
            // newline and spaces between keys. The profile must default to hasPassword true and
            // storageUsedBytes 0, and read the timestamp as a 64-bit value.
            answer(res, 200,
                   "{\"id\":\"u1\",\"email\":\"e@x\",\"name\":\"N\",\"locale\":null,\n             "
                   "                    "
                   "\"storage_used_bytes\":null,\"terms_accepted_at\":1700000000000}");
        });
        AuthApi api(server.baseUrl());
        const auto me = await(api.me("tok"));
        QVERIFY(me.hasPassword);
        QVERIFY(!me.termsRequired);
        QCOMPARE(me.storageUsedBytes, 0);
        QCOMPARE(me.termsAcceptedAt, std::optional<qint64>(1700000000000));
        QCOMPARE(apiError(api.me("other")).status(), std::optional<int>(401));
    }

    void profileRejectsBadLocaleType() {
        ScriptedServer server;
        server.http().Get("/me", [](const httplib::Request&, httplib::Response& res) {
            // A number where locale expects a string or null must raise JsonReadError.
            answer(res, 200,
                   "{\"id\":\"u1\",\"email\":\"e\",\"name\":\"N\",\"locale\":5,\"has_password\":"
                   "false}");
        });
        AuthApi api(server.baseUrl());
        QVERIFY_THROWS_EXCEPTION(JsonReadError, await(api.me("t")));
    }

    void patchMeSendsOnlyWhatIsGiven() {
        ScriptedServer server;
        server.http().Patch("/me", [](const httplib::Request&, httplib::Response& res) {
            answer(res, 200,
                   "{\"id\":\"u1\",\"email\":\"e\",\"name\":\"N\",\"has_password\":false}");
        });
        AuthApi api(server.baseUrl());
        // The first field is nullopt, so the body must hold only the locale; it is compared as raw
        // bytes, so spacing and key order matter.
        const auto me = await(api.patchMe("t", std::nullopt, QStringLiteral("en")));
        QVERIFY(!me.hasPassword);
        QCOMPARE(QByteArray::fromStdString(server.requests().at(0).body),
                 QByteArray("{\"locale\":\"en\"}"));
    }

    void avatar() {
        ScriptedServer server;
        // Atomic because the handler thread reads it while the test changes it between calls: 404
        // must give no bytes, 200 the body, and 500 an ApiException with "Erro 500".
        std::atomic<int> status = 404;
        server.http().Get("/me/avatar", [&](const httplib::Request&, httplib::Response& res) {
            answer(res, status, status == 200 ? "PNGDATA" : "{}", "image/png");
        });
        AuthApi api(server.baseUrl());
        QVERIFY(!await(api.avatarBytes("t")));
        status = 200;
        QCOMPARE(await(api.avatarBytes("t")).value_or(QByteArray()), QByteArray("PNGDATA"));
        status = 500;
        QCOMPARE(apiError(api.avatarBytes("t")).detail(), QStringLiteral("Erro 500"));
        // avatarUrl is the base URL with /me/avatar appended.
        QCOMPARE(api.avatarUrl(), server.baseUrl("/me/avatar"));
    }

    // Only 200 yields a result; 202 (pending) and 404 both give an empty optional, not an error.
    void oauthResult_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("hasResult");
        QTest::newRow("ready") << 200 << true;
        QTest::newRow("pending") << 202 << false;
        QTest::newRow("unknown state") << 404 << false;
    }
    void oauthResult() {
        QFETCH(int, status);
        QFETCH(bool, hasResult);
        ScriptedServer server;
        server.http().Get(
            "/auth/oauth/result", [&](const httplib::Request& req, httplib::Response& res) {
                // The handler echoes the state back as code, so the check proves that "st&te" was
                // query-encoded and its "&" survived.
                answer(res, status,
                       "{\"code\":\"" + req.get_param_value("state") + "\",\"error\":null}");
            });
        AuthApi api(server.baseUrl());
        const auto result = await(api.oauthResult("st&te"));
        QCOMPARE(result.has_value(), hasResult);
        if (hasResult) {
            QCOMPARE(result->code.value_or(QString()), QStringLiteral("st&te"));
            QVERIFY(!result->error);
        }
    }

    void oauthAuthorizeUrlQuery() {
        ScriptedServer server;
        server.http().Get(
            "/auth/oauth/orcid/authorize", [](const httplib::Request& req, httplib::Response& res) {
                // Any mismatch in redirect_uri, state or code_challenge gets 400, which would
                // surface as an ApiException.
                const bool ok = req.get_param_value("redirect_uri") == "sorvel://oauth/callback" &&
                                req.get_param_value("state") == "S" &&
                                req.get_param_value("code_challenge") == "C";
                answer(res, ok ? 200 : 400, "{\"url\":\"https://idp.example/authorize?x=1\"}");
            });
        AuthApi api(server.baseUrl());
        QCOMPARE(await(api.oauthAuthorizeUrl("C", "orcid", "S")),
                 QUrl("https://idp.example/authorize?x=1"));
    }

    void unreachable_data() {
        QTest::addColumn<bool>("slow");
        QTest::newRow("connection refused") << false;
        QTest::newRow("no answer within the limit") << true;
    }
    // The first row stops the server so the connection is refused. The second keeps it, with the
    // handler sleeping 400ms, past both 100ms limits.
    void unreachable() {
        QFETCH(bool, slow);
        ScriptedServer server;
        server.http().Get("/me", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(400ms);
            answer(res, 200, "{}");
        });
        QUrl url = server.baseUrl();
        if (!slow) {
            server.stop();
        }
        AuthApi api(url, AuthApiLimits{100ms, 100ms});
        const auto error = apiError(api.me("t"));
        QVERIFY(error.isOffline());
        QCOMPARE(error.detail(), QStringLiteral("server_offline"));
        // On an unreachable server, oauthResult gives an empty optional rather than throwing.
        QVERIFY(!await(api.oauthResult("s")));
    }
};

QTEST_GUILESS_MAIN(TestAuthApi)
#include "tst_auth_api.moc"
