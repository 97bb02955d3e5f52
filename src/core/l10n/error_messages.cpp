/*
 * Turns error codes from the server or the client into sentences in the active language. A
 * constant table pairs each known code with a function that returns an ErrorTexts or shared text.
 * apiErrorMessage tries coded waits and password limits first, then the table, then field checks
 * and connection markers; it passes some Portuguese server sentences through and falls back to a
 * generic sentence. localizeErrorCode runs that chain without a status. The errorTextOf overloads
 * do a narrower lookup that hands back the input when nothing matches.
 */
#include "l10n/error_messages.h"

#include "data/api_exception.h"
#include "l10n/app_localizations.h"
#include "l10n/error_texts.h"

#include <iterator>

namespace {

// The sentence of a known code: one of the error texts, or a text the screens share.
template <QString (ErrorTexts::*text)() const> QString _errorText(const AppLocalizations& l10n) {
    // Member-function pointers as template arguments make each table entry an ordinary function
    // fixed at compile time, so kKnownErrorCodes can be constexpr; the localisations are read only
    // when a message is asked for.
    return (l10n.errorTexts().*text)();
}
template <QString (AppLocalizations::*text)() const>
QString _sharedText(const AppLocalizations& l10n) {
    return (l10n.*text)();
}

// Codes are matched exactly and in order, and the first match wins. Several codes share a
// sentence, e.g. oauth_denied, oauth_invalid and oauth_unknown_state all give errorOauthDenied.
constexpr KnownErrorCode kKnownErrorCodes[] = {
    // Sign-in and account.
    {u"invalid_credentials", _errorText<&ErrorTexts::errorInvalidCredentials>},
    {u"oauth_only_account", _errorText<&ErrorTexts::errorOauthOnlyAccount>},
    {u"oauth_email_conflict", _errorText<&ErrorTexts::errorOauthEmailConflict>},
    {u"oauth_denied", _errorText<&ErrorTexts::errorOauthDenied>},
    {u"oauth_invalid", _errorText<&ErrorTexts::errorOauthDenied>},
    {u"oauth_not_configured", _errorText<&ErrorTexts::errorOauthNotConfigured>},
    {u"email_not_verified", _errorText<&ErrorTexts::errorEmailNotVerified>},
    {u"invalid_token", _errorText<&ErrorTexts::errorInvalidToken>},
    {u"email_taken", _errorText<&ErrorTexts::errorEmailTaken>},
    {u"disposable_email", _errorText<&ErrorTexts::errorDisposableEmail>},
    {u"too_many_registrations", _errorText<&ErrorTexts::errorTooManyRegistrations>},
    {u"name_required", _errorText<&ErrorTexts::errorNameRequired>},
    {u"invalid_email", _errorText<&ErrorTexts::errorInvalidEmail>},
    {u"invalid_locale", _errorText<&ErrorTexts::errorInvalidLocale>},
    {u"token_required", _errorText<&ErrorTexts::errorTokenRequired>},
    {u"token_and_password_required", _errorText<&ErrorTexts::errorTokenAndPasswordRequired>},
    {u"avatar_too_large", _errorText<&ErrorTexts::errorAvatarTooLarge>},
    {u"avatar_invalid_format", _errorText<&ErrorTexts::errorAvatarInvalidFormat>},
    {u"avatar_not_found", _errorText<&ErrorTexts::errorAvatarNotFound>},
    // Articles, files, search and annotations.
    {u"article_not_found", _errorText<&ErrorTexts::errorArticleNotFound>},
    {u"file_too_large", _errorText<&ErrorTexts::errorFileTooLarge>},
    {u"file_not_pdf", _errorText<&ErrorTexts::errorFileNotPdf>},
    {u"not_a_pdf", _errorText<&ErrorTexts::errorFileNotPdf>},
    {u"invalid_link", _errorText<&ErrorTexts::errorInvalidLink>},
    {u"pdf_download_failed", _errorText<&ErrorTexts::errorPdfDownloadFailed>},
    {u"link_not_pdf", _errorText<&ErrorTexts::errorLinkNotPdf>},
    {u"search_too_short", _errorText<&ErrorTexts::errorSearchTooShort>},
    {u"unknown_source", _errorText<&ErrorTexts::errorUnknownSource>},
    {u"article_not_converted", _errorText<&ErrorTexts::errorArticleNotConverted>},
    {u"content_not_found", _errorText<&ErrorTexts::errorContentNotFound>},
    {u"asset_not_found", _errorText<&ErrorTexts::errorAssetNotFound>},
    {u"cover_not_found", _errorText<&ErrorTexts::errorCoverNotFound>},
    {u"unknown_annotation_type", _errorText<&ErrorTexts::errorUnknownAnnotationType>},
    {u"project_not_found", _errorText<&ErrorTexts::errorProjectNotFound>},
    {u"work_not_found", _errorText<&ErrorTexts::errorProjectNotFound>},
    {u"collection_not_found", _errorText<&ErrorTexts::errorCollectionNotFound>},
    {u"invalid_citation_format", _errorText<&ErrorTexts::errorInvalidCitationFormat>},
    {u"updated_at_required", _errorText<&ErrorTexts::errorUpdatedAtRequired>},
    {u"invalid_color", _errorText<&ErrorTexts::errorInvalidColor>},
    {u"article_ids_must_be_list", _errorText<&ErrorTexts::errorArticleIdsMustBeList>},
    {u"pdf_read_failed", _errorText<&ErrorTexts::errorPdfReadFailed>},
    {u"pdf_no_selectable_text", _errorText<&ErrorTexts::errorPdfNoSelectableText>},
    {u"reconvert_not_allowed", _errorText<&ErrorTexts::errorReconvertNotAllowed>},
    {u"private_link", _errorText<&ErrorTexts::errorPrivateLink>},
    {u"pdf_no_text_found", _errorText<&ErrorTexts::errorPdfNoTextFound>},
    {u"pdf_scan_too_long", _errorText<&ErrorTexts::errorPdfScanTooLong>},
    {u"pdf_scan_too_slow", _errorText<&ErrorTexts::errorPdfScanTooSlow>},
    {u"pdf_missing", _errorText<&ErrorTexts::errorPdfMissing>},
    {u"article_exists", _errorText<&ErrorTexts::errorArticleExists>},
    {u"invalid_csl", _errorText<&ErrorTexts::errorInvalidCsl>},
    {u"name_too_long", _errorText<&ErrorTexts::errorNameTooLong>},
    {u"oauth_unknown_state", _errorText<&ErrorTexts::errorOauthDenied>},
    // Translation.
    {u"translation_not_found", _errorText<&ErrorTexts::errorTranslationNotFound>},
    {u"translation_quota", _errorText<&ErrorTexts::errorTranslationQuota>},
    {u"translation_quota_exceeded", _errorText<&ErrorTexts::errorTranslationQuota>},
    {u"translation_user_limit", _errorText<&ErrorTexts::errorTranslationUserLimit>},
    {u"translation_paused", _errorText<&ErrorTexts::errorTranslationPaused>},
    {u"translation_article_too_large", _errorText<&ErrorTexts::errorTranslationArticleTooLarge>},
    {u"translation_auth_failed", _errorText<&ErrorTexts::errorTranslationAuthFailed>},
    {u"translation_unavailable", _errorText<&ErrorTexts::errorTranslationUnavailable>},
    {u"translation_not_configured", _errorText<&ErrorTexts::errorTranslationNotConfigured>},
    // Plan, server and session.
    {u"storage_quota_exceeded", _errorText<&ErrorTexts::errorStorageQuotaExceeded>},
    {u"import_limit_reached", _errorText<&ErrorTexts::errorImportLimitReached>},
    {u"subscription_required", _errorText<&ErrorTexts::errorSubscriptionRequired>},
    {u"unauthorized", _errorText<&ErrorTexts::errorUnauthorized>},
    {u"database_unavailable", _errorText<&ErrorTexts::errorDatabaseUnavailable>},
    {u"storage_unavailable", _errorText<&ErrorTexts::errorStorageUnavailable>},
    {u"terms_version_mismatch", _errorText<&ErrorTexts::errorTermsChanged>},
    {u"terms_version_required", _errorText<&ErrorTexts::errorTermsChanged>},
    {u"too_many_connections", _errorText<&ErrorTexts::errorServerBusy>},
    {u"request_timeout", _errorText<&ErrorTexts::errorServerSlow>},
    {u"internal_error", _errorText<&ErrorTexts::errorInternal>},
    {u"body_too_large", _errorText<&ErrorTexts::errorRequestTooLarge>},
    {u"headers_too_large", _errorText<&ErrorTexts::errorRequestTooLarge>},
    {u"uri_too_long", _errorText<&ErrorTexts::errorRequestTooLarge>},
    // Requests the server did not understand: this client and the server are out of step.
    {u"bad_request", _errorText<&ErrorTexts::errorRequestRefused>},
    {u"not_found", _errorText<&ErrorTexts::errorRequestRefused>},
    {u"method_not_allowed", _errorText<&ErrorTexts::errorRequestRefused>},
    {u"length_required", _errorText<&ErrorTexts::errorRequestRefused>},
    {u"range_not_satisfiable", _errorText<&ErrorTexts::errorRequestRefused>},
    {u"http_version_not_supported", _errorText<&ErrorTexts::errorRequestRefused>},
    {u"unsupported_transfer_encoding", _errorText<&ErrorTexts::errorRequestRefused>},
    {u"invalid_framing", _errorText<&ErrorTexts::errorRequestRefused>},
    {u"invalid_json", _errorText<&ErrorTexts::errorRequestRefused>},
    {u"invalid_type", _errorText<&ErrorTexts::errorRequestRefused>},
    {u"file_required", _errorText<&ErrorTexts::errorRequestRefused>},
    {u"id_mismatch", _errorText<&ErrorTexts::errorRequestRefused>},
    {u"needs_connection", _sharedText<&AppLocalizations::needsConnection>},
    {u"invalid_session", _sharedText<&AppLocalizations::invalidToken>},
};

// These codes may carry a number after a colon (too_many_attempts:90), so they are tested by
// prefix before the exact-match table.
constexpr QStringView kThrottled = u"too_many_attempts";
constexpr QStringView kPasswordTooShort = u"password_too_short";
constexpr QStringView kPasswordTooLong = u"password_too_long";

// A decimal integer with an optional sign, nothing else (surrounding white space is allowed).
std::optional<qint64> _errorCodeDecimal(QStringView text) {
    text = text.trimmed();
    // A single leading sign is skipped before checking digits, so "+" or "-" alone has no digits
    // and gives no number.
    qsizetype digitsFrom = 0;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-'))
        digitsFrom = 1;
    if (text.size() <= digitsFrom)
        return std::nullopt;
    // Any other character, as in "4a" or "1.5", gives no number.
    for (qsizetype i = digitsFrom; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
    }
    bool ok = false;
    // Digits that overflow qint64 make toLongLong fail, which also gives no number.
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? std::optional(value) : std::nullopt;
}

// The piece after the first ":" of a code, as a number.
std::optional<qint64> _errorCodeNumber(QStringView detail) {
    const qsizetype colon = detail.indexOf(u':');
    if (colon < 0)
        return std::nullopt;
    // Only the piece between the first colon and a second one counts: "x:5:y" gives 5, "x:" and
    // "x" give none, and "x: 7 " gives 7 after trimming.
    const qsizetype next = detail.indexOf(u':', colon + 1);
    return _errorCodeDecimal(detail.mid(colon + 1, next < 0 ? -1 : next - colon - 1));
}

QString _throttledMessage(const ErrorTexts& texts, QStringView detail) {
    const std::optional<qint64> seconds = _errorCodeNumber(detail);
    // A missing, non-numeric, zero or negative wait gives the sentence without a time.
    if (!seconds || *seconds <= 0)
        return texts.errorTooManyAttempts();
    if (*seconds < 60)
        return texts.errorTooManyAttemptsSeconds(*seconds);
    // Minutes are rounded up: 90 seconds is 1 minute with a remainder, so 2, and 120 gives exactly
    // 2; 59 stays in seconds.
    return texts.errorTooManyAttemptsMinutes(*seconds / 60 + (*seconds % 60 != 0 ? 1 : 0));
}

// "invalid_" followed by a field name in snake case.
bool _isFieldCheck(QStringView detail) {
    constexpr QStringView prefix = u"invalid_";
    if (!detail.startsWith(prefix) || detail.size() == prefix.size())
        return false;
    for (const QChar c : detail.mid(prefix.size())) {
        // Only ASCII lowercase letters and underscores may follow the prefix: "invalid_progress"
        // passes, while "invalid_Name", "invalid_page2" and the bare prefix do not.
        if (!(c.isLower() && c.unicode() < 128) && c != u'_')
            return false;
    }
    return true;
}

} // namespace

// Exposes the table in its order; errorTextOf below walks it through this.
std::span<const KnownErrorCode> knownErrorCodes() {
    return kKnownErrorCodes;
}

QString apiErrorMessage(const AppLocalizations& l10n, std::optional<int> status,
                        const QString& detail) {
    const ErrorTexts texts = l10n.errorTexts();
    // Order matters: coded waits and password limits come first, then exact codes, so
    // "invalid_email" gets its own sentence before the general field check below could claim it.
    if (detail == kThrottled || detail.startsWith(u"too_many_attempts:"))
        return _throttledMessage(texts, detail);
    // The number after the colon is inserted into the sentence; without one, 8 for the minimum and
    // 128 for the maximum are used, so "password_too_short" alone gives the 8 form.
    if (detail.startsWith(kPasswordTooShort))
        return texts.errorPasswordTooShort(_errorCodeNumber(detail).value_or(8));
    if (detail.startsWith(kPasswordTooLong))
        return texts.errorPasswordTooLong(_errorCodeNumber(detail).value_or(128));
    for (const KnownErrorCode& known : kKnownErrorCodes) {
        if (detail == known.code)
            return known.message(l10n);
    }
    // The server's check of a field of a request ("invalid_progress", "invalid_name", …): an
    // answer came, whatever the caller kept of it.
    if (_isFieldCheck(detail))
        return texts.errorRequestRefused();
    // These connection markers are matched before the status test, so they are worded the same
    // with or without a status.
    if (detail == u"server_offline")
        return texts.errorNoConnectionHint();
    if (detail == u"Sem conexão com o servidor")
        return texts.errorNoConnection();
    // With no status and nothing matched above, the request is taken as never answered. This is
    // also where localizeErrorCode ends for an unknown code, and it comes before the Portuguese
    // passthrough below.
    if (!status)
        return texts.errorNoConnectionHint();
    // Prefix match, so a pdf_read_failed code with text after it still gets its sentence when a
    // status is present.
    if (detail.startsWith(u"pdf_read_failed"))
        return texts.errorPdfReadFailed();
    // The server answers some checks with a sentence in Portuguese; it is shown as it came.
    if (detail.startsWith(u"senha") || detail.contains(u"obrigatório") ||
        detail.contains(u"caracteres"))
        return detail;
    // Anything else with a status, unknown codes included, gets the generic sentence.
    return texts.errorGeneric();
}

QString apiErrorMessage(const AppLocalizations& l10n, const ApiException& error) {
    return apiErrorMessage(l10n, error.status(), error.detail());
}

// No status is passed, so a code none of the checks recognise yields the no-connection hint rather
// than the generic sentence.
QString localizeErrorCode(const AppLocalizations& l10n, const QString& code) {
    return apiErrorMessage(l10n, std::nullopt, code);
}

// Only the table and the field check are tried, not waits, password limits or connection markers.
// Anything else comes back unchanged, which the overload below uses to tell whether a code was
// recognised.
QString errorTextOf(const AppLocalizations& l10n, const QString& text) {
    for (const KnownErrorCode& known : knownErrorCodes()) {
        if (known.code == text)
            return known.message(l10n);
    }
    if (_isFieldCheck(text))
        return l10n.errorTexts().errorRequestRefused();
    return text;
}

std::optional<QString> errorTextOf(const AppLocalizations& l10n, const std::optional<QString>& code,
                                   const std::optional<QString>& text) {
    if (code) {
        QString worded = errorTextOf(l10n, *code);
        // A code counts as recognised when its wording differs from the code; otherwise the
        // sentence, if any, is tried. For example, code "x" with text "invalid_name" gives
        // errorRequestRefused.
        if (worded != *code)
            return worded;
    }
    if (text)
        return errorTextOf(l10n, *text);
    // A code this app does not know and no sentence: better the code than nothing.
    return code;
}
