/*
 * Keeps a PKCE authorization attempt alive across the trip through the browser and recognizes the
 * links the app is opened with. A pending attempt lives in a process-wide static and, as a JSON
 * string, in QSettings. startPendingOAuth writes both, and clearPendingOAuth erases both.
 * recoverPendingOAuth prefers the memory copy; otherwise it reloads the stored copy, and keeps and
 * caches it only if it is at most fifteen minutes old. OAuthCompletionGuard stops one state from
 * being completed twice at the same time, and the two FromUri functions turn incoming links into a
 * code and state or into a reset token.
 */
#include "data/oauth_pkce.h"

#include "data/json_read.h"
#include "data/json_text.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSettings>
#include <QUrlQuery>

namespace {

const QString kPendingKey = QStringLiteral("oauth.pending");
// 15 × 60 × 1000 = 900000 ms; a stored attempt older than this is discarded when it is recovered.
constexpr qint64 kPendingLifetimeMs = 15LL * 60 * 1000;

// One optional shared by every function below, held in a function-local static.
std::optional<PendingOAuth>& _inMemory() {
    static std::optional<PendingOAuth> pending;
    return pending;
}

QString _randomText(int length) {
    // These 66 characters are the unreserved URL characters, so the state and verifier need no
    // escaping in a query; system() draws on the operating system's generator.
    static const QString alphabet =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~");
    QString text;
    text.reserve(length);
    auto* random = QRandomGenerator::system();
    for (int i = 0; i < length; ++i)
        text.append(alphabet.at(static_cast<qsizetype>(random->bounded(alphabet.size()))));
    return text;
}

// The first segment of the link's path; an absent path is one empty segment.
QString _firstSegment(const QUrl& uri) {
    // For example, "/callback" and "/callback/extra" both give "callback".
    QString path = uri.path();
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return path.section(QLatin1Char('/'), 0, 0);
}

} // namespace

OAuthPkce OAuthPkce::generate() {
    OAuthPkce pkce;
    pkce.state = _randomText(24);
    pkce.verifier = _randomText(64);
    pkce.challenge = challengeFor(pkce.verifier);
    return pkce;
}

QString OAuthPkce::challengeFor(const QString& verifier) {
    // SHA-256 gives 32 bytes, which base64url without padding turns into 43 characters.
    const auto digest = QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(
        digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

void startPendingOAuth(QSettings* preferences, const PendingOAuth& pending) {
    _inMemory() = pending;
    const QByteArray json =
        orderedJsonObject({{QStringLiteral("provider"), pending.provider},
                           {QStringLiteral("state"), pending.pkce.state},
                           {QStringLiteral("verifier"), pending.pkce.verifier},
                           {QStringLiteral("challenge"), pending.pkce.challenge},
                           {QStringLiteral("startedAt"), pending.startedAt.toMSecsSinceEpoch()}});
    // sync writes the setting out at once, so a restart during the browser round trip can still
    // recover it.
    preferences->setValue(kPendingKey, QString::fromUtf8(json));
    preferences->sync();
}

std::optional<PendingOAuth> recoverPendingOAuth(QSettings* preferences, QDateTime now) {
    // The memory copy is returned without the age check.
    if (_inMemory())
        return _inMemory();
    if (!preferences->contains(kPendingKey))
        return std::nullopt;
    std::optional<PendingOAuth> pending;
    try {
        const auto json =
            jsonread::parseObject(preferences->value(kPendingKey).toString().toUtf8(), kPendingKey);
        PendingOAuth read;
        read.provider = jsonread::requiredString(json, QStringLiteral("provider"));
        read.pkce.state = jsonread::requiredString(json, QStringLiteral("state"));
        read.pkce.verifier = jsonread::requiredString(json, QStringLiteral("verifier"));
        read.pkce.challenge = jsonread::requiredString(json, QStringLiteral("challenge"));
        read.startedAt = QDateTime::fromMSecsSinceEpoch(
            jsonread::requiredInteger(json, QStringLiteral("startedAt")), Qt::UTC);
        // Example: 10 minutes after the start the age is 600000 ≤ 900000, so the attempt is kept;
        // after 16 minutes it is 960000, so it is dropped.
        if (now.toMSecsSinceEpoch() - read.startedAt.toMSecsSinceEpoch() <= kPendingLifetimeMs)
            pending = read;
    } catch (const JsonReadError&) {
    }
    // An unreadable or expired entry is removed, so it is not parsed again on the next call.
    if (!pending) {
        preferences->remove(kPendingKey);
        return std::nullopt;
    }
    // The recovered copy is cached, so later calls skip the settings.
    _inMemory() = pending;
    return pending;
}

void clearPendingOAuth(QSettings* preferences) {
    _inMemory().reset();
    preferences->remove(kPendingKey);
    preferences->sync();
}

std::optional<PendingOAuth> pendingOAuthInMemory() {
    return _inMemory();
}

void forgetPendingOAuthInMemory() {
    // The stored copy stays, so recoverPendingOAuth can load it again from the settings.
    _inMemory().reset();
}

// Returns false while the same state is already being completed; every true must be followed by
// finish(state), or that state stays blocked.
bool OAuthCompletionGuard::tryStart(const QString& state) {
    if (m_running.contains(state))
        return false;
    m_running.insert(state);
    return true;
}

void OAuthCompletionGuard::finish(const QString& state) {
    m_running.remove(state);
}

std::optional<OAuthCallback> oauthCallbackFromUri(const QUrl& uri) {
    // Scheme, host and first path segment must all match; any other link is not a callback.
    if (uri.scheme() != QStringLiteral("sorvel") || uri.host() != QStringLiteral("oauth") ||
        _firstSegment(uri) != QStringLiteral("callback"))
        return std::nullopt;
    const QUrlQuery query(uri);
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    // A link without a code is ignored; a missing state comes back as an empty string.
    if (code.isEmpty())
        return std::nullopt;
    return OAuthCallback{code, query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded)};
}

std::optional<QString> resetTokenFromUri(const QUrl& uri) {
    if (uri.scheme() != QStringLiteral("sorvel") || uri.host() != QStringLiteral("auth") ||
        _firstSegment(uri) != QStringLiteral("reset"))
        return std::nullopt;
    const QString token =
        QUrlQuery(uri).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    // An empty or missing token means the link is not a reset link.
    if (token.isEmpty())
        return std::nullopt;
    return token;
}
