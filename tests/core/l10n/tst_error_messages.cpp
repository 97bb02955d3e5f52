/*
 * Unit tests check how a server error detail and an optional HTTP status become one sentence for
 * the user, in English and Portuguese. They exercise the free functions apiErrorMessage,
 * localizeErrorCode and errorTextOf, and the ApiException overload of apiErrorMessage. Most slots
 * are QTest data-driven pairs: a `_data` method fills rows and the same-named slot fetches each
 * row and compares. Together the rows pin down the rule order: throttling, then password-length
 * codes, then the code table, then Portuguese server sentences when a status exists. After those,
 * a missing status gives the no-connection hint and any status gives the generic sentence.
 */
#include "data/api_exception.h"
#include "l10n/app_localizations.h"
#include "l10n/error_messages.h"
#include "l10n/error_texts.h"

#include "support/test_paths.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <optional>

using Status = std::optional<int>;
// Registering the optional lets QTest use it as a column type; an empty Status stands for a
// request that got no response, which is what switches between the two fallback sentences.
Q_DECLARE_METATYPE(Status)

namespace {

// Both localizations are bound once at namespace scope and shared by every slot; loops below take
// their addresses to run the same checks in each language.
const AppLocalizations& en = AppLocalizations::english();
const AppLocalizations& pt = AppLocalizations::portuguese();

// The English fallback sentences are compared literally, so any change to their wording in the
// localization must be made here as well.
const QString kNoConnectionHint =
    QStringLiteral("No connection to the server. Is Tailscale connected?");
const QString kGeneric = QStringLiteral("Could not complete. Try again.");

} // namespace

class TestErrorMessages : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The wait the server asks for after too many attempts, in seconds below a minute and in
    // whole minutes (rounded up) from a minute on.
    void throttling_data() {
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("english");

        // The templates are filled with QString::arg, so each row states the exact number the
        // message must show after the server's seconds are converted.
        const QString seconds = QStringLiteral("Too many attempts. Wait about %1 s and try again.");
        const QString minutes =
            QStringLiteral("Too many attempts. Wait about %1 min and try again.");
        const QString plain = QStringLiteral("Too many attempts. Wait a moment and try again.");
        QTest::newRow("45 seconds") << "too_many_attempts:45" << seconds.arg(45);
        QTest::newRow("1 second") << "too_many_attempts:1" << seconds.arg(1);
        QTest::newRow("59 seconds") << "too_many_attempts:59" << seconds.arg(59);
        // The unit boundary sits at 60: 59 stays in seconds, 60 becomes 1 min, and 61 rounds up
        // because 61/60 is about 1.02, giving 2 min.
        QTest::newRow("60 seconds is 1 minute") << "too_many_attempts:60" << minutes.arg(1);
        QTest::newRow("61 seconds round up to 2 minutes")
            << "too_many_attempts:61" << minutes.arg(2);
        QTest::newRow("120 seconds are 2 minutes") << "too_many_attempts:120" << minutes.arg(2);
        QTest::newRow("an hour") << "too_many_attempts:3600" << minutes.arg(60);
        // Only the piece right after the first colon is read as the number; anything after a
        // second colon is dropped.
        QTest::newRow("extra pieces are ignored")
            << "too_many_attempts:30:extra" << seconds.arg(30);
        // Zero, a negative count or text that is not a whole number all fall back to the wording
        // without a number instead of showing a nonsense wait.
        QTest::newRow("zero") << "too_many_attempts:0" << plain;
        QTest::newRow("negative") << "too_many_attempts:-5" << plain;
        QTest::newRow("not a number") << "too_many_attempts:x" << plain;
        QTest::newRow("a number with trailing letters") << "too_many_attempts:12s" << plain;
        QTest::newRow("nothing after the colon") << "too_many_attempts:" << plain;
        QTest::newRow("no number") << "too_many_attempts" << plain;
        // A value too large for the integer type is treated like unreadable text and gives the
        // plain wording, not a wrapped or truncated number.
        QTest::newRow("too large to read") << "too_many_attempts:99999999999999999999" << plain;
    }

    void throttling() {
        QFETCH(QString, detail);
        QFETCH(QString, english);
        // The rule comes first, so the status does not matter.
        QCOMPARE(apiErrorMessage(en, 429, detail), english);
        QCOMPARE(apiErrorMessage(en, std::nullopt, detail), english);
        // localizeErrorCode takes no status at all, yet must give the same sentence as both
        // apiErrorMessage calls above.
        QCOMPARE(localizeErrorCode(en, detail), english);
    }

    void throttlingInPortuguese() {
        QCOMPARE(apiErrorMessage(pt, 429, QStringLiteral("too_many_attempts:45")),
                 QStringLiteral("Muitas tentativas. Espere cerca de 45 s e tente de novo."));
        // 90 seconds is 1.5 minutes, which rounds up to 2, the same rule as in English.
        QCOMPARE(apiErrorMessage(pt, 429, QStringLiteral("too_many_attempts:90")),
                 QStringLiteral("Muitas tentativas. Espere cerca de 2 min e tente de novo."));
        QCOMPARE(apiErrorMessage(pt, 429, QStringLiteral("too_many_attempts")),
                 QStringLiteral("Muitas tentativas. Espere um pouco e tente de novo."));
    }

    void passwordLength_data() {
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("english");

        // With no number after the code, the defaults 8 for too short and 128 for too long fill
        // the sentence.
        QTest::newRow("too short, no number") << "password_too_short"
                                              << "Password must be at least 8 characters";
        QTest::newRow("too short, 10") << "password_too_short:10"
                                       << "Password must be at least 10 characters";
        QTest::newRow("too short, unreadable number") << "password_too_short:abc"
                                                      << "Password must be at least 8 characters";
        // A readable number is shown as sent, even a negative one; only an unreadable one falls
        // back to the default.
        QTest::newRow("too short, sign kept as sent") << "password_too_short:-3"
                                                      << "Password must be at least -3 characters";
        QTest::newRow("too long, no number") << "password_too_long"
                                             << "Password must be at most 128 characters";
        QTest::newRow("too long, 64") << "password_too_long:64"
                                      << "Password must be at most 64 characters";
        // The code is matched as a prefix, so extra text after password_too_short still gives the
        // too-short sentence with the default 8.
        QTest::newRow("prefix with more text") << "password_too_short_for_policy"
                                               << "Password must be at least 8 characters";
    }

    void passwordLength() {
        QFETCH(QString, detail);
        QFETCH(QString, english);
        QCOMPARE(apiErrorMessage(en, 422, detail), english);
        QCOMPARE(localizeErrorCode(en, detail), english);
    }

    void passwordLengthInPortuguese() {
        QCOMPARE(apiErrorMessage(pt, 422, QStringLiteral("password_too_short:10")),
                 QStringLiteral("Senha deve ter ao menos 10 caracteres"));
        QCOMPARE(apiErrorMessage(pt, 422, QStringLiteral("password_too_long")),
                 QStringLiteral("Senha deve ter no máximo 128 caracteres"));
    }

    // Every known code gives its own sentence, with or without a status, in both languages.
    void everyKnownCodeHasItsSentence() {
        // The lower bound makes the loop fail if the table shrinks or is empty; an empty loop
        // would otherwise pass without checking anything.
        QVERIFY(knownErrorCodes().size() >= 58);
        for (const KnownErrorCode& known : knownErrorCodes()) {
            const QString code = known.code.toString();
            for (const AppLocalizations* l10n : {&en, &pt}) {
                const QString sentence = known.message(*l10n);
                QCOMPARE(apiErrorMessage(*l10n, 400, code), sentence);
                QCOMPARE(apiErrorMessage(*l10n, std::nullopt, code), sentence);
                QCOMPARE(localizeErrorCode(*l10n, code), sentence);
                // Each table sentence must differ from both fallbacks, so a row wired to a
                // fallback text fails. The code is printed to name the failing row.
                QVERIFY2(sentence != l10n->errorTexts().errorGeneric() &&
                             sentence != l10n->errorTexts().errorNoConnectionHint(),
                         qPrintable(code));
            }
        }
    }

    // A sample of the table checked word for word, including the rows that accept two codes.
    void knownCodes_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("portuguese");

        QTest::newRow("invalid credentials")
            << "invalid_credentials"
            << "Incorrect email or password. Check and try again."
            << "E-mail ou senha incorretos. Confira e tente de novo.";
        QTest::newRow("oauth denied")
            << "oauth_denied"
            << "Could not continue with this account. Try again."
            << "Não foi possível continuar com essa conta. Tente de novo.";
        // oauth_denied and oauth_invalid share one row of the table and so must give identical
        // sentences.
        QTest::newRow("oauth invalid, same row")
            << "oauth_invalid"
            << "Could not continue with this account. Try again."
            << "Não foi possível continuar com essa conta. Tente de novo.";
        QTest::newRow("expired link") << "invalid_token"
                                      << "This link expired or was already used. Request a new one."
                                      << "Este link expirou ou já foi usado. Peça um novo.";
        QTest::newRow("not a pdf, second code") << "not_a_pdf"
                                                << "File is not a PDF"
                                                << "O arquivo não é um PDF";
        QTest::newRow("work not found, second code") << "work_not_found"
                                                     << "Project not found"
                                                     << "Trabalho não encontrado";
        QTest::newRow("translation quota") << "translation_quota"
                                           << "Translation quota reached — try again next month"
                                           << "Limite do serviço de tradução atingido — tente no "
                                              "próximo mês";
        QTest::newRow("translation quota exceeded, same row")
            << "translation_quota_exceeded"
            << "Translation quota reached — try again next month"
            << "Limite do serviço de tradução atingido — tente no próximo mês";
        QTest::newRow("translation paused")
            << "translation_paused"
            << "Translations are temporarily paused due to global limits — try again later"
            << "Traduções pausadas temporariamente por limite global — tente novamente mais tarde";
        QTest::newRow("needs connection") << "needs_connection"
                                          << "Needs a connection"
                                          << "Precisa de conexão";
        QTest::newRow("invalid session") << "invalid_session"
                                         << "Invalid token"
                                         << "Token inválido";
        // Only the bare code is a table entry; the form with a reason after a colon is covered in
        // statusRules, where it is recognised only when a status is present.
        QTest::newRow("exact pdf_read_failed is a known code") << "pdf_read_failed"
                                                               << "Could not read the PDF"
                                                               << "Não foi possível ler o PDF";
        QTest::newRow("avatar too large") << "avatar_too_large"
                                          << "Avatar must be under 2 MB"
                                          << "Avatar maior que 2 MB";
        QTest::newRow("a link to a private address")
            << "private_link"
            << "This server does not fetch links to private addresses"
            << "Este servidor não busca links de endereços privados";
        QTest::newRow("a scan with no readable text")
            << "pdf_no_text_found"
            << "No text could be read in the PDF, not even in its scanned pages"
            << "Nenhum texto pôde ser lido no PDF, nem nas páginas escaneadas";
        QTest::newRow("a refused field of a request")
            << "invalid_progress"
            << "The server did not accept the request. Update Sorvel and try again."
            << "O servidor não aceitou o pedido. Atualize o Sorvel e tente de novo.";
    }

    // Every error code the server's sources send has words of its own in both languages: none
    // falls through to the no-connection message or the server's own sentence.
    void everyCodeTheServerSendsIsWorded() {
        // The server sources are found relative to the tests directory. Checking that the
        // directory exists makes a wrong path fail here instead of scanning no files.
        const QDir server(testpaths::fromTests(SORVEL_SOURCE_FROM_TESTS "/server"));
        QVERIFY(server.exists());
        // The pattern has three alternatives. The first is a fail, sendError, refuse or HttpError
        // call with a three-digit status followed by a quoted lowercase code. The second is
        // finish("error", "code"), and the third is a comparison code == "pdf_…". Each alternative
        // has its own capture group.
        const QRegularExpression sent(QStringLiteral(
            "(?:fail|sendError|refuse|HttpError)\\([^;\"]*?\\d{3}, \"([a-z_]+)\"|"
            "finish\\(\"error\", \"([a-z_]+)\"|code == \"(pdf_[a-z_]+)\""));
        QSet<QString> codes;
        QDirIterator files(server.path(), {QStringLiteral("*.cpp")}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(file.readAll());
            for (const QRegularExpressionMatch& match : sent.globalMatch(text)) {
                // Only the group of the alternative that matched is captured, so all three are
                // tried and empty ones skipped. Collecting into a set counts a code sent from
                // several places once.
                for (int group = 1; group <= 3; ++group) {
                    if (match.hasCaptured(group) && !match.captured(group).isEmpty())
                        codes.insert(match.captured(group));
                }
            }
        }
        // More than 40 distinct codes must be found, which catches a pattern that stopped matching
        // the server's calls; the message prints the count found.
        QVERIFY2(codes.size() > 40, qPrintable(QString::number(codes.size())));
        for (const QString& code : std::as_const(codes)) {
            for (const AppLocalizations* l10n : {&en, &pt}) {
                const QString worded = localizeErrorCode(*l10n, code);
                // Besides both fallbacks, a result equal to the code itself is rejected, catching
                // a lookup that echoes an unknown code back unchanged.
                QVERIFY2(worded != l10n->errorTexts().errorNoConnectionHint() &&
                             worded != l10n->errorTexts().errorGeneric() && worded != code,
                         qPrintable(code));
            }
        }
    }

    // A failed conversion keeps the server's code beside its sentence: the code is worded in the
    // interface language, the sentence only stands in for a code the app does not know.
    void recordErrorsPreferTheCode() {
        const QString english = QStringLiteral("Could not read the PDF");
        // When the code is known, its Portuguese sentence wins and the English sentence given
        // beside it is ignored.
        QCOMPARE(errorTextOf(pt, QStringLiteral("pdf_read_failed"), english),
                 std::optional<QString>(QStringLiteral("Não foi possível ler o PDF")));
        // An unknown code leaves the server's sentence to be shown unchanged.
        QCOMPARE(errorTextOf(pt, QStringLiteral("pdf_burnt"), QStringLiteral("Burnt PDF")),
                 std::optional<QString>(QStringLiteral("Burnt PDF")));
        // With no code, the sentence argument is itself looked up, so a code stored in the
        // sentence slot is still localized.
        QCOMPARE(errorTextOf(pt, std::nullopt, QStringLiteral("pdf_read_failed")),
                 std::optional<QString>(QStringLiteral("Não foi possível ler o PDF")));
        // With neither a code nor a sentence there is no text at all: an empty optional, not an
        // empty string.
        QCOMPARE(errorTextOf(pt, std::nullopt, std::nullopt), std::optional<QString>());
    }

    void knownCodes() {
        QFETCH(QString, code);
        QFETCH(QString, english);
        QFETCH(QString, portuguese);
        // Each row is checked through both functions in both languages, so the status-aware and
        // status-free paths must agree for table codes.
        QCOMPARE(apiErrorMessage(en, 400, code), english);
        QCOMPARE(apiErrorMessage(pt, 400, code), portuguese);
        QCOMPARE(localizeErrorCode(en, code), english);
        QCOMPARE(localizeErrorCode(pt, code), portuguese);
    }

    // What decides when no rule of its own applies: whether a response (a status) arrived.
    void statusRules_data() {
        QTest::addColumn<Status>("status");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("english");

        // server_offline always gives the hint, even when a 503 status came with it.
        QTest::newRow("server offline") << Status() << "server_offline" << kNoConnectionHint;
        QTest::newRow("server offline with a status")
            << Status(503) << "server_offline" << kNoConnectionHint;
        // The server's exact Portuguese offline sentence is translated to the short English one
        // even without a status, instead of becoming the hint.
        QTest::newRow("the server's own offline sentence")
            << Status() << "Sem conexão com o servidor"
            << "No connection to the server";
        // For unknown or empty details the status alone decides: none gives the no-connection
        // hint, any status (409, 500, 502) gives the generic sentence.
        QTest::newRow("unknown code without status")
            << Status() << "something_new" << kNoConnectionHint;
        QTest::newRow("empty detail without status") << Status() << "" << kNoConnectionHint;
        QTest::newRow("unknown code with status") << Status(409) << "something_new" << kGeneric;
        QTest::newRow("empty detail with status") << Status(500) << "" << kGeneric;
        QTest::newRow("server error without a JSON detail")
            << Status(500) << "server_error_500" << kGeneric;
        QTest::newRow("account error without a JSON detail")
            << Status(502) << "Erro 502" << kGeneric;
        // A pdf_read_failed code followed by a reason is recognised only when a status is present;
        // without one it counts as no connection.
        QTest::newRow("pdf read failure with reason, no status")
            << Status() << "pdf_read_failed: bad xref" << kNoConnectionHint;
        QTest::newRow("pdf read failure with reason, status")
            << Status(422) << "pdf_read_failed: bad xref"
            << "Could not read the PDF";
        // Codes are compared case-sensitively, so a differently capitalised known code falls to
        // the generic sentence.
        QTest::newRow("codes are matched exactly")
            << Status(400) << "Invalid_Credentials" << kGeneric;
    }

    void statusRules() {
        QFETCH(Status, status);
        QFETCH(QString, detail);
        QFETCH(QString, english);
        QCOMPARE(apiErrorMessage(en, status, detail), english);
        // The ApiException overload must give the same result as passing the status and detail
        // separately.
        const ApiException error(status, detail);
        QCOMPARE(apiErrorMessage(en, error), english);
    }

    // The server answers some checks with a finished Portuguese sentence; with a status it is
    // shown as it came, in both interface languages.
    void serverSentencesPassThrough_data() {
        QTest::addColumn<Status>("status");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("english");

        // A detail counts as a server sentence if it starts with lowercase "senha" or contains
        // "obrigatório" or "caracteres"; capitalised "Senha" does not match and falls to the
        // generic text.
        QTest::newRow("starts with senha") << Status(422) << "senha fraca"
                                           << "senha fraca";
        QTest::newRow("contains obrigatório") << Status(400) << "Campo e-mail obrigatório"
                                              << "Campo e-mail obrigatório";
        QTest::newRow("contains caracteres") << Status(400) << "O nome deve ter até 80 caracteres"
                                             << "O nome deve ter até 80 caracteres";
        QTest::newRow("capitalised Senha is not a server sentence")
            << Status(422) << "Senha fraca" << kGeneric;
        // Without a status even a matching sentence gives the no-connection hint, so the status
        // check comes before the pass-through.
        QTest::newRow("without status it is the no-connection message")
            << Status() << "senha fraca" << kNoConnectionHint;
        // The password-length rule comes before the pass-through, so a detail containing
        // "password_too_short" is worded, not shown raw.
        QTest::newRow("password code is not passed through")
            << Status(422) << "password_too_short:12"
            << "Password must be at least 12 characters";
    }

    void serverSentencesPassThrough() {
        QFETCH(Status, status);
        QFETCH(QString, detail);
        QFETCH(QString, english);
        QCOMPARE(apiErrorMessage(en, status, detail), english);
        // Only rows passed through unchanged are also checked in Portuguese, where the same raw
        // sentence must appear.
        if (english == detail)
            QCOMPARE(apiErrorMessage(pt, status, detail), detail);
    }

    // The Portuguese fallback and rule sentences are checked word for word, since the other slots
    // mostly compare English.
    void portugueseRuleMessages() {
        QCOMPARE(apiErrorMessage(pt, std::nullopt, QStringLiteral("x")),
                 QStringLiteral("Sem conexão com o servidor. O Tailscale está ligado?"));
        QCOMPARE(apiErrorMessage(pt, 500, QStringLiteral("server_error_500")),
                 QStringLiteral("Não foi possível concluir. Tente de novo."));
        QCOMPARE(apiErrorMessage(pt, std::nullopt, QStringLiteral("Sem conexão com o servidor")),
                 QStringLiteral("Sem conexão com o servidor"));
        // The reason after the colon is dropped; only the code decides the sentence.
        QCOMPARE(apiErrorMessage(pt, 422, QStringLiteral("pdf_read_failed: no pages")),
                 QStringLiteral("Não foi possível ler o PDF"));
    }

    void offlineException() {
        // The offline factory must give the same hint as a detail with no status.
        QCOMPARE(apiErrorMessage(en, ApiException::offline()), kNoConnectionHint);
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, so no GUI is needed to format
// messages.
QTEST_GUILESS_MAIN(TestErrorMessages)
#include "tst_error_messages.moc"
