#pragma once

#include "data/api_limits.h"
#include "data/enums.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSettings>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class ApiClient;
class AuthApi;
class SecureStore;
struct MeProfile;

namespace QCoro {
template <typename T> class Task;
} // namespace QCoro

enum class AppTheme { system, light, dark };
enum class ShelfView { grid, list, collections };
enum class ReaderTheme { light, sepia, dark };

QString appThemeName(AppTheme value);
QString shelfViewName(ShelfView value);
QString readerThemeName(ReaderTheme value);
AppTheme appThemeFromName(const QString& name);
ShelfView shelfViewFromName(const QString& name);
ReaderTheme readerThemeFromName(const QString& name);

// Everything the program remembers between runs outside the library: the server and session,
// a copy of the account's profile, and the interface preferences. It notifies with changed()
// after every change; screens re-read what they show from it.
class AppSettings : public QObject {
    Q_OBJECT

public:
    using AuthApiFactory = std::function<std::unique_ptr<AuthApi>(const QUrl&)>;

    // The only way to make the settings: reads the session from the secure store, moving tokens
    // an older run left in the preference store into it. Neither pointer is owned; both must
    // outlive the settings.
    static QCoro::Task<std::unique_ptr<AppSettings>> load(QSettings* preferences,
                                                          SecureStore* secureStore);
    ~AppSettings() override;

    // The source identifiers the search knows, in canonical order.
    static const QStringList& knownSources();

    // Session.
    [[nodiscard]] bool isConfigured() const;
    [[nodiscard]] std::optional<QUrl> serverUrl() const;
    [[nodiscard]] const std::optional<QString>& accessToken() const { return m_accessToken; }
    [[nodiscard]] const std::optional<QString>& refreshToken() const { return m_refreshToken; }
    [[nodiscard]] bool secureStoreUsable() const { return m_secureStoreUsable; }
    QCoro::Task<void> setServer(QUrl server, QString accessToken,
                                std::optional<QString> refreshToken = std::nullopt);
    QCoro::Task<void> setServerUrl(QUrl server);
    QCoro::Task<void> clearSession();
    // Stores the account copy and confirms that the current session belongs to that account;
    // answers whether the account changed (another one than the last seen).
    bool applyProfile(const MeProfile& profile);
    QCoro::Task<bool> tryRefreshSession();

    [[nodiscard]] std::unique_ptr<AuthApi> authApi(const QUrl& server) const;
    void setAuthApiFactory(AuthApiFactory factory) { m_authApiFactory = std::move(factory); }
    // A library-server client for the stored server and session; its 401 handler renews the
    // session. Calling it without a server URL and an access token is a programming error.
    [[nodiscard]] std::shared_ptr<ApiClient> apiClient(ApiClientLimits limits = {});

    // Account copy.
    [[nodiscard]] std::optional<QString> accountId() const;
    // The account a profile fetched with the current session belonged to; none for a session
    // not yet confirmed (a new sign-in) and after sign-out. A renewal keeps it.
    [[nodiscard]] std::optional<QString> sessionAccountId() const;
    [[nodiscard]] std::optional<QString> accountName() const;
    [[nodiscard]] std::optional<QString> accountEmail() const;
    [[nodiscard]] qint64 storageUsedBytes() const;
    [[nodiscard]] qint64 storageQuotaBytes() const;
    [[nodiscard]] qint64 translationUsedChars() const;
    [[nodiscard]] qint64 translationQuotaChars() const;
    [[nodiscard]] std::optional<QString> termsAcceptedVersion() const;
    [[nodiscard]] std::optional<qint64> termsAcceptedAt() const;

    // Interface preferences: each setter stores and notifies at once.
    [[nodiscard]] AppTheme appTheme() const;
    void setAppTheme(AppTheme value);
    [[nodiscard]] std::optional<QString> appLocale() const;
    void setAppLocale(const std::optional<QString>& value);
    [[nodiscard]] ShelfView libraryView() const;
    void setLibraryView(ShelfView value);
    [[nodiscard]] ReaderTheme theme() const;
    void setTheme(ReaderTheme value);
    [[nodiscard]] double fontSize() const;
    void setFontSize(double value);
    [[nodiscard]] QString fontFamily() const;
    void setFontFamily(const QString& value);
    [[nodiscard]] bool readTranslated() const;
    void setReadTranslated(bool value);
    // The reference format the user chose, none while they never chose one.
    [[nodiscard]] std::optional<CitationStyle> referenceFormat() const;
    void setReferenceFormat(CitationStyle value);
    // The format a new project starts with: the user's choice; without one, ABNT when the
    // interface speaks Portuguese ("pt"), else APA.
    [[nodiscard]] CitationStyle defaultCitationStyle(const QString& languageCode) const;
    [[nodiscard]] std::optional<QString> lastWorkId() const;
    void setLastWorkId(const std::optional<QString>& value);
    [[nodiscard]] QStringList recentSearches() const;
    void addRecentSearch(const QString& query);
    void clearRecentSearches();
    [[nodiscard]] QStringList enabledSources() const;
    void setSourceEnabled(const QString& source, bool enabled);

    // The raw preference store, for the pending OAuth sign-in which keeps its own key.
    [[nodiscard]] QSettings* preferences() const { return m_prefs; }

Q_SIGNALS:
    void changed();

private:
    class RefreshFlight;

    AppSettings(QSettings* preferences, SecureStore* secureStore, bool secureStoreUsable,
                std::optional<QString> accessToken, std::optional<QString> refreshToken);

    QCoro::Task<void> _writeToken(QString key, std::optional<QString> value);
    QCoro::Task<bool> _tryRefreshSession();
    QCoro::Task<void> _storeSession(QUrl server, QString accessToken,
                                    std::optional<QString> refreshToken, bool renewal);
    [[nodiscard]] std::optional<QString> _string(const QString& key) const;
    [[nodiscard]] qint64 _integer(const QString& key) const;
    void _notify();

    QSettings* m_prefs;
    SecureStore* m_secure;
    bool m_secureStoreUsable;
    std::optional<QString> m_accessToken;
    std::optional<QString> m_refreshToken;
    AuthApiFactory m_authApiFactory;
    std::shared_ptr<RefreshFlight> m_refreshInFlight;
};
