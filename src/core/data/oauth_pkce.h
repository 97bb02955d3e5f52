#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

class QSettings;

// PKCE values of one OAuth sign-in (S256).
struct OAuthPkce {
    QString state;     // 24 random characters; binds the callback to this sign-in
    QString verifier;  // 64 random characters
    QString challenge; // unpadded base64url SHA-256 of the verifier

    // Random characters from the system's cryptographically secure generator.
    static OAuthPkce generate();
    static QString challengeFor(const QString& verifier);
};

// A sign-in in progress; at most one exists, held in memory for the process and persisted under
// "oauth.pending" so that it survives a restart for 15 minutes.
struct PendingOAuth {
    QString provider;
    OAuthPkce pkce;
    QDateTime startedAt = QDateTime::currentDateTimeUtc();
};

void startPendingOAuth(QSettings* preferences, const PendingOAuth& pending);
std::optional<PendingOAuth> recoverPendingOAuth(QSettings* preferences,
                                                QDateTime now = QDateTime::currentDateTimeUtc());
void clearPendingOAuth(QSettings* preferences);
// The in-memory pending sign-in alone (the poll looks only there).
std::optional<PendingOAuth> pendingOAuthInMemory();
// Forgets the in-memory one without touching the preference store, as a restart would.
void forgetPendingOAuthInMemory();

// Which OAuth states have a completion running, so a deep link and a poll result arriving
// together complete the sign-in once.
class OAuthCompletionGuard {
public:
    bool tryStart(const QString& state);
    void finish(const QString& state);

private:
    QSet<QString> m_running;
};

struct OAuthCallback {
    QString code;
    QString state;
};

// "sorvel://oauth/callback?code=…&state=…" with a non-empty code.
std::optional<OAuthCallback> oauthCallbackFromUri(const QUrl& uri);
// "sorvel://auth/reset?token=…" with a non-empty token.
std::optional<QString> resetTokenFromUri(const QUrl& uri);
