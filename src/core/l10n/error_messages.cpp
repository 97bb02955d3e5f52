#include "l10n/error_messages.h"

#include "data/api_exception.h"

#include <iterator>

namespace {

using L = AppLocalizations;

constexpr KnownErrorCode kKnownErrorCodes[] = {
    // Sign-in and account.
    {u"invalid_credentials", &L::errorInvalidCredentials},
    {u"oauth_only_account", &L::errorOauthOnlyAccount},
    {u"oauth_email_conflict", &L::errorOauthEmailConflict},
    {u"oauth_denied", &L::errorOauthDenied},
    {u"oauth_invalid", &L::errorOauthDenied},
    {u"oauth_not_configured", &L::errorOauthNotConfigured},
    {u"email_not_verified", &L::errorEmailNotVerified},
    {u"invalid_token", &L::errorInvalidToken},
    {u"email_taken", &L::errorEmailTaken},
    {u"disposable_email", &L::errorDisposableEmail},
    {u"too_many_registrations", &L::errorTooManyRegistrations},
    {u"name_required", &L::errorNameRequired},
    {u"invalid_email", &L::errorInvalidEmail},
    {u"invalid_locale", &L::errorInvalidLocale},
    {u"token_required", &L::errorTokenRequired},
    {u"token_and_password_required", &L::errorTokenAndPasswordRequired},
    {u"avatar_too_large", &L::errorAvatarTooLarge},
    {u"avatar_invalid_format", &L::errorAvatarInvalidFormat},
    {u"avatar_not_found", &L::errorAvatarNotFound},
    // Articles, files, search and annotations.
    {u"article_not_found", &L::errorArticleNotFound},
    {u"file_too_large", &L::errorFileTooLarge},
    {u"file_not_pdf", &L::errorFileNotPdf},
    {u"not_a_pdf", &L::errorFileNotPdf},
    {u"invalid_link", &L::errorInvalidLink},
    {u"pdf_download_failed", &L::errorPdfDownloadFailed},
    {u"link_not_pdf", &L::errorLinkNotPdf},
    {u"search_too_short", &L::errorSearchTooShort},
    {u"unknown_source", &L::errorUnknownSource},
    {u"article_not_converted", &L::errorArticleNotConverted},
    {u"content_not_found", &L::errorContentNotFound},
    {u"asset_not_found", &L::errorAssetNotFound},
    {u"cover_not_found", &L::errorCoverNotFound},
    {u"unknown_annotation_type", &L::errorUnknownAnnotationType},
    {u"project_not_found", &L::errorProjectNotFound},
    {u"work_not_found", &L::errorProjectNotFound},
    {u"invalid_citation_format", &L::errorInvalidCitationFormat},
    {u"updated_at_required", &L::errorUpdatedAtRequired},
    {u"invalid_color", &L::errorInvalidColor},
    {u"article_ids_must_be_list", &L::errorArticleIdsMustBeList},
    {u"pdf_read_failed", &L::errorPdfReadFailed},
    {u"pdf_no_selectable_text", &L::errorPdfNoSelectableText},
    {u"reconvert_not_allowed", &L::errorReconvertNotAllowed},
    // Translation.
    {u"translation_not_found", &L::errorTranslationNotFound},
    {u"translation_quota", &L::errorTranslationQuota},
    {u"translation_quota_exceeded", &L::errorTranslationQuota},
    {u"translation_user_limit", &L::errorTranslationUserLimit},
    {u"translation_paused", &L::errorTranslationPaused},
    {u"translation_article_too_large", &L::errorTranslationArticleTooLarge},
    {u"translation_auth_failed", &L::errorTranslationAuthFailed},
    {u"translation_unavailable", &L::errorTranslationUnavailable},
    {u"translation_not_configured", &L::errorTranslationNotConfigured},
    // Plan, server and session.
    {u"storage_quota_exceeded", &L::errorStorageQuotaExceeded},
    {u"import_limit_reached", &L::errorImportLimitReached},
    {u"subscription_required", &L::errorSubscriptionRequired},
    {u"unauthorized", &L::errorUnauthorized},
    {u"database_unavailable", &L::errorDatabaseUnavailable},
    {u"needs_connection", &L::needsConnection},
    {u"invalid_session", &L::invalidToken},
};

constexpr QStringView kThrottled = u"too_many_attempts";
constexpr QStringView kPasswordTooShort = u"password_too_short";
constexpr QStringView kPasswordTooLong = u"password_too_long";

// A decimal integer with an optional sign, nothing else (surrounding white space is allowed).
std::optional<qint64> _decimal(QStringView text) {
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
std::optional<qint64> _codeNumber(QStringView detail) {
    const qsizetype colon = detail.indexOf(u':');
    if (colon < 0)
        return std::nullopt;
    const qsizetype next = detail.indexOf(u':', colon + 1);
    return _decimal(detail.mid(colon + 1, next < 0 ? -1 : next - colon - 1));
}

QString _throttled(const AppLocalizations& l10n, QStringView detail) {
    const std::optional<qint64> seconds = _codeNumber(detail);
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
        return _throttled(l10n, detail);
    if (detail.startsWith(kPasswordTooShort))
        return l10n.errorPasswordTooShort(_codeNumber(detail).value_or(8));
    if (detail.startsWith(kPasswordTooLong))
        return l10n.errorPasswordTooLong(_codeNumber(detail).value_or(128));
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
