/*
 * Keeps the app's preferences in a QSettings store and the session tokens in a secure store,
 * falling back to memory alone once that store fails. load() reads the tokens, moves any an older
 * run left in the preferences into the secure store, and builds the object; after that _writeToken
 * decides where each token goes. tryRefreshSession runs one renewal shared by all callers that
 * meet a refused session, and each client made by apiClient gets a handler that runs it and hands
 * the client the new token. applyProfile copies the account's profile into the preferences, and
 * each setter stores its value and emits changed().
 */
#include "state/settings.h"

#include "data/annotations.h"
#include "data/api_client.h"
#include "data/api_exception.h"
#include "data/auth_api.h"
#include "platform/secure_store.h"

#include <QLoggingCategory>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <variant>

Q_LOGGING_CATEGORY(lcSettings, "sorvel.settings")

namespace {

const QString kServerUrl = QStringLiteral("server_url");
// The same key names are used in the secure store and in the preferences, which lets load and
// _writeToken drop a preference copy by the key of the token.
const QString kToken = QStringLiteral("token");
const QString kRefreshToken = QStringLiteral("refresh_token");
const QString kAccountId = QStringLiteral("account_id");
// The account the current session was confirmed to belong to (by a profile fetched with it).
const QString kSessionAccountId = QStringLiteral("session_account_id");
const QString kAccountName = QStringLiteral("account_name");
const QString kAccountEmail = QStringLiteral("account_email");
const QString kStorageUsed = QStringLiteral("storage_used_bytes");
const QString kStorageQuota = QStringLiteral("storage_quota_bytes");
const QString kTranslationUsed = QStringLiteral("translation_used_chars");
const QString kTranslationQuota = QStringLiteral("translation_quota_chars");
const QString kTermsVersion = QStringLiteral("terms_accepted_version");
const QString kTermsAt = QStringLiteral("terms_accepted_at");
const QString kRecentSearches = QStringLiteral("recent_searches");
const QString kLastWorkId = QStringLiteral("last_work_id");
const QString kReferenceFormat = QStringLiteral("reference_format");
const QString kSearchSources = QStringLiteral("search_sources");
const QString kAppLocale = QStringLiteral("app_locale");
const QString kAppTheme = QStringLiteral("app_theme");
const QString kLibraryView = QStringLiteral("library_view");
const QString kTheme = QStringLiteral("theme");
const QString kFontSize = QStringLiteral("font_size");
const QString kFontFamily = QStringLiteral("font_family");
const QString kReadTranslated = QStringLiteral("read_translated");

// setFontSize clamps to this range: 40 is stored as 28, 10 as 14.
constexpr double kMinFontSize = 14.0;
constexpr double kMaxFontSize = 28.0;
constexpr double kDefaultFontSize = 18.0;
constexpr int kMaxRecentSearches = 10;

// A name's position in its list is the enum's underlying value in both directions, so reordering a
// list changes what stored names mean.
const QStringList kAppThemeNames = {QStringLiteral("system"), QStringLiteral("light"),
                                    QStringLiteral("dark")};
const QStringList kShelfViewNames = {QStringLiteral("grid"), QStringLiteral("list"),
                                     QStringLiteral("collections")};
const QStringList kReaderThemeNames = {QStringLiteral("light"), QStringLiteral("sepia"),
                                       QStringLiteral("dark")};

// An unknown or missing name gives index -1 and so the first enumerator: an unset app theme reads
// as system, shelf view as grid, reader theme as light.
template <typename E> E _enumFromName(const QStringList& names, const QString& name) {
    const auto index = names.indexOf(name);
    return static_cast<E>(index < 0 ? 0 : index);
}

// Diagnostics about the credential store go to the debug log only, never to the user. There is
// no portable stack trace in C++; the error's own text stands in for it.
void _diagnostic(const QString& line, const std::exception& error) {
    // The log line is the caller's text, the error's text, a newline and a fixed marker; noquote
    // keeps Qt from quoting it.
    qCDebug(lcSettings).noquote() << line + QString::fromUtf8(error.what()) + QLatin1Char('\n') +
                                         QStringLiteral("(SecureStoreError)");
}

// The 401 handler of a library client: renew the session (shared with every other caller),
// then hand the client the new token so it can repeat its request.
QCoro::Task<bool> _renewForClient(QPointer<AppSettings> settings, std::weak_ptr<ApiClient> client) {
    if (!settings)
        co_return false;
    const bool renewed = co_await settings->tryRefreshSession();
    if (!renewed || !settings || !settings->accessToken())
        co_return false;
    if (auto alive = client.lock())
        alive->setToken(*settings->accessToken());
    co_return true;
}

} // namespace

QString appThemeName(AppTheme value) {
    return kAppThemeNames.at(static_cast<int>(value));
}
QString shelfViewName(ShelfView value) {
    return kShelfViewNames.at(static_cast<int>(value));
}
QString readerThemeName(ReaderTheme value) {
    return kReaderThemeNames.at(static_cast<int>(value));
}
AppTheme appThemeFromName(const QString& name) {
    return _enumFromName<AppTheme>(kAppThemeNames, name);
}
ShelfView shelfViewFromName(const QString& name) {
    return _enumFromName<ShelfView>(kShelfViewNames, name);
}
ReaderTheme readerThemeFromName(const QString& name) {
    return _enumFromName<ReaderTheme>(kReaderThemeNames, name);
}

// One renewal shared by every caller that met a 401 while it runs.
class AppSettings::RefreshFlight : public QObject {
    Q_OBJECT
public:
    // Lets a caller that arrives after the renewal ended skip waiting for a signal already
    // emitted.
    bool done = false;
    // Either the renewal's answer or the exception it threw, handed to every waiter.
    std::variant<bool, std::exception_ptr> result = false;
Q_SIGNALS:
    void finished();
};

// The default factory builds a real AuthApi for the server URL; authApi always goes through the
// stored factory.
AppSettings::AppSettings(QSettings* preferences, SecureStore* secureStore, bool secureStoreUsable,
                         std::optional<QString> accessToken, std::optional<QString> refreshToken)
    : m_prefs(preferences), m_secure(secureStore), m_secureStoreUsable(secureStoreUsable),
      m_accessToken(std::move(accessToken)), m_refreshToken(std::move(refreshToken)),
      m_authApiFactory([](const QUrl& url) { return std::make_unique<AuthApi>(url); }) {}

AppSettings::~AppSettings() = default;

const QStringList& AppSettings::knownSources() {
    static const QStringList sources = {QStringLiteral("openalex"), QStringLiteral("arxiv"),
                                        QStringLiteral("crossref"),
                                        QStringLiteral("semanticscholar")};
    return sources;
}

QCoro::Task<std::unique_ptr<AppSettings>> AppSettings::load(QSettings* preferences,
                                                            SecureStore* secureStore) {
    // A read failure marks the secure store unusable for the whole run; a token read before the
    // failure is kept.
    bool usable = true;
    std::optional<QString> token;
    std::optional<QString> refresh;
    try {
        token = co_await secureStore->read(kToken);
        refresh = co_await secureStore->read(kRefreshToken);
    } catch (const SecureStoreError& error) {
        _diagnostic(QStringLiteral("cofre indisponível ao abrir: "), error);
        refresh.reset();
        usable = false;
    }

    // Tells a missing key apart from a stored empty string.
    const auto prefString = [&](const QString& key) -> std::optional<QString> {
        if (!preferences->contains(key))
            return std::nullopt;
        return preferences->value(key).toString();
    };
    const std::optional<QString> leftToken = prefString(kToken);
    const std::optional<QString> leftRefresh = prefString(kRefreshToken);

    // Tokens an older run kept in the preference store move into the secure store.
    const auto migrate = [&](std::optional<QString>& current, const std::optional<QString>& left,
                             const QString& key, const QString& failureLine) -> QCoro::Task<> {
        // Migrates only when the secure store has no non-empty value and the preferences hold a
        // non-empty one. A failed write leaves the preference copy in place and stops later
        // writes; either way the leftover becomes the token in use.
        if ((current && !current->isEmpty()) || !left || left->isEmpty())
            co_return;
        if (usable) {
            try {
                co_await secureStore->write(key, *left);
                preferences->remove(key);
            } catch (const SecureStoreError& error) {
                _diagnostic(failureLine, error);
                usable = false;
            }
        }
        current = left;
    };
    // The access token goes first; if its write fails, the refresh token is not written to the
    // secure store either.
    co_await migrate(token, leftToken, kToken, QStringLiteral("cofre falhou ao migrar token: "));
    co_await migrate(refresh, leftRefresh, kRefreshToken,
                     QStringLiteral("cofre falhou ao migrar refresh: "));

    // Without a usable store, a token still absent takes its preference copy, empty or not.
    if (!usable) {
        if (!token)
            token = leftToken;
        if (!refresh)
            refresh = leftRefresh;
    }
    co_return std::unique_ptr<AppSettings>(
        new AppSettings(preferences, secureStore, usable, std::move(token), std::move(refresh)));
}

// --- session ----------------------------------------------------------------------------------

bool AppSettings::isConfigured() const {
    // A refresh token is not required: a valid server URL and a non-empty access token are enough.
    return serverUrl().has_value() && m_accessToken && !m_accessToken->isEmpty();
}

std::optional<QUrl> AppSettings::serverUrl() const {
    const auto text = _string(kServerUrl);
    if (!text)
        return std::nullopt;
    const QUrl url(*text, QUrl::TolerantMode);
    // An empty QUrl counts as valid, so a stored empty text is rejected separately.
    if (!url.isValid() || text->isEmpty())
        return std::nullopt;
    return url;
}

QCoro::Task<> AppSettings::_writeToken(QString key, std::optional<QString> value) {
    // A successful write or removal also drops any preference copy. One failure turns the secure
    // store off for the rest of this object's life, so later tokens fall back to memory.
    if (m_secureStoreUsable) {
        try {
            if (value)
                co_await m_secure->write(key, *value);
            else
                co_await m_secure->remove(key);
            m_prefs->remove(key);
            co_return;
        } catch (const SecureStoreError& error) {
            m_secureStoreUsable = false;
            _diagnostic(QStringLiteral("cofre falhou ao gravar %1: ").arg(key), error);
        }
    }
    // No usable secure store: the token lives in memory only, and no copy stays on disk.
    m_prefs->remove(key);
    m_prefs->sync();
}

QCoro::Task<> AppSettings::setServer(QUrl server, QString accessToken,
                                     std::optional<QString> refreshToken) {
    return _storeSession(std::move(server), std::move(accessToken), std::move(refreshToken), false);
}

QCoro::Task<> AppSettings::_storeSession(QUrl server, QString accessToken,
                                         std::optional<QString> refreshToken, bool renewal) {
    // A new session may belong to any account: it is unconfirmed until a profile says whose it
    // is. Forgotten before the tokens change, so no crash leaves it beside another session.
    if (!renewal)
        m_prefs->remove(kSessionAccountId);
    // The server URL is saved and synced before the tokens; changed() is emitted once, after both
    // tokens are stored.
    m_prefs->setValue(kServerUrl, server.toString());
    m_prefs->sync();
    // The in-memory token is set before the write, so it is in use even when the write falls back.
    m_accessToken = accessToken;
    co_await _writeToken(kToken, m_accessToken);
    m_refreshToken = std::move(refreshToken);
    co_await _writeToken(kRefreshToken, m_refreshToken);
    _notify();
}

// Unlike setServer, the tokens and the confirmed session account stay as they are.
QCoro::Task<> AppSettings::setServerUrl(QUrl server) {
    m_prefs->setValue(kServerUrl, server.toString());
    m_prefs->sync();
    _notify();
    co_return;
}

QCoro::Task<> AppSettings::clearSession() {
    m_accessToken.reset();
    m_refreshToken.reset();
    co_await _writeToken(kToken, std::nullopt);
    co_await _writeToken(kRefreshToken, std::nullopt);
    // kAccountId and kServerUrl are kept, so applyProfile can tell whether the next sign-in is
    // another account; interface preferences survive too.
    for (const auto& key : {kSessionAccountId, kRecentSearches, kLastWorkId, kSearchSources,
                            kAccountName, kAccountEmail, kStorageUsed, kStorageQuota,
                            kTranslationUsed, kTranslationQuota, kTermsVersion, kTermsAt})
        m_prefs->remove(key);
    m_prefs->sync();
    _notify();
}

bool AppSettings::applyProfile(const MeProfile& profile) {
    const auto previous = accountId();
    // Only a stored, non-empty id that differs counts: none stored then "b2" is false, "a1" then
    // "b2" is true and clears the account's searches, last work and sources.
    const bool accountChanged = previous && !previous->isEmpty() && *previous != profile.id;
    if (accountChanged) {
        m_prefs->remove(kRecentSearches);
        m_prefs->remove(kLastWorkId);
        m_prefs->remove(kSearchSources);
    }
    m_prefs->setValue(kAccountId, profile.id);
    m_prefs->setValue(kSessionAccountId, profile.id);
    m_prefs->setValue(kAccountName, profile.name);
    m_prefs->setValue(kAccountEmail, profile.email);
    m_prefs->setValue(kStorageUsed, profile.storageUsedBytes);
    m_prefs->setValue(kStorageQuota, profile.storageQuotaBytes);
    m_prefs->setValue(kTranslationUsed, profile.translationUsedChars);
    m_prefs->setValue(kTranslationQuota, profile.translationQuotaChars);
    // An absent field removes its key, so no value from an earlier profile lingers.
    if (profile.termsAcceptedVersion)
        m_prefs->setValue(kTermsVersion, *profile.termsAcceptedVersion);
    else
        m_prefs->remove(kTermsVersion);
    if (profile.termsAcceptedAt)
        m_prefs->setValue(kTermsAt, *profile.termsAcceptedAt);
    else
        m_prefs->remove(kTermsAt);
    _notify();
    return accountChanged;
}

std::unique_ptr<AuthApi> AppSettings::authApi(const QUrl& server) const {
    return m_authApiFactory(server);
}

std::shared_ptr<ApiClient> AppSettings::apiClient(ApiClientLimits limits) {
    // Each call builds a new client with the current server and access token.
    Q_ASSERT_X(serverUrl() && m_accessToken, "AppSettings::apiClient",
               "a library client needs a server and a session");
    auto client = std::make_shared<ApiClient>(*serverUrl(), *m_accessToken, limits);
    std::weak_ptr<ApiClient> weak = client;
    QPointer<AppSettings> self(this);
    client->onUnauthorized = [self, weak]() { return _renewForClient(self, weak); };
    return client;
}

QCoro::Task<bool> AppSettings::tryRefreshSession() {
    auto flight = m_refreshInFlight;
    // The first caller starts the renewal; callers arriving while it runs share the same flight
    // and its answer.
    if (!flight) {
        flight = std::make_shared<RefreshFlight>();
        m_refreshInFlight = flight;
        // The renewal runs detached; every caller, this one included, waits for its signal.
        [](AppSettings* self, std::shared_ptr<RefreshFlight> f) -> QCoro::Task<> {
            try {
                f->result = co_await self->_tryRefreshSession();
            } catch (...) {
                f->result = std::current_exception();
            }
            f->done = true;
            // Cleared once finished, so the next refused session starts a fresh renewal instead of
            // reusing this answer.
            if (self->m_refreshInFlight == f)
                self->m_refreshInFlight.reset();
            Q_EMIT f->finished();
        }(this, flight);
    }
    // A renewal that finished before this point has already emitted its signal, so waiting for it
    // would never end.
    if (!flight->done)
        co_await qCoro(flight.get(), &RefreshFlight::finished);
    if (auto* error = std::get_if<std::exception_ptr>(&flight->result))
        std::rethrow_exception(*error);
    co_return std::get<bool>(flight->result);
}

QCoro::Task<bool> AppSettings::_tryRefreshSession() {
    const auto server = serverUrl();
    // Without a server or a non-empty refresh token nothing is sent and the answer is false.
    if (!server || !m_refreshToken || m_refreshToken->isEmpty())
        co_return false;
    const QString refresh = *m_refreshToken;
    AuthTokens tokens;
    bool refused = false;
    try {
        const auto api = authApi(*server);
        tokens = co_await api->refresh(refresh);
    } catch (const ApiException& error) {
        if (error.status() != 401)
            co_return false; // offline or a server fault: the session stays
        refused = true;
    }
    // The refusal is kept in a flag because co_await is not allowed inside a catch handler.
    if (refused) {
        co_await clearSession();
        co_return false;
    }
    // The renewed session is the same account's.
    co_await _storeSession(*server, tokens.accessToken, tokens.refreshToken, true);
    co_return true;
}

// --- account copy -----------------------------------------------------------------------------

std::optional<QString> AppSettings::_string(const QString& key) const {
    if (!m_prefs->contains(key))
        return std::nullopt;
    return m_prefs->value(key).toString();
}

qint64 AppSettings::_integer(const QString& key) const {
    // A missing key or a value that does not convert reads as 0.
    return m_prefs->value(key, 0).toLongLong();
}

std::optional<QString> AppSettings::sessionAccountId() const {
    return _string(kSessionAccountId);
}

std::optional<QString> AppSettings::accountId() const {
    return _string(kAccountId);
}
std::optional<QString> AppSettings::accountName() const {
    return _string(kAccountName);
}
std::optional<QString> AppSettings::accountEmail() const {
    return _string(kAccountEmail);
}
qint64 AppSettings::storageUsedBytes() const {
    return _integer(kStorageUsed);
}
qint64 AppSettings::storageQuotaBytes() const {
    return _integer(kStorageQuota);
}
qint64 AppSettings::translationUsedChars() const {
    return _integer(kTranslationUsed);
}
qint64 AppSettings::translationQuotaChars() const {
    return _integer(kTranslationQuota);
}
std::optional<QString> AppSettings::termsAcceptedVersion() const {
    return _string(kTermsVersion);
}
std::optional<qint64> AppSettings::termsAcceptedAt() const {
    // Absent stays distinct from a stored 0.
    if (!m_prefs->contains(kTermsAt))
        return std::nullopt;
    return m_prefs->value(kTermsAt).toLongLong();
}

// --- interface preferences ------------------------------------------------------------------

void AppSettings::_notify() {
    Q_EMIT changed();
}

AppTheme AppSettings::appTheme() const {
    return appThemeFromName(_string(kAppTheme).value_or(QString()));
}
void AppSettings::setAppTheme(AppTheme value) {
    m_prefs->setValue(kAppTheme, appThemeName(value));
    _notify();
}

std::optional<QString> AppSettings::appLocale() const {
    const auto stored = _string(kAppLocale);
    // Only "pt" and "en" count; any other stored value reads as none.
    if (stored == QStringLiteral("pt") || stored == QStringLiteral("en"))
        return stored;
    return std::nullopt;
}
void AppSettings::setAppLocale(const std::optional<QString>& value) {
    // None or an empty string removes the key, so the getter answers none.
    if (value && !value->isEmpty())
        m_prefs->setValue(kAppLocale, *value);
    else
        m_prefs->remove(kAppLocale);
    _notify();
}

ShelfView AppSettings::libraryView() const {
    return shelfViewFromName(_string(kLibraryView).value_or(QString()));
}
void AppSettings::setLibraryView(ShelfView value) {
    m_prefs->setValue(kLibraryView, shelfViewName(value));
    _notify();
}

ReaderTheme AppSettings::theme() const {
    return readerThemeFromName(_string(kTheme).value_or(QString()));
}
void AppSettings::setTheme(ReaderTheme value) {
    m_prefs->setValue(kTheme, readerThemeName(value));
    _notify();
}

double AppSettings::fontSize() const {
    bool ok = false;
    const double value = m_prefs->value(kFontSize).toDouble(&ok);
    // A missing or unconvertible value reads as 18; the stored value is not clamped on reading.
    return ok ? value : kDefaultFontSize;
}
void AppSettings::setFontSize(double value) {
    m_prefs->setValue(kFontSize, std::clamp(value, kMinFontSize, kMaxFontSize));
    _notify();
}

QString AppSettings::fontFamily() const {
    const auto stored = _string(kFontFamily);
    // Only "Inter" is kept; any other stored family, including one written by setFontFamily, reads
    // as "Literata".
    if (stored == QStringLiteral("Inter"))
        return *stored;
    return QStringLiteral("Literata");
}
void AppSettings::setFontFamily(const QString& value) {
    m_prefs->setValue(kFontFamily, value);
    _notify();
}

bool AppSettings::readTranslated() const {
    return m_prefs->value(kReadTranslated, false).toBool();
}
void AppSettings::setReadTranslated(bool value) {
    m_prefs->setValue(kReadTranslated, value);
    _notify();
}

std::optional<CitationStyle> AppSettings::referenceFormat() const {
    const std::optional<QString> stored = _string(kReferenceFormat);
    // Only a name written by setReferenceFormat counts as a choice.
    if (!stored || toWire(citationStyleFromWire(*stored)) != *stored)
        return std::nullopt;
    return citationStyleFromWire(*stored);
}
void AppSettings::setReferenceFormat(CitationStyle value) {
    m_prefs->setValue(kReferenceFormat, QString(toWire(value)));
    _notify();
}

CitationStyle AppSettings::defaultCitationStyle(const QString& languageCode) const {
    if (const std::optional<CitationStyle> chosen = referenceFormat())
        return *chosen;
    // Compared exactly: "pt" gives ABNT, while "pt-BR" or "en" gives APA.
    return languageCode == QLatin1String("pt") ? CitationStyle::abnt : CitationStyle::apa;
}

std::optional<QString> AppSettings::lastWorkId() const {
    return _string(kLastWorkId);
}
void AppSettings::setLastWorkId(const std::optional<QString>& value) {
    if (value)
        m_prefs->setValue(kLastWorkId, *value);
    else
        m_prefs->remove(kLastWorkId);
    _notify();
}

QStringList AppSettings::recentSearches() const {
    return m_prefs->value(kRecentSearches).toStringList();
}

void AppSettings::addRecentSearch(const QString& query) {
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        return;
    // The query goes first and case-insensitive copies are dropped: ["Foo", "bar"] plus "foo"
    // gives ["foo", "bar"]; an eleventh entry falls off.
    QStringList list{trimmed};
    for (const auto& entry : recentSearches()) {
        if (entry.compare(trimmed, Qt::CaseInsensitive) != 0)
            list.append(entry);
    }
    m_prefs->setValue(kRecentSearches, list.mid(0, kMaxRecentSearches));
    _notify();
}

void AppSettings::clearRecentSearches() {
    m_prefs->remove(kRecentSearches);
    _notify();
}

QStringList AppSettings::enabledSources() const {
    if (!m_prefs->contains(kSearchSources))
        return {QStringLiteral("openalex"), QStringLiteral("arxiv"), QStringLiteral("crossref")};
    QStringList result;
    // Unknown ids and repeats in the stored list are dropped.
    for (const auto& source : m_prefs->value(kSearchSources).toStringList()) {
        if (knownSources().contains(source) && !result.contains(source))
            result.append(source);
    }
    return result;
}

void AppSettings::setSourceEnabled(const QString& source, bool enabled) {
    QStringList set = enabledSources();
    if (enabled && !set.contains(source))
        set.append(source);
    if (!enabled)
        set.removeAll(source);
    // The list is rewritten in knownSources order: enabling semanticscholar on the default stores
    // all four, openalex first.
    QStringList canonical;
    for (const auto& known : knownSources()) {
        if (set.contains(known))
            canonical.append(known);
    }
    m_prefs->setValue(kSearchSources, canonical);
    _notify();
}

#include "settings.moc"
