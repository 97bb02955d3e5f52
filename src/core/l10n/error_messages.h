#pragma once

#include <QString>

#include <optional>
#include <span>

class ApiException;
class AppLocalizations;

// The one table that turns an error from the servers, or a code from the library controller,
// into the sentence shown to the user, so a code gets the same words on every screen. The first
// rule that applies decides:
//  1. "too_many_attempts" or "too_many_attempts:<seconds>": wait about n s (n < 60) or about
//     ⌈n / 60⌉ min; the plain throttling message when there is no positive number.
//  2. "password_too_short[:n]" / 3. "password_too_long[:n]": the length, 8 / 128 by default.
//  4. A known code: its own sentence; a refused field of a request ("invalid_<field>"): the
//     refused-request sentence.
//  5. "server_offline": no connection, with the network hint; the server's own sentence
//     "Sem conexão com o servidor": plain no connection.
//  6. No status (no response arrived): no connection, with the network hint.
//  7. A status: "pdf_read_failed…" reads as the PDF message; a Portuguese sentence of the
//     server (starting with "senha", or containing "obrigatório" or "caracteres") is shown as it
//     is; anything else is the generic failure.
[[nodiscard]] QString apiErrorMessage(const AppLocalizations& l10n, const ApiException& error);
[[nodiscard]] QString apiErrorMessage(const AppLocalizations& l10n, std::optional<int> status,
                                      const QString& detail);

// The message for a code alone, as for an error without a status: an unknown code therefore
// reads as the no-connection message.
[[nodiscard]] QString localizeErrorCode(const AppLocalizations& l10n, const QString& code);

// An error text kept with a record (an upload refused, a conversion failed): the sentence of a
// known code in the interface language, else the text as the server wrote it.
[[nodiscard]] QString errorTextOf(const AppLocalizations& l10n, const QString& text);
// The same for a record that keeps the server's code beside its sentence (a failed conversion):
// the code's words in the interface language; the server's sentence only for a code this app
// does not know; none when the record holds neither.
[[nodiscard]] std::optional<QString> errorTextOf(const AppLocalizations& l10n,
                                                 const std::optional<QString>& code,
                                                 const std::optional<QString>& text);

// The known codes and their sentence, for the checks that walk the table.
struct KnownErrorCode {
    QStringView code;
    QString (*message)(const AppLocalizations& l10n);
};
[[nodiscard]] std::span<const KnownErrorCode> knownErrorCodes();
