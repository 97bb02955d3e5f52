/*
 * Keeps the window's language in step with the settings preference and the desktop's languages.
 * The constructors resolve it once, and every AppSettings::changed or systemLocaleChanged call
 * resolves it again through _update. Only a switch to other localisations replaces the locale,
 * reapplies the toolkit translation and emits changed().
 */
#include "l10n/locale_controller.h"

#include "l10n/app_localizations.h"
#include "l10n/locale_resolution.h"
#include "state/settings.h"

LocaleController::LocaleController(AppSettings* settings, QObject* parent)
    : LocaleController(
          settings, [] { return QLocale::system().uiLanguages(); }, parent) {}

LocaleController::LocaleController(AppSettings* settings, SystemLanguages systemLanguages,
                                   QObject* parent)
    : QObject(parent), m_settings(settings), m_systemLanguages(std::move(systemLanguages)),
      m_locale(QLocale::English), m_l10n(&AppLocalizations::english()) {
    // With no settings, only the desktop languages decide, and no change signal is connected.
    if (m_settings)
        connect(m_settings, &AppSettings::changed, this, &LocaleController::_update);
    // m_l10n starts as English, so an English result returns early in _update without touching the
    // toolkit.
    _update();
    // Covers the early return in _update. For Portuguese, apply sees the language already
    // installed and does nothing.
    if (m_translatesToolkit)
        m_toolkit.apply(m_locale);
}

LocaleController::~LocaleController() = default;

QString LocaleController::languageCode() const {
    return m_l10n->localeName();
}

void LocaleController::setTranslatesToolkit(bool on) {
    m_translatesToolkit = on;
    if (on)
        m_toolkit.apply(m_locale);
    else
        m_toolkit.apply(QLocale(QLocale::English));
}

void LocaleController::systemLocaleChanged() {
    _update();
}

void LocaleController::_update() {
    const std::optional<QString> preference =
        m_settings ? m_settings->appLocale() : std::optional<QString>();
    const std::optional<QLocale> forced = localeFromPreference(preference);
    const QLocale next = forced ? resolveSorvelLocale(QList<QLocale>{*forced})
                                : resolveSorvelLocale(m_systemLanguages());
    const AppLocalizations& l10n = lookupAppLocalizations(next);
    // The localisations are single shared objects, so the same address means the same language. A
    // settings change that keeps the language emits nothing.
    if (&l10n == m_l10n)
        return;
    m_locale = next;
    m_l10n = &l10n;
    if (m_translatesToolkit)
        m_toolkit.apply(m_locale);
    Q_EMIT changed();
}
