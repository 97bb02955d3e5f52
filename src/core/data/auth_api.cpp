/*
 * Speaks to the server's account endpoints: sign-in, registration, password reset, session
 * renewal, OAuth and the user's profile. Every call that reaches the server, except oauthResult,
 * goes through _call. It builds the URL and request, attaches a JSON body and a bearer token when
 * given, waits under the call time limit and turns any status of 400 or more into an ApiException.
 * _object then reads the answer as a JSON object. The AuthTokens, MeProfile and AuthProviders
 * fromJson readers turn those objects into the values the callers get back.
 */
#include "data/auth_api.h"

#include "data/api_exception.h"
#include "data/http_transport.h"
#include "data/json_read.h"
#include "data/json_text.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {

// The redirect URI sent both when asking for the authorize URL and when exchanging the code in
// oauthLogin, so the two requests carry the same string.
const QString kCallback = QStringLiteral("sorvel://oauth/callback");

// "detail" when the body is a JSON object whose "detail" is a string, else "Erro " + status.
QString _detailOf(int status, const QByteArray& body, const QByteArray& contentType) {
    // The body becomes text through its content type before parsing. A body that is not JSON gives
    // a null document whose object() is empty, so the lookup is harmless and the isObject check
    // below decides.
    const QJsonDocument document =
        QJsonDocument::fromJson(http::decodeBody(body, contentType).toUtf8());
    const QJsonValue detail = document.object().value(QStringLiteral("detail"));
    // Example: {"detail":"x"} gives "x", while {"detail":3} or an array body with status 422 gives
    // "Erro 422".
    if (document.isObject() && detail.isString())
        return detail.toString();
    return QStringLiteral("Erro ") + QString::number(status);
}

} // namespace

AuthTokens AuthTokens::fromJson(const QJsonObject& json) {
    AuthTokens tokens{jsonread::requiredString(json, QStringLiteral("access_token")),
                      jsonread::requiredString(json, QStringLiteral("refresh_token"))};
    (void)jsonread::optionalInteger(json, QStringLiteral("expires_in")); // checked, not used
    return tokens;
}

MeProfile MeProfile::fromJson(const QJsonObject& json) {
    MeProfile p;
    p.id = jsonread::requiredString(json, QStringLiteral("id"));
    p.email = jsonread::requiredString(json, QStringLiteral("email"));
    p.name = jsonread::requiredString(json, QStringLiteral("name"));
    // Compared against false rather than read as a bool. A missing key, or any value other than
    // JSON false, counts as having a password, so only an explicit false clears it.
    p.hasPassword = json.value(QStringLiteral("has_password")) != QJsonValue(false);
    // Usage and quota figures that are absent read as 0.
    const auto integer = [&](const char* key) {
        return jsonread::optionalInteger(json, QString::fromLatin1(key)).value_or(0);
    };
    p.storageUsedBytes = integer("storage_used_bytes");
    p.storageQuotaBytes = integer("storage_quota_bytes");
    p.translationUsedChars = integer("translation_used_chars");
    p.translationQuotaChars = integer("translation_quota_chars");
    p.termsVersion = jsonread::optionalString(json, QStringLiteral("terms_version"));
    p.termsAcceptedVersion =
        jsonread::optionalString(json, QStringLiteral("terms_accepted_version"));
    p.termsAcceptedAt = jsonread::optionalInteger(json, QStringLiteral("terms_accepted_at"));
    // Unlike hasPassword, only an explicit true sets this; a missing key or any other value means
    // false.
    p.termsRequired = json.value(QStringLiteral("terms_required")) == QJsonValue(true);
    (void)jsonread::optionalString(json, QStringLiteral("locale")); // read, not used
    return p;
}

AuthProviders AuthProviders::fromJson(const QJsonObject& json) {
    // Strict equality with true: a missing key, the string "true" or the number 1 all leave the
    // provider off.
    const auto on = [&](const char* key) {
        return json.value(QString::fromLatin1(key)) == QJsonValue(true);
    };
    return {on("google"), on("apple"), on("orcid")};
}

AuthApi::AuthApi(QUrl baseUrl, Limits limits)
    : m_baseUrl(std::move(baseUrl)), m_limits(limits),
      m_http(std::make_unique<QNetworkAccessManager>()) {}

AuthApi::~AuthApi() = default;

QCoro::Task<AuthApi::Answer> AuthApi::_call(QByteArray method, QString path,
                                            std::optional<QByteArray> body,
                                            std::optional<QString> accessToken, ErrorForm errors,
                                            QList<std::pair<QString, QString>> query) {
    // The query is applied only when there is one, so calls without parameters send the bare
    // endpoint URL.
    QUrl url = http::endpoint(m_baseUrl, path);
    if (!query.isEmpty())
        http::setQuery(url, query);
    // The request starts with no body. The body and the JSON content type are added together only
    // when a body is given, so GETs carry neither.
    http::Outgoing outgoing{method, http::makeRequest(url), std::nullopt, {}};
    if (body) {
        outgoing.body = *body;
        outgoing.request.setHeader(QNetworkRequest::ContentTypeHeader,
                                   QStringLiteral("application/json"));
    }
    // Calls without a token reach the server with no authorization header at all.
    if (accessToken)
        outgoing.request.setRawHeader("authorization", "Bearer " + accessToken->toUtf8());
    // The call limit bounds the wait for the answer to begin. readAll then supplies the status,
    // body and content type used below.
    auto reply = co_await http::begin(m_http.get(), std::move(outgoing), m_limits.call);
    const auto response = co_await http::readAll(std::move(reply));
    // Only 400 and above are errors, and any lower status is returned with its body. statusOnly
    // gives the bare "Erro <status>", while detailOrStatus prefers the server's "detail" string.
    if (response.status >= 400) {
        throw ApiException(response.status,
                           errors == ErrorForm::statusOnly
                               ? QStringLiteral("Erro ") + QString::number(response.status)
                               : _detailOf(response.status, response.body, response.contentType));
    }
    co_return Answer{response.status, response.body};
}

QCoro::Task<QJsonObject> AuthApi::_object(QByteArray method, QString path,
                                          std::optional<QByteArray> body,
                                          std::optional<QString> accessToken) {
    const auto answer = co_await _call(method, path, std::move(body), std::move(accessToken),
                                       ErrorForm::detailOrStatus);
    // An empty or whitespace-only body, such as a 204 brings, becomes an empty object instead of
    // reaching the parser.
    if (answer.body.trimmed().isEmpty())
        co_return QJsonObject{};
    co_return jsonread::parseObject(answer.body, path);
}

QCoro::Task<AuthTokens> AuthApi::login(QString email, QString password) {
    const QByteArray body = orderedJsonObject(
        {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}});
    const auto json =
        co_await _object(QByteArrayLiteral("POST"), QStringLiteral("/auth/login"), body);
    co_return AuthTokens::fromJson(json);
}

QCoro::Task<QJsonObject> AuthApi::registerAccount(QString email, QString name, QString password) {
    // Registration always sends locale "pt" and accepted_terms true alongside the user's fields.
    const QByteArray body = orderedJsonObject({{QStringLiteral("email"), email},
                                               {QStringLiteral("password"), password},
                                               {QStringLiteral("name"), name},
                                               {QStringLiteral("locale"), "pt"},
                                               {QStringLiteral("accepted_terms"), true}});
    co_return co_await _object(QByteArrayLiteral("POST"), QStringLiteral("/auth/register"), body);
}

QCoro::Task<QJsonObject> AuthApi::forgotPassword(QString email) {
    const QByteArray body = orderedJsonObject({{QStringLiteral("email"), email}});
    co_return co_await _object(QByteArrayLiteral("POST"), QStringLiteral("/auth/forgot"), body);
}

QCoro::Task<QJsonObject> AuthApi::resetPassword(QString password, QString token) {
    const QByteArray body = orderedJsonObject(
        {{QStringLiteral("token"), token}, {QStringLiteral("password"), password}});
    co_return co_await _object(QByteArrayLiteral("POST"), QStringLiteral("/auth/reset"), body);
}

QCoro::Task<AuthTokens> AuthApi::refresh(QString refreshToken) {
    // No access token is sent; the refresh token travels only in the body.
    const QByteArray body = orderedJsonObject({{QStringLiteral("refresh_token"), refreshToken}});
    const auto json =
        co_await _object(QByteArrayLiteral("POST"), QStringLiteral("/auth/refresh"), body);
    co_return AuthTokens::fromJson(json);
}

QCoro::Task<QJsonObject> AuthApi::logout(QString accessToken) {
    // A literal empty object is sent so the request still carries a body and the JSON content
    // type.
    const QByteArray body = "{}";
    co_return co_await _object(QByteArrayLiteral("POST"), QStringLiteral("/auth/logout"), body,
                               accessToken);
}

QCoro::Task<AuthProviders> AuthApi::providers() {
    // statusOnly makes a failure report just "Erro <status>". The body goes straight to
    // parseObject, without the empty-body allowance of _object.
    const auto answer = co_await _call(QByteArrayLiteral("GET"), QStringLiteral("/auth/providers"),
                                       std::nullopt, std::nullopt, ErrorForm::statusOnly);
    co_return AuthProviders::fromJson(
        jsonread::parseObject(answer.body, QStringLiteral("/auth/providers")));
}

QCoro::Task<QUrl> AuthApi::oauthAuthorizeUrl(QString challenge, QString provider, QString state) {
    // The provider is inserted into the path as given; for example, "google" gives
    // /auth/oauth/google/authorize.
    const QString path = QStringLiteral("/auth/oauth/") + provider + QStringLiteral("/authorize");
    // Carries the PKCE challenge; oauthLogin later sends the matching verifier together with the
    // same state.
    const QList<std::pair<QString, QString>> query = {
        {QStringLiteral("redirect_uri"), kCallback},
        {QStringLiteral("state"), state},
        {QStringLiteral("code_challenge"), challenge}};
    const auto answer = co_await _call(QByteArrayLiteral("GET"), path, std::nullopt, std::nullopt,
                                       ErrorForm::detailOrStatus, query);
    const auto json = jsonread::parseObject(answer.body, path);
    // The answer must hold the sign-in address under "url", which becomes the returned QUrl.
    co_return QUrl(jsonread::requiredString(json, QStringLiteral("url")));
}

QCoro::Task<AuthTokens> AuthApi::oauthLogin(QString code, QString verifier, QString provider,
                                            QString state) {
    const QByteArray body = orderedJsonObject({{QStringLiteral("code"), code},
                                               {QStringLiteral("redirect_uri"), kCallback},
                                               {QStringLiteral("code_verifier"), verifier},
                                               {QStringLiteral("state"), state}});
    const auto json = co_await _object(QByteArrayLiteral("POST"),
                                       QStringLiteral("/auth/oauth/") + provider, body);
    co_return AuthTokens::fromJson(json);
}

QCoro::Task<std::optional<OAuthResult>> AuthApi::oauthResult(QString state) {
    // Every failure here is "no result yet": the poll simply tries again.
    try {
        // Bypasses _call so that no status turns into an exception: any answer other than 200 is
        // read as no result yet.
        QUrl url = http::endpoint(m_baseUrl, QStringLiteral("/auth/oauth/result"));
        http::setQuery(url, {{QStringLiteral("state"), state}});
        http::Outgoing outgoing{QByteArrayLiteral("GET"), http::makeRequest(url), {}, {}};
        // Uses its own oauthResult limit (10 s by default, against 20 s for the other calls).
        auto reply = co_await http::begin(m_http.get(), std::move(outgoing), m_limits.oauthResult);
        const auto response = co_await http::readAll(std::move(reply));
        if (response.status != 200)
            co_return std::nullopt;
        const auto json = jsonread::parseObject(response.body, QStringLiteral("oauth result"));
        // Either member may be absent; a 200 answer with neither still yields a result rather than
        // nullopt.
        co_return OAuthResult{jsonread::optionalString(json, QStringLiteral("code")),
                              jsonread::optionalString(json, QStringLiteral("error"))};
    } catch (const std::exception&) {
        // Anything derived from std::exception that is thrown while sending, reading or parsing
        // ends here as nullopt, the same as an answer other than 200.
        co_return std::nullopt;
    }
}

QCoro::Task<MeProfile> AuthApi::me(QString accessToken) {
    const auto answer = co_await _call(QByteArrayLiteral("GET"), QStringLiteral("/me"),
                                       std::nullopt, accessToken, ErrorForm::detailOrStatus);
    co_return MeProfile::fromJson(jsonread::parseObject(answer.body, QStringLiteral("/me")));
}

QCoro::Task<MeProfile> AuthApi::patchMe(QString accessToken, std::optional<QString> name,
                                        std::optional<QString> locale) {
    // Only the fields passed are sent; for example, patchMe(token, std::nullopt, "en") sends a
    // body holding just locale.
    JsonMembers members;
    if (name)
        members.append({QStringLiteral("name"), *name});
    if (locale)
        members.append({QStringLiteral("locale"), *locale});
    const QByteArray body = orderedJsonObject(members);
    co_return MeProfile::fromJson(
        co_await _object(QByteArrayLiteral("PATCH"), QStringLiteral("/me"), body, accessToken));
}

QCoro::Task<MeProfile> AuthApi::acceptTerms(QString accessToken, QString version) {
    const QByteArray body = orderedJsonObject({{QStringLiteral("version"), version}});
    co_return MeProfile::fromJson(co_await _object(QByteArrayLiteral("POST"),
                                                   QStringLiteral("/me/terms"), body, accessToken));
}

QCoro::Task<> AuthApi::deleteMe(QString accessToken, std::optional<QString> password) {
    // Without a password the body is a bare {}, so the DELETE still carries a JSON body.
    const QByteArray body =
        password ? orderedJsonObject({{QStringLiteral("password"), *password}}) : "{}";
    // The answer body is discarded; success is simply the absence of an exception.
    co_await _call(QByteArrayLiteral("DELETE"), QStringLiteral("/me"), body, accessToken,
                   ErrorForm::detailOrStatus);
}

QCoro::Task<std::optional<QByteArray>> AuthApi::avatarBytes(QString accessToken) {
    try {
        // The raw bytes are returned unparsed, whatever their content type.
        const auto answer = co_await _call(QByteArrayLiteral("GET"), QStringLiteral("/me/avatar"),
                                           std::nullopt, accessToken, ErrorForm::statusOnly);
        co_return answer.body;
    } catch (const ApiException& error) {
        // Only a 404 becomes nullopt; any other ApiException is rethrown to the caller.
        if (error.status() != 404)
            throw;
    }
    co_return std::nullopt;
}

// Builds the same address that avatarBytes fetches, with no token or request attached.
QUrl AuthApi::avatarUrl() const {
    return http::endpoint(m_baseUrl, QStringLiteral("/me/avatar"));
}
