#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;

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

// Which OAuth providers the server offers: each only when the server says exactly true.
struct AuthProviders {
    bool google = false;
    bool apple = false;
    bool orcid = false;

    static AuthProviders fromJson(const QJsonObject& json);
};

// The outcome of an OAuth sign-in as the server saw it.
struct OAuthResult {
    std::optional<QString> code;
    std::optional<QString> error;
};

// How long the account calls wait for the server's answer to begin.
struct AuthApiLimits {
    std::chrono::milliseconds call{std::chrono::seconds(20)};
    std::chrono::milliseconds oauthResult{std::chrono::seconds(10)};
};

// The account part of the server's interface. Holds no token: calls that need the session take
// the access token, and it never renews a session by itself. Failures are ApiException; an
// answer of the wrong shape is a JsonReadError. Methods are virtual so that tests can stand in
// a scripted account server.
class AuthApi {
public:
    using Limits = AuthApiLimits;

    explicit AuthApi(QUrl baseUrl, Limits limits = {});
    virtual ~AuthApi();
    AuthApi(const AuthApi&) = delete;
    AuthApi& operator=(const AuthApi&) = delete;

    [[nodiscard]] const QUrl& baseUrl() const { return m_baseUrl; }

    virtual QCoro::Task<AuthTokens> login(QString email, QString password);
    virtual QCoro::Task<QJsonObject> registerAccount(QString email, QString name, QString password);
    virtual QCoro::Task<QJsonObject> forgotPassword(QString email);
    virtual QCoro::Task<QJsonObject> resetPassword(QString password, QString token);
    virtual QCoro::Task<AuthTokens> refresh(QString refreshToken);
    virtual QCoro::Task<QJsonObject> logout(QString accessToken);
    virtual QCoro::Task<AuthProviders> providers();
    virtual QCoro::Task<QUrl> oauthAuthorizeUrl(QString challenge, QString provider, QString state);
    virtual QCoro::Task<AuthTokens> oauthLogin(QString code, QString verifier, QString provider,
                                               QString state);
    virtual QCoro::Task<std::optional<OAuthResult>> oauthResult(QString state);
    virtual QCoro::Task<MeProfile> me(QString accessToken);
    virtual QCoro::Task<MeProfile> patchMe(QString accessToken,
                                           std::optional<QString> name = std::nullopt,
                                           std::optional<QString> locale = std::nullopt);
    virtual QCoro::Task<MeProfile> acceptTerms(QString accessToken, QString version);
    virtual QCoro::Task<> deleteMe(QString accessToken, std::optional<QString> password);
    virtual QCoro::Task<std::optional<QByteArray>> avatarBytes(QString accessToken);
    [[nodiscard]] QUrl avatarUrl() const;

private:
    enum class ErrorForm { detailOrStatus, statusOnly };
    struct Answer {
        int status = 0;
        QByteArray body;
    };

    QCoro::Task<Answer> _call(QByteArray method, QString path, std::optional<QByteArray> body,
                              std::optional<QString> accessToken, ErrorForm errors,
                              QList<std::pair<QString, QString>> query = {});
    QCoro::Task<QJsonObject> _object(QByteArray method, QString path,
                                     std::optional<QByteArray> body,
                                     std::optional<QString> accessToken = std::nullopt);

    QUrl m_baseUrl;
    Limits m_limits;
    std::unique_ptr<QNetworkAccessManager> m_http;
};
