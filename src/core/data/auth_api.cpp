#include "data/auth_api.h"

#include "data/api_exception.h"

// Placeholder until the account client lands: every call reports the server as unreachable.

AuthTokens AuthTokens::fromJson(const QJsonObject& json) {
    return {json.value(QStringLiteral("access_token")).toString(),
            json.value(QStringLiteral("refresh_token")).toString()};
}

MeProfile MeProfile::fromJson(const QJsonObject& json) {
    MeProfile p;
    p.id = json.value(QStringLiteral("id")).toString();
    p.email = json.value(QStringLiteral("email")).toString();
    p.name = json.value(QStringLiteral("name")).toString();
    return p;
}

AuthProviders AuthProviders::fromJson(const QJsonObject& json) {
    return {json.value(QStringLiteral("google")) == QJsonValue(true),
            json.value(QStringLiteral("apple")) == QJsonValue(true),
            json.value(QStringLiteral("orcid")) == QJsonValue(true)};
}

AuthApi::AuthApi(QUrl baseUrl) : m_baseUrl(std::move(baseUrl)) {}
AuthApi::~AuthApi() = default;

QCoro::Task<AuthTokens> AuthApi::refresh(QString) {
    throw ApiException::offline();
    co_return AuthTokens{};
}

QCoro::Task<MeProfile> AuthApi::me(QString) {
    throw ApiException::offline();
    co_return MeProfile{};
}

QCoro::Task<QJsonObject> AuthApi::logout(QString) {
    throw ApiException::offline();
    co_return QJsonObject{};
}
