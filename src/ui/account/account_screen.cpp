/*
 * Keeps the state every account screen shares (settings, language, frame, busy flag, error) and
 * adds the OAuth start flow on top. setError and setBusy are the only writers of that state;
 * subclasses react through busyChanged and retranslate. AccountOAuthScreen loads the offered
 * providers in a detached task. startOAuth checks those providers, stores a pending sign-in, asks
 * the server for the authorize address and opens it in the browser.
 */
#include "account/account_screen.h"

#include "account/account_field.h"
#include "account/account_shell.h"
#include "account/account_text.h"
#include "data/api_exception.h"
#include "data/auth_api.h"
#include "data/oauth_pkce.h"
#include "l10n/app_localizations.h"
#include "l10n/error_messages.h"
#include "l10n/locale_controller.h"
#include "platform/detached_task.h"
#include "platform/external_links.h"
#include "state/account_server.h"
#include "state/settings.h"
#include "widgets/page_stack.h"

#include <QVBoxLayout>

#include <exception>

// AccountScreen

AccountScreen::AccountScreen(AppSettings* settings, LocaleController* language, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_language(language), m_shell(new AccountShell(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_shell);
    // Without a LocaleController the screen stays in English and never retranslates.
    if (language)
        connect(language, &LocaleController::changed, this, [this] {
            m_shell->retranslate(l10n());
            retranslate();
        });
    // Only the shell is translated here: retranslate() is pure virtual, and the subclass does not
    // exist yet while this constructor runs.
    m_shell->retranslate(l10n());
}

AccountScreen::~AccountScreen() = default;

SubmitForm AccountScreen::submitForm() {
    // Both callbacks capture a raw this, so the SubmitForm must not be used after the screen is
    // destroyed.
    return {[this](bool busy) { setBusy(busy); }, [this](const QString& error) { setError(error); },
            &l10n()};
}

bool AccountScreen::isOpen() const {
    const PageStack* stack = pages();
    if (!stack)
        return true;
    // The screen may sit inside a page (the terms in front of the library) rather than be one.
    const QWidget* page = this;
    // Climbs to the ancestor that sits directly under the stack, then asks whether that page is
    // still on it.
    while (page->parentWidget() != stack)
        page = page->parentWidget();
    return stack->contains(page);
}

const AppLocalizations& AccountScreen::l10n() const {
    return m_language ? m_language->l10n() : AppLocalizations::english();
}

QUrl AccountScreen::serverUrl() const {
    return accountServerUrl(*m_settings);
}

std::unique_ptr<AuthApi> AccountScreen::authApi() const {
    return m_settings->authApi(serverUrl());
}

PageStack* AccountScreen::pages() const {
    return PageStack::of(this);
}

void AccountScreen::setError(const QString& error) {
    m_error = error;
    // findChildren searches recursively, so an error marks every AccountField in every nested
    // view, and an empty one clears them all.
    for (auto* field : findChildren<AccountField*>())
        field->setError(!error.isEmpty());
    if (m_errorText)
        m_errorText->setError(error);
}

void AccountScreen::setBusy(bool busy) {
    // A repeated value does not call busyChanged again.
    if (busy == m_busy)
        return;
    m_busy = busy;
    busyChanged(busy);
}

void AccountScreen::setErrorText(AccountErrorText* text) {
    m_errorText = text;
    // A newly attached error text shows the current error at once, so switching views keeps the
    // message.
    if (text)
        text->setError(m_error);
}

// AccountOAuthScreen

void AccountOAuthScreen::loadProviders() {
    runDetached(_loadProviders(), "account screen");
}

QCoro::Task<> AccountOAuthScreen::_loadProviders() {
    // The guard notices if the screen is destroyed while the request is awaited; the api object
    // lives in the coroutine frame until the await ends.
    QPointer<AccountOAuthScreen> self(this);
    std::optional<AuthProviders> loaded;
    try {
        const auto api = authApi();
        loaded = co_await api->providers();
    } catch (...) {
        // Every provider stays unavailable; its button says so when pressed.
    }
    // A failed request or a destroyed screen leaves m_providers unchanged and emits nothing.
    if (self && loaded) {
        self->m_providers = *loaded;
        Q_EMIT self->providersLoaded();
    }
}

QCoro::Task<> AccountOAuthScreen::startOAuth(QString provider) {
    // While busy, a second press is ignored with no error shown.
    if (isBusy())
        co_return;
    // Any provider string other than these three is never offered.
    const bool offered = (provider == QLatin1String("google") && m_providers.google) ||
                         (provider == QLatin1String("apple") && m_providers.apple) ||
                         (provider == QLatin1String("orcid") && m_providers.orcid);
    if (!offered) {
        setError(localizeErrorCode(l10n(), QStringLiteral("oauth_not_configured")));
        co_return;
    }
    setBusy(true);
    setError({});
    QPointer<AccountOAuthScreen> self(this);
    // Settings and server are read before the first suspension, so later steps reach the screen
    // only through the guarded pointer.
    AppSettings* settings = this->settings();
    const QUrl server = serverUrl();
    std::optional<ApiException> failure;
    bool browserFailed = false;
    try {
        // The pending sign-in, with a fresh PKCE pair, is stored before the server is asked, so it
        // is already saved when the browser sends the user back; an ApiException removes it again.
        const PendingOAuth pending{provider, OAuthPkce::generate()};
        startPendingOAuth(settings->preferences(), pending);
        const auto api = settings->authApi(server);
        const QUrl address =
            co_await api->oauthAuthorizeUrl(pending.pkce.challenge, provider, pending.pkce.state);
        // The pending sign-in stays when the browser cannot be opened: the user may still
        // finish in a browser opened by hand, and the poll completes it.
        browserFailed = !openExternalUrl(address);
    } catch (const ApiException& error) {
        clearPendingOAuth(settings->preferences());
        failure = error;
    } catch (...) {
        // Any other exception clears busy if the screen still exists and is rethrown to the
        // awaiter; the pending sign-in stays stored in that case.
        if (self)
            self->setBusy(false);
        throw;
    }
    // Once the screen is gone, neither an error nor the busy reset is applied.
    if (!self)
        co_return;
    if (failure)
        self->setError(apiErrorMessage(self->l10n(), *failure));
    else if (browserFailed)
        self->setError(self->l10n().couldNotOpenBrowser());
    // Busy clears on every remaining path, after any error is set.
    self->setBusy(false);
}
