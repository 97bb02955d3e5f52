#pragma once

#include "data/oauth_pkce.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class AppSettings;

// The root's handling of "sorvel://" links and of a pending OAuth sign-in: a callback link
// completes the sign-in, a reset link asks for the new-password page, and a poll every two
// seconds completes a sign-in whose link the desktop never delivered. A completion runs once
// per state, whichever of link and poll comes first.
class DeepLinks : public QObject {
    Q_OBJECT

public:
    explicit DeepLinks(AppSettings* settings, QObject* parent = nullptr,
                       std::chrono::milliseconds pollInterval = std::chrono::seconds(2));

    // Recovers a pending sign-in from an earlier run and starts the poll.
    void start();
    // How often a pending sign-in is polled (two seconds unless changed).
    void setPollInterval(std::chrono::milliseconds interval) { m_poll.setInterval(interval); }

    void handleDeepLink(const QUrl& uri);
    QCoro::Task<> completeOAuth(QString code, QString state);
    QCoro::Task<> pollPendingOAuth();

    // A reset token that arrived before anything could show it.
    [[nodiscard]] const std::optional<QString>& pendingResetToken() const {
        return m_pendingResetToken;
    }
    void takePendingResetToken() { m_pendingResetToken.reset(); }

    // The server for OAuth: the stored one, else the build's default.
    [[nodiscard]] QUrl server() const;

Q_SIGNALS:
    // A reset link arrived: the root opens the new-password page (and then takes the token).
    void resetRequested(const QString& token);

private:
    AppSettings* m_settings;
    OAuthCompletionGuard m_guard;
    QTimer m_poll;
    std::optional<QString> m_pendingResetToken;
    bool m_polling = false;
};
