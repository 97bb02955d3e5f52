#pragma once

#include "data/auth_api.h"
#include "l10n/locale_controller.h"
#include "platform/detached_task.h"
#include "shell/submit.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>

class AccountErrorText;
class AccountShell;
class AppLocalizations;
class AppSettings;
class PageStack;

// Runs a task nobody awaits; a failure that escapes it (a programming or unexpected error) goes
// to the error output instead of vanishing.

// What every account screen shares: the settings holder and the active language, the frame, one
// busy flag and one error text. A set error marks every field of the form and shows the text
// under it; the screen re-reads its texts whenever the language changes.
class AccountScreen : public QWidget {
    Q_OBJECT

public:
    AccountScreen(AppSettings* settings, LocaleController* language, QWidget* parent = nullptr);
    ~AccountScreen() override;

    [[nodiscard]] AccountShell* shell() const { return m_shell; }
    [[nodiscard]] bool isBusy() const { return m_busy; }
    [[nodiscard]] const QString& error() const { return m_error; }
    [[nodiscard]] AppSettings* settings() const { return m_settings; }
    [[nodiscard]] LocaleController* language() const { return m_language; }

    // Whether the screen is still one of the open pages (or not in a page stack at all).
    [[nodiscard]] bool isOpen() const;

protected:
    [[nodiscard]] const AppLocalizations& l10n() const;
    // The server of every account action: the stored one, else the default.
    [[nodiscard]] QUrl serverUrl() const;
    [[nodiscard]] std::unique_ptr<AuthApi> authApi() const;
    [[nodiscard]] PageStack* pages() const;

    void setError(const QString& error);
    void setBusy(bool busy);
    // The busy flag, the error line and the language of this screen, for `submit`.
    [[nodiscard]] SubmitForm submitForm();
    // Where the error text shows (several views may each have one).
    void setErrorText(AccountErrorText* text);

    virtual void retranslate() = 0;
    virtual void busyChanged(bool busy) { Q_UNUSED(busy); }

private:
    AppSettings* m_settings;
    QPointer<LocaleController> m_language;
    AccountShell* m_shell;
    QPointer<AccountErrorText> m_errorText;
    bool m_busy = false;
    QString m_error;
};

// The sign-in and sign-up screens: both offer the OAuth providers, loaded from the server when
// the screen opens (all unavailable until they arrive or when the request fails).
class AccountOAuthScreen : public AccountScreen {
    Q_OBJECT

public:
    using AccountScreen::AccountScreen;

    [[nodiscard]] const AuthProviders& providers() const { return m_providers; }

    // Starts a sign-in through `provider`: checks that the server offers it, remembers the
    // pending sign-in and opens the provider's page in the browser. The sign-in completes later
    // through the program's link or the poll.
    QCoro::Task<> startOAuth(QString provider);

Q_SIGNALS:
    void providersLoaded();

protected:
    void loadProviders();

private:
    QCoro::Task<> _loadProviders();

    AuthProviders m_providers;
};
