/*
 * Routes links and a timer-driven poll into OAuth sign-in completion. A callback link, or a poll
 * that finds a code, ends in completeOAuth. It matches the state against the stored pending
 * sign-in, takes the guard, trades the code for tokens and stores the session. A reset link's
 * token is kept and emitted.
 */
#include "app/deep_links.h"

#include "data/api_exception.h"
#include "data/auth_api.h"
#include "platform/detached_task.h"
#include "state/settings.h"

DeepLinks::DeepLinks(AppSettings* settings, QObject* parent, std::chrono::milliseconds pollInterval)
    : QObject(parent), m_settings(settings) {
    m_poll.setInterval(pollInterval);
    // A tick is skipped while an earlier poll still awaits the server, so slow answers never pile
    // up requests.
    connect(&m_poll, &QTimer::timeout, this, [this] {
        if (!m_polling)
            runDetached(pollPendingOAuth(), "completing the sign-in failed");
    });
}

void DeepLinks::start() {
    recoverPendingOAuth(m_settings->preferences());
    m_poll.start();
}

QUrl DeepLinks::server() const {
    return m_settings->serverUrl().value_or(QUrl(QStringLiteral(SORVEL_DEFAULT_SERVER_URL)));
}

void DeepLinks::handleDeepLink(const QUrl& uri) {
    if (const auto callback = oauthCallbackFromUri(uri)) {
        runDetached(completeOAuth(callback->code, callback->state),
                    "completing the sign-in failed");
        return;
    }
    if (const auto token = resetTokenFromUri(uri)) {
        m_pendingResetToken = *token;
        Q_EMIT resetRequested(*token);
    }
}

QCoro::Task<> DeepLinks::completeOAuth(QString code, QString state) {
    const auto pending = recoverPendingOAuth(m_settings->preferences());
    if (!pending || pending->pkce.state != state || !m_guard.tryStart(state))
        co_return;
    // Copied before the awaits: the object may be gone on resumption, so only self is checked
    // before members are touched.
    QPointer<DeepLinks> self(this);
    auto* settings = m_settings;
    const QUrl serverUrl = server();
    std::optional<AuthTokens> tokens;
    try {
        const auto api = settings->authApi(serverUrl);
        tokens = co_await api->oauthLogin(code, pending->pkce.verifier, pending->provider, state);
    } catch (const ApiException&) {
        clearPendingOAuth(settings->preferences());
    } catch (...) {
        if (self)
            self->m_guard.finish(state);
        throw;
    }
    if (tokens) {
        clearPendingOAuth(settings->preferences());
        co_await settings->setServer(serverUrl, tokens->accessToken, tokens->refreshToken);
    }
    if (self)
        self->m_guard.finish(state);
}

QCoro::Task<> DeepLinks::pollPendingOAuth() {
    const auto pending = pendingOAuthInMemory();
    if (!pending)
        co_return;
    m_polling = true;
    QPointer<DeepLinks> self(this);
    std::optional<OAuthResult> result;
    try {
        const auto api = m_settings->authApi(server());
        result = co_await api->oauthResult(pending->pkce.state);
    } catch (...) {
        // The poll tries again in two seconds.
    }
    if (!self)
        co_return;
    m_polling = false;
    if (!result)
        co_return;
    // A code completes the sign-in, an error clears it, and an answer with neither leaves it for
    // the next tick.
    if (result->code && !result->code->isEmpty())
        co_await completeOAuth(*result->code, pending->pkce.state);
    else if (result->error)
        clearPendingOAuth(m_settings->preferences());
}
