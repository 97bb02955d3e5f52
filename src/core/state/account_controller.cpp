/*
 * Keeps the signed-in account's profile and runs the commands on it, each as a coroutine that
 * reads the server URL and access token from the settings before it first suspends. The static
 * helpers hold the controller only through a QPointer, so a controller destroyed while a request
 * is pending is found gone after the await and left alone, while the settings, which outlive it,
 * still take the answered profile. A profile the server answers goes both to the settings
 * (applyProfile) and to m_profile, and changed() follows.
 */
#include "state/account_controller.h"

#include "data/api_client.h"
#include "l10n/locale_controller.h"
#include "l10n/locale_resolution.h"
#include "state/settings.h"

AccountController::AccountController(AppSettings* settings, LocaleController* locale,
                                     SessionEnd signOut, SessionEnd afterDeleted, QObject* parent)
    : QObject(parent), m_settings(settings), m_locale(locale), m_signOut(std::move(signOut)),
      m_afterDeleted(std::move(afterDeleted)) {}

bool AccountController::hasSession() const {
    const std::optional<QString>& token = m_settings->accessToken();
    // A session needs both a stored server URL and a non-empty token; a stored but empty token
    // counts as signed out.
    return m_settings->serverUrl().has_value() && token && !token->isEmpty();
}

std::optional<QString> AccountController::name() const {
    // Once the server's profile is held, its name is used even when blank, and then none is
    // answered; the stored name is not consulted.
    const std::optional<QString> name =
        m_profile ? std::optional<QString>(m_profile->name) : m_settings->accountName();
    if (!name || name->trimmed().isEmpty())
        return std::nullopt;
    return name;
}

bool AccountController::deletionNeedsPassword() const {
    // Without a profile, whether the account has a password is unknown, so the password is asked
    // for.
    return !m_profile || m_profile->hasPassword;
}

void AccountController::_keep(const MeProfile& profile) {
    m_profile = profile;
    Q_EMIT changed();
}

QCoro::Task<> AccountController::load() {
    // Hands over to the static _load with a guarded pointer, so the coroutine can tell after its
    // await whether the controller still exists.
    return _load(this);
}

QCoro::Task<> AccountController::_load(QPointer<AccountController> self) {
    if (!self)
        co_return;
    AppSettings* settings = self->m_settings;
    if (self->hasSession()) {
        // Copied before the request, so the values stay fixed for the whole call even if the
        // settings change meanwhile.
        const QUrl server = *settings->serverUrl();
        const QString token = *settings->accessToken();
        std::optional<MeProfile> profile;
        try {
            const auto api = settings->authApi(server);
            profile = co_await api->me(token);
        } catch (const std::exception&) {
            // The stored copy stays; nothing is reported.
        }
        // If the controller was destroyed during the request, the coroutine stops here: even the
        // loading flag is not touched.
        if (!self)
            co_return;
        if (profile) {
            settings->applyProfile(*profile);
            self->m_profile = profile;
        }
    }
    // Loading ends whether the request succeeded, failed or was never made, so the screens stop
    // waiting in every case.
    self->m_loading = false;
    Q_EMIT self->changed();
}

QCoro::Task<AccountController::Result> AccountController::rename(QString name) {
    // Only the empty string is answered at once, with success and no request; any other text goes
    // to the server as given.
    if (name.isEmpty())
        return []() -> QCoro::Task<Result> { co_return std::nullopt; }();
    return _patch(this, std::move(name), std::nullopt);
}

QCoro::Task<AccountController::Result>
AccountController::setAppLanguage(std::optional<QString> preference) {
    // "System" tells the server the language shown when it was chosen.
    const QString language = effectiveLanguageCode(preference, m_locale->locale());
    // Stored before the server is told, so the local choice holds even when there is no session or
    // the request fails.
    m_settings->setAppLocale(preference);
    return _patch(this, std::nullopt, language);
}

QCoro::Task<AccountController::Result> AccountController::_patch(QPointer<AccountController> self,
                                                                 std::optional<QString> name,
                                                                 std::optional<QString> language) {
    // Without a session nothing is sent and success is answered.
    if (!self || !self->hasSession())
        co_return std::nullopt;
    AppSettings* settings = self->m_settings;
    const QUrl server = *settings->serverUrl();
    const QString token = *settings->accessToken();
    try {
        const auto api = settings->authApi(server);
        const MeProfile updated = co_await api->patchMe(token, name, language);
        // The settings take the profile even if the controller is gone; only the in-memory copy
        // and changed() need the controller.
        settings->applyProfile(updated);
        if (self)
            self->_keep(updated);
    } catch (const ApiException& error) {
        // An API refusal carries the server's error; any other exception is answered as a failure
        // without server detail.
        co_return AccountFailure{error};
    } catch (const std::exception&) {
        co_return AccountFailure{};
    }
    co_return std::nullopt;
}

QCoro::Task<bool> AccountController::signOut() {
    // The controller may be gone when the session ended: nothing of it is used afterwards.
    const SessionEnd end = m_signOut;
    if (!end)
        co_return false;
    try {
        // A SessionEnd that throws, either when called or when awaited, answers false.
        auto signingOut = end();
        co_await signingOut;
    } catch (const std::exception&) {
        co_return false;
    }
    co_return true;
}

QCoro::Task<AccountController::Result>
AccountController::deleteAccount(std::optional<QString> password) {
    if (!hasSession())
        co_return std::nullopt;
    // Everything used after the awaits is captured now; only deleted() reaches the controller, and
    // only while it still exists.
    QPointer<AccountController> self(this);
    AppSettings* settings = m_settings;
    const SessionEnd afterDeleted = m_afterDeleted;
    const QUrl server = *settings->serverUrl();
    const QString token = *settings->accessToken();
    try {
        const auto api = settings->authApi(server);
        auto deleting = api->deleteMe(token, password);
        co_await deleting;
    } catch (const ApiException& error) {
        co_return AccountFailure{error};
    } catch (const std::exception&) {
        co_return AccountFailure{};
    }
    // Emitted once the server confirmed the deletion and before any local clean-up.
    if (self)
        Q_EMIT self->deleted();
    // The account is gone: the library and the session go too.
    bool cleaned = false;
    // An exception from afterDeleted is swallowed; cleaned stays false so the fallback below still
    // runs.
    try {
        if (afterDeleted) {
            auto cleaning = afterDeleted();
            co_await cleaning;
            cleaned = true;
        }
    } catch (const std::exception&) {
    }
    // When no afterDeleted is given or it threw, the session alone is cleared so the deleted
    // account does not stay signed in.
    if (!cleaned) {
        auto cleared = settings->clearSession();
        co_await cleared;
    }
    // Success reports the server deletion; a failed afterDeleted is not reported.
    co_return std::nullopt;
}

QCoro::Task<std::optional<ApiException>>
AccountController::connectServer(AppSettings* settings, QUrl address, QString token) {
    // Address-only: no token was given and no server is configured yet, so only the address is
    // checked and stored.
    const bool addressOnly = token.isEmpty() && !settings->isConfigured();
    std::optional<ApiException> failure;
    try {
        // A throwaway client asks for the article list; only an ApiException is caught, any other
        // exception leaves the coroutine.
        ApiClient probe(address, token);
        auto listed = probe.listArticles();
        co_await listed;
    } catch (const ApiException& error) {
        failure = error;
    }
    // The server answered a session-less probe: the address is good for signing in.
    const bool answered = failure && addressOnly && failure->status() == 401;
    // With no token and nothing configured, a 401 proves the server answered and the address is
    // stored; a 401 with a token, or any other failure, is answered without storing anything.
    if (failure && !answered)
        co_return failure;
    // Address-only stores the URL alone; otherwise the server and token are stored together.
    if (addressOnly) {
        auto stored = settings->setServerUrl(address);
        co_await stored;
    } else {
        auto stored = settings->setServer(address, token);
        co_await stored;
    }
    co_return std::nullopt;
}
