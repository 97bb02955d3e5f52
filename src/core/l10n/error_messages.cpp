#include "l10n/error_messages.h"

#include "data/api_exception.h"

#include <iterator>

namespace {

using ErrorTexts = AppLocalizations;

constexpr KnownErrorCode kKnownErrorCodes[] = {
    // Sign-in and account.
    {u"invalid_credentials", &ErrorTexts::errorInvalidCredentials},
    {u"oauth_only_account", &ErrorTexts::errorOauthOnlyAccount},
    {u"oauth_email_conflict", &ErrorTexts::errorOauthEmailConflict},
    {u"oauth_denied", &ErrorTexts::errorOauthDenied},
    {u"oauth_invalid", &ErrorTexts::errorOauthDenied},
    {u"oauth_not_configured", &ErrorTexts::errorOauthNotConfigured},
    {u"email_not_verified", &ErrorTexts::errorEmailNotVerified},
    {u"invalid_token", &ErrorTexts::errorInvalidToken},
    {u"email_taken", &ErrorTexts::errorEmailTaken},
    {u"disposable_email", &ErrorTexts::errorDisposableEmail},
    {u"too_many_registrations", &ErrorTexts::errorTooManyRegistrations},
    {u"name_required", &ErrorTexts::errorNameRequired},
    {u"invalid_email", &ErrorTexts::errorInvalidEmail},
    {u"invalid_locale", &ErrorTexts::errorInvalidLocale},
    {u"token_required", &ErrorTexts::errorTokenRequired},
    {u"token_and_password_required", &ErrorTexts::errorTokenAndPasswordRequired},
    {u"avatar_too_large", &ErrorTexts::errorAvatarTooLarge},
    {u"avatar_invalid_format", &ErrorTexts::errorAvatarInvalidFormat},
    {u"avatar_not_found", &ErrorTexts::errorAvatarNotFound},
    // Articles, files, search and annotations.
    {u"article_not_found", &ErrorTexts::errorArticleNotFound},
    {u"file_too_large", &ErrorTexts::errorFileTooLarge},
    {u"file_not_pdf", &ErrorTexts::errorFileNotPdf},
    {u"not_a_pdf", &ErrorTexts::errorFileNotPdf},
    {u"invalid_link", &ErrorTexts::errorInvalidLink},
    {u"pdf_download_failed", &ErrorTexts::errorPdfDownloadFailed},
    {u"link_not_pdf", &ErrorTexts::errorLinkNotPdf},
    {u"search_too_short", &ErrorTexts::errorSearchTooShort},
    {u"unknown_source", &ErrorTexts::errorUnknownSource},
    {u"article_not_converted", &ErrorTexts::errorArticleNotConverted},
    {u"content_not_found", &ErrorTexts::errorContentNotFound},
    {u"asset_not_found", &ErrorTexts::errorAssetNotFound},
    {u"cover_not_found", &ErrorTexts::errorCoverNotFound},
    {u"unknown_annotation_type", &ErrorTexts::errorUnknownAnnotationType},
    {u"project_not_found", &ErrorTexts::errorProjectNotFound},
    {u"work_not_found", &ErrorTexts::errorProjectNotFound},
    {u"invalid_citation_format", &ErrorTexts::errorInvalidCitationFormat},
    {u"updated_at_required", &ErrorTexts::errorUpdatedAtRequired},
    {u"invalid_color", &ErrorTexts::errorInvalidColor},
    {u"article_ids_must_be_list", &ErrorTexts::errorArticleIdsMustBeList},
    {u"pdf_read_failed", &ErrorTexts::errorPdfReadFailed},
    {u"pdf_no_selectable_text", &ErrorTexts::errorPdfNoSelectableText},
    {u"reconvert_not_allowed", &ErrorTexts::errorReconvertNotAllowed},
    // Translation.
    {u"translation_not_found", &ErrorTexts::errorTranslationNotFound},
    {u"translation_quota", &ErrorTexts::errorTranslationQuota},
    {u"translation_quota_exceeded", &ErrorTexts::errorTranslationQuota},
    {u"translation_user_limit", &ErrorTexts::errorTranslationUserLimit},
    {u"translation_paused", &ErrorTexts::errorTranslationPaused},
    {u"translation_article_too_large", &ErrorTexts::errorTranslationArticleTooLarge},
    {u"translation_auth_failed", &ErrorTexts::errorTranslationAuthFailed},
    {u"translation_unavailable", &ErrorTexts::errorTranslationUnavailable},
    {u"translation_not_configured", &ErrorTexts::errorTranslationNotConfigured},
    // Plan, server and session.
    {u"storage_quota_exceeded", &ErrorTexts::errorStorageQuotaExceeded},
    {u"import_limit_reached", &ErrorTexts::errorImportLimitReached},
    {u"subscription_required", &ErrorTexts::errorSubscriptionRequired},
    {u"unauthorized", &ErrorTexts::errorUnauthorized},
    {u"database_unavailable", &ErrorTexts::errorDatabaseUnavailable},
    {u"needs_connection", &ErrorTexts::needsConnection},
    {u"invalid_session", &ErrorTexts::invalidToken},
};

constexpr QStringView kThrottled = u"too_many_attempts";
constexpr QStringView kPasswordTooShort = u"password_too_short";
constexpr QStringView kPasswordTooLong = u"password_too_long";

// A decimal integer with an optional sign, nothing else (surrounding white space is allowed).
std::optional<qint64> _errorCodeDecimal(QStringView text) {
    text = text.trimmed();
    qsizetype digitsFrom = 0;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-'))
        digitsFrom = 1;
    if (text.size() <= digitsFrom)
        return std::nullopt;
    for (qsizetype i = digitsFrom; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? std::optional(value) : std::nullopt;
}

// The piece after the first ":" of a code, as a number.
std::optional<qint64> _errorCodeNumber(QStringView detail) {
    const qsizetype colon = detail.indexOf(u':');
    if (colon < 0)
        return std::nullopt;
    const qsizetype next = detail.indexOf(u':', colon + 1);
    return _errorCodeDecimal(detail.mid(colon + 1, next < 0 ? -1 : next - colon - 1));
}

QString _throttledMessage(const AppLocalizations& l10n, QStringView detail) {
    const std::optional<qint64> seconds = _errorCodeNumber(detail);
    if (!seconds || *seconds <= 0)
        return l10n.errorTooManyAttempts();
    if (*seconds < 60)
        return l10n.errorTooManyAttemptsSeconds(*seconds);
    return l10n.errorTooManyAttemptsMinutes(*seconds / 60 + (*seconds % 60 != 0 ? 1 : 0));
}

} // namespace

std::span<const KnownErrorCode> knownErrorCodes() {
    return kKnownErrorCodes;
}

QString apiErrorMessage(const AppLocalizations& l10n, std::optional<int> status,
                        const QString& detail) {
    if (detail == kThrottled || detail.startsWith(u"too_many_attempts:"))
        return _throttledMessage(l10n, detail);
    if (detail.startsWith(kPasswordTooShort))
        return l10n.errorPasswordTooShort(_errorCodeNumber(detail).value_or(8));
    if (detail.startsWith(kPasswordTooLong))
        return l10n.errorPasswordTooLong(_errorCodeNumber(detail).value_or(128));
    for (const KnownErrorCode& known : kKnownErrorCodes) {
        if (detail == known.code)
            return (l10n.*known.message)();
    }
    if (detail == u"server_offline")
        return l10n.errorNoConnectionHint();
    if (detail == u"Sem conexão com o servidor")
        return l10n.errorNoConnection();
    if (!status)
        return l10n.errorNoConnectionHint();
    if (detail.startsWith(u"pdf_read_failed"))
        return l10n.errorPdfReadFailed();
    // The server answers some checks with a sentence in Portuguese; it is shown as it came.
    if (detail.startsWith(u"senha") || detail.contains(u"obrigatório") ||
        detail.contains(u"caracteres"))
        return detail;
    return l10n.errorGeneric();
}

QString apiErrorMessage(const AppLocalizations& l10n, const ApiException& error) {
    return apiErrorMessage(l10n, error.status(), error.detail());
}

QString localizeErrorCode(const AppLocalizations& l10n, const QString& code) {
    return apiErrorMessage(l10n, std::nullopt, code);
}

QString errorTextOf(const AppLocalizations& l10n, const QString& text) {
    for (const KnownErrorCode& known : knownErrorCodes()) {
        if (known.code == text)
            return (l10n.*known.message)();
    }
    return text;
}
