#pragma once

#include "data/api_exception.h"
#include "data/auth_api.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class AppSettings;
class LocaleController;

// Why an account command failed: the server's refusal or its silence (`server`), or a failure on
// this computer (none).
struct AccountFailure {
    std::optional<ApiException> server;
};

// The signed-in account as the profile shows it, and the commands on it: the profile asked of the
// server (the settings' stored copy until it arrives, and when that fails), the name, the app
// language (told to the server), sign-out and account deletion, and the check of a server set by
// hand. It emits changed() whenever the profile or the loading state changed.
class AccountController : public QObject {
    Q_OBJECT

public:
    using Result = std::optional<AccountFailure>; // none: done
    using SessionEnd = std::function<QCoro::Task<>()>;

    // `signOut` ends the session (a last sync, the server told, the library removed);
    // `afterDeleted` removes the library and the session of a deleted account (the session alone
    // when not given or when it fails). The settings and the language must outlive the
    // controller.
    AccountController(AppSettings* settings, LocaleController* locale, SessionEnd signOut,
                      SessionEnd afterDeleted, QObject* parent = nullptr);

    [[nodiscard]] bool hasSession() const;
    [[nodiscard]] bool isLoading() const { return m_loading; }
    // The profile the server answered during this session, if it did.
    [[nodiscard]] const std::optional<MeProfile>& profile() const { return m_profile; }
    // The account's name: the server's, else the stored one; none when blank.
    [[nodiscard]] std::optional<QString> name() const;
    // Whether deleting the account asks for its password: an account that signs in only
    // through a provider has none; without the profile that cannot be known.
    [[nodiscard]] bool deletionNeedsPassword() const;
    [[nodiscard]] bool canSignOut() const { return bool(m_signOut); }

    // Asks the server for the profile; the stored copy stays when it fails. Without a session
    // loading ends at once.
    QCoro::Task<> load();
    // A blank name, or no session, changes nothing.
    QCoro::Task<Result> rename(QString name);
    // Stores the preference (none: the system's language) and tells the server the language it
    // stands for now.
    QCoro::Task<Result> setAppLanguage(std::optional<QString> preference);
    // False when the session could not be ended.
    QCoro::Task<bool> signOut();
    // Deletes the account on the server, then its library and session; without a session nothing
    // happens. deleted() is emitted between the two.
    QCoro::Task<Result> deleteAccount(std::optional<QString> password);

    // Checks a server set by hand and stores it: the server must answer the article list with
    // the token; with no token and no session, any answer (a refusal too) will do, and the address
    // alone is stored. Answers the server's failure, none when stored.
    static QCoro::Task<std::optional<ApiException>> connectServer(AppSettings* settings,
                                                                  QUrl address, QString token);

Q_SIGNALS:
    void changed();
    // The server deleted the account; the clean-up follows.
    void deleted();

private:
    static QCoro::Task<> _load(QPointer<AccountController> self);
    static QCoro::Task<Result> _patch(QPointer<AccountController> self, std::optional<QString> name,
                                      std::optional<QString> language);
    void _keep(const MeProfile& profile);

    AppSettings* m_settings;
    LocaleController* m_locale;
    SessionEnd m_signOut;
    SessionEnd m_afterDeleted;
    std::optional<MeProfile> m_profile;
    bool m_loading = true;
};
