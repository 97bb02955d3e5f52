#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

// The session a sign-in or renewal hands out.
struct AuthTokens {
    QString accessToken;
    QString refreshToken;

    static AuthTokens fromJson(const QJsonObject& json);
};

// The signed-in user's profile as "/me" answers it.
struct MeProfile {
    QString id;
    QString email;
    QString name;
    bool hasPassword = true;
    qint64 storageUsedBytes = 0;
    qint64 storageQuotaBytes = 0;
    qint64 translationUsedChars = 0;
    qint64 translationQuotaChars = 0;
    std::optional<QString> termsVersion;
    std::optional<QString> termsAcceptedVersion;
    std::optional<qint64> termsAcceptedAt;
    bool termsRequired = false;

    static MeProfile fromJson(const QJsonObject& json);
};

// Which OAuth providers the server offers.
struct AuthProviders {
    bool google = false;
    bool apple = false;
    bool orcid = false;

    static AuthProviders fromJson(const QJsonObject& json);
};

// The account part of the server's interface. Holds no token: calls that need the session take
// the access token. Methods are virtual so that tests can stand in a scripted account server.
class AuthApi {
public:
    explicit AuthApi(QUrl baseUrl);
    virtual ~AuthApi();
    AuthApi(const AuthApi&) = delete;
    AuthApi& operator=(const AuthApi&) = delete;

    [[nodiscard]] const QUrl& baseUrl() const { return m_baseUrl; }

    virtual QCoro::Task<AuthTokens> refresh(QString refreshToken);
    virtual QCoro::Task<MeProfile> me(QString accessToken);
    virtual QCoro::Task<QJsonObject> logout(QString accessToken);

private:
    QUrl m_baseUrl;
};
