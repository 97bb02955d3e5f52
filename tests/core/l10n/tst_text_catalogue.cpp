/*
 * Checks the text catalogue both as stored data and through the accessors that format it. The data
 * tests walk textCatalogue(), whose entries hold a key, the English and Portuguese forms as UTF-8
 * and the accessor's parameter names. They check that both forms exist and are valid, that their
 * brace placeholders match each other and the parameters, the shared typography, and that no
 * wording is stored twice. The behaviour tests call the area text groups reached through the two
 * shared AppLocalizations objects and compare exact strings, including the forms counted texts
 * take for 0, 1 and other numbers. A key ending in ']' marks a counted form, and the part before
 * '[' names its accessor.
 */
#include "l10n/account_texts.h"
#include "l10n/app_localizations.h"
#include "l10n/collection_texts.h"
#include "l10n/error_texts.h"
#include "l10n/library_texts.h"
#include "l10n/profile_texts.h"
#include "l10n/reading_state_l10n.h"
#include "l10n/reference_texts.h"
#include "l10n/search_texts.h"
#include "l10n/source_names.h"
#include "l10n/text_catalogue.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

Q_DECLARE_METATYPE(ReadingState)

namespace {

// References to the two shared language objects, taken once and used by every test below.
const AppLocalizations& en = AppLocalizations::english();
const AppLocalizations& pt = AppLocalizations::portuguese();

// The names in braces of a stored form, or the reason the braces are malformed.
QStringList placeholders(const QString& text, QString* malformed) {
    // Scans for either brace. A '}' met first is an unmatched closing brace; a '{' that meets
    // another '{' before its '}' is unclosed. Example: in "{a{b}", '{' is at 0, the next '{' at 2
    // and '}' at 4, so 2 < 4 reports an unclosed brace. Each name must be a lowercase letter
    // followed by letters only, so "{n}" passes and "{}" or "{2}" fail. On any fault the names
    // found so far are returned with the reason set.
    QStringList names;
    static const QRegularExpression brace(QStringLiteral("[{}]"));
    qsizetype i = 0;
    while ((i = text.indexOf(brace, i)) >= 0) {
        if (text[i] == u'}') {
            *malformed = QStringLiteral("a closing brace without an opening one");
            return names;
        }
        const qsizetype end = text.indexOf(u'}', i + 1);
        const qsizetype nextOpen = text.indexOf(u'{', i + 1);
        if (end < 0 || (nextOpen >= 0 && nextOpen < end)) {
            *malformed = QStringLiteral("an opening brace without a closing one");
            return names;
        }
        const QString name = text.mid(i + 1, end - i - 1);
        static const QRegularExpression identifier(QStringLiteral("^[a-z][A-Za-z]*$"));
        if (!identifier.match(name).hasMatch()) {
            *malformed = QStringLiteral("the name {%1} is not an identifier").arg(name);
            return names;
        }
        names << name;
        // Scanning resumes after the closing brace, so text between placeholders is skipped
        // without being checked.
        i = end + 1;
    }
    return names;
}

// Duplicates collapse and order is dropped, so "{n} of {n}" and "{n}" give the same set, and two
// languages may order their values differently.
QSet<QString> asSet(const QStringList& list) {
    return QSet<QString>(list.begin(), list.end());
}

// Counted forms carry a bracketed suffix on the accessor's key; other entries have none.
bool isCountForm(const TextEntry& entry) {
    return QByteArray(entry.key).endsWith(']');
}

} // namespace

class TestTextCatalogue : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every stored form exists in both languages, is valid UTF-8 and not empty.
    void everyTextHasBothLanguages() {
        // A lower bound on the size, so that an empty or truncated catalogue fails here instead of
        // letting every loop below pass with nothing to check.
        QVERIFY(textCatalogue().size() > 300);
        for (const TextEntry& entry : textCatalogue()) {
            for (const char* form : {entry.en, entry.pt}) {
                const QByteArray bytes(form);
                // Whitespace-only forms count as empty.
                QVERIFY2(!bytes.trimmed().isEmpty(), entry.key);
                // Invalid UTF-8 decodes to replacement characters, which do not re-encode to the
                // same bytes, so any change in the round trip marks a bad form.
                QVERIFY2(QString::fromUtf8(bytes).toUtf8() == bytes, entry.key);
                // A correctly encoded replacement character survives the round trip, so it is
                // looked for separately.
                QVERIFY2(!QString::fromUtf8(bytes).contains(QChar::ReplacementCharacter),
                         entry.key);
            }
        }
    }

    // Both languages insert the same values, every value the accessor takes appears, and the
    // braces are well formed; a counted text's general form shows its count.
    void placeholdersMatchTheParameters() {
        for (const TextEntry& entry : textCatalogue()) {
            // The same string serves both languages. It stays empty between them only because any
            // reason set makes the QVERIFY2 fail at once.
            QString malformed;
            const QSet<QString> english =
                asSet(placeholders(QString::fromUtf8(entry.en), &malformed));
            QVERIFY2(malformed.isEmpty(),
                     qPrintable(QStringLiteral("%1 (English): %2")
                                    .arg(QString::fromUtf8(entry.key), malformed)));
            const QSet<QString> portuguese =
                asSet(placeholders(QString::fromUtf8(entry.pt), &malformed));
            QVERIFY2(malformed.isEmpty(),
                     qPrintable(QStringLiteral("%1 (Portuguese): %2")
                                    .arg(QString::fromUtf8(entry.key), malformed)));
            // Sets are compared, so Portuguese may use the placeholders in another order but must
            // use exactly the same ones.
            QVERIFY2(english == portuguese, entry.key);

            QSet<QString> parameters;
            // Null entries in the parameter list are skipped, so only the names actually given
            // count.
            for (const char* parameter : entry.parameters) {
                if (parameter)
                    parameters.insert(QString::fromUtf8(parameter));
            }
            // A counted form may show no value or only {n}. The parameter names are not compared
            // here, and only the "[n]" form is required to contain {n}.
            if (isCountForm(entry)) {
                QVERIFY2(english.isEmpty() || english == QSet<QString>{QStringLiteral("n")},
                         entry.key);
                if (QByteArray(entry.key).endsWith("[n]"))
                    QVERIFY2(english.contains(QStringLiteral("n")), entry.key);
            } else {
                // For ordinary texts every parameter the accessor takes must appear, and no
                // placeholder may lack a parameter.
                QVERIFY2(english == parameters, entry.key);
            }
        }
    }

    // Typography the texts share: the single ellipsis character, no doubled or stray spaces
    // inside a sentence.
    void typographyIsConsistent() {
        for (const TextEntry& entry : textCatalogue()) {
            for (const char* form : {entry.en, entry.pt}) {
                const QString text = QString::fromUtf8(form);
                // Three dots are refused so that every text uses the single ellipsis character.
                QVERIFY2(!text.contains(QStringLiteral("...")), entry.key);
                QVERIFY2(!text.contains(QStringLiteral("  ")), entry.key);
            }
        }
    }

    // One accessor per distinct text: a second accessor with the same words in both languages
    // would let the two drift apart.
    void noTextIsStoredTwice() {
        // Maps each (English, Portuguese) pair to the accessor that first stored it; the part of
        // the key before '[' is used, so a key "name[x]" gives "name" and the forms of one counted
        // accessor may share wording.
        QHash<QPair<QByteArray, QByteArray>, QByteArray> seen;
        for (const TextEntry& entry : textCatalogue()) {
            const QByteArray key(entry.key);
            const QByteArray accessor =
                key.left(key.indexOf('[') < 0 ? key.size() : key.indexOf('['));
            const QPair<QByteArray, QByteArray> words(entry.en, entry.pt);
            const auto previous = seen.constFind(words);
            // Only a different accessor with the identical pair fails, naming both accessors.
            if (previous != seen.constEnd() && *previous != accessor)
                QFAIL(qPrintable(
                    QStringLiteral("%1 repeats the text of %2")
                        .arg(QString::fromUtf8(accessor), QString::fromUtf8(*previous))));
            seen.insert(words, accessor);
        }
    }

    void languagesAreNamed() {
        QCOMPARE(en.localeName(), QStringLiteral("en"));
        QCOMPARE(pt.localeName(), QStringLiteral("pt"));
        // Freshly built language objects report the same names as the shared ones.
        QCOMPARE(AppLocalizationsEn().localeName(), QStringLiteral("en"));
        QCOMPARE(AppLocalizationsPt().localeName(), QStringLiteral("pt"));
        QCOMPARE(en.cancel(), QStringLiteral("Cancel"));
        QCOMPARE(pt.cancel(), QStringLiteral("Cancelar"));
    }

    // Each row computes its actual text when the table is built and gives the exact expected
    // output.
    void texts_data() {
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("expected");

        QTest::newRow("value inserted in English")
            << en.accountTexts().confirmEmailSent(QStringLiteral("ana@example.org"))
            << QStringLiteral("We sent a link to ana@example.org. Open it to activate your "
                              "account, then sign in.");
        QTest::newRow("value inserted in Portuguese")
            << pt.accountTexts().emailSentSentence(QStringLiteral("ana@example.org"))
            << QStringLiteral("Se houver uma conta com ana@example.org, você vai receber um link "
                              "em alguns minutos. O link vale por 1 hora.");
        // Braces that come inside an inserted value stay as they are and are not filled in as
        // placeholders.
        QTest::newRow("braces inside a value are kept")
            << en.libraryTexts().couldNotImport(QStringLiteral("{n}.pdf, b.pdf"))
            << QStringLiteral("Could not import: {n}.pdf, b.pdf");
        QTest::newRow("two values")
            << pt.profileTexts().storageValue(QStringLiteral("1.5 GB"), QStringLiteral("2.0 GB"))
            << QStringLiteral("1.5 GB de 2.0 GB");
        QTest::newRow("quoted name")
            << en.referenceTexts().deleteProjectMessage(QStringLiteral("Tese"))
            << QStringLiteral("\"Tese\" and its saved excerpts will be "
                              "deleted from all devices.");
        QTest::newRow("quoted title, Portuguese")
            << pt.libraryTexts().deleteArticleMessage(QStringLiteral("Redes"))
            << QStringLiteral("\"Redes\" será apagado de todos os aparelhos.");
        // Zero takes the plural form in both languages, not the singular.
        QTest::newRow("work subtitle uses the plural for 0")
            << en.referenceTexts().workSubtitle(0, 0) << QStringLiteral("0 excerpts · 0 articles");
        QTest::newRow("work subtitle uses the plural for 0, Portuguese")
            << pt.referenceTexts().workSubtitle(0, 0) << QStringLiteral("0 trechos · 0 artigos");
        QTest::newRow("work subtitle uses the singular for 1")
            << en.referenceTexts().workSubtitle(1, 1) << QStringLiteral("1 excerpt · 1 article");
        QTest::newRow("work subtitle uses the singular for 1, Portuguese")
            << pt.referenceTexts().workSubtitle(1, 1) << QStringLiteral("1 trecho · 1 artigo");
        QTest::newRow("work subtitle 3 from 2")
            << en.referenceTexts().workSubtitle(3, 2) << QStringLiteral("3 excerpts · 2 articles");
        QTest::newRow("one excerpt from two articles, Portuguese")
            << pt.referenceTexts().workSubtitle(1, 2) << QStringLiteral("1 trecho · 2 artigos");
        // A large whole number takes the general counted form, with digits not grouped.
        QTest::newRow("a whole million takes the general form in Portuguese")
            << pt.collectionTexts().articleCount(1000000) << QStringLiteral("1000000 artigos");
        QTest::newRow("a whole million takes the general form in English")
            << en.collectionTexts().articleCount(1000000) << QStringLiteral("1000000 articles");
        // Date and time follow each language's conventions: a short month-first form with a
        // 12-hour clock in English, and day-first with a four-digit year and a 24-hour clock in
        // Portuguese.
        QTest::newRow("date and time, English")
            << en.dateTime(QDateTime(QDate(2026, 3, 5), QTime(14, 7)))
            << QStringLiteral("3/5/26 2:07 PM");
        QTest::newRow("date and time, Portuguese")
            << pt.dateTime(QDateTime(QDate(2026, 3, 5), QTime(14, 7)))
            << QStringLiteral("05/03/2026 14:07");
        QTest::newRow("read of total")
            << pt.collectionTexts().readOfTotal(2, 5) << QStringLiteral("2 de 5 lidos");
        QTest::newRow("version line") << en.accountTexts().versionLine(QStringLiteral("2026-11"))
                                      << QStringLiteral("Version 2026-11");
        QTest::newRow("searching in sources")
            << pt.searchTexts().searchingIn(QStringLiteral("OpenAlex, arXiv"))
            << QStringLiteral("Buscando em OpenAlex, arXiv…");
        QTest::newRow("colour label keeps the colour's name")
            << pt.collectionTexts().colorLabel(QStringLiteral("teal"))
            << QStringLiteral("Cor teal");
        QTest::newRow("error prefix")
            << pt.libraryTexts().statusErrorMessage(QStringLiteral("timeout"))
            << QStringLiteral("Erro: timeout");
        QTest::newRow("terms sentence, English")
            << en.termsSentenceStart() + en.termsOfUse() + en.termsSentenceMiddle() +
                   en.privacyPolicy() + en.termsSentenceEnd()
            << QStringLiteral("I have read and accept the Terms of use and the Privacy policy.");
        QTest::newRow("terms sentence, Portuguese")
            << pt.termsSentenceStart() + pt.termsOfUse() + pt.termsSentenceMiddle() +
                   pt.privacyPolicy() + pt.termsSentenceEnd()
            << QStringLiteral("Li e aceito os Termos de uso e a Política de privacidade.");
        // Some texts are stored in Portuguese even in the English catalogue.
        QTest::newRow("terms changes are Portuguese in English too")
            << en.accountTexts().termsChangeBackups()
            << QStringLiteral("Backups cifrados guardam cópias por até 6 meses.");
        // Rows joined with '|' show that near-synonyms are kept as separate entries, so changing
        // one wording must leave the other alone.
        QTest::newRow("sign-up and reset differ in Portuguese")
            << pt.accountTexts().registerBackToSignIn() + u'|' + pt.accountTexts().backToSignIn()
            << QStringLiteral("Voltar ao entrar|Voltar para entrar");
        QTest::newRow("the save sheet keeps its own verb")
            << pt.save() + u'|' + pt.referenceTexts().saveExcerptButton()
            << QStringLiteral("Salvar|Guardar");
        QTest::newRow("account deletion uses its own verb")
            << pt.deleteLabel() + u'|' + pt.profileTexts().deleteAccountConfirm()
            << QStringLiteral("Apagar|Excluir");
        // The local sign-up length check and the server error text for the same rule have
        // different wording, and the error text inserts the minimum length it is given.
        QTest::newRow("sign-up length check differs from the server's code")
            << pt.passwordTooShortForm() + u'|' + pt.errorTexts().errorPasswordTooShort(8)
            << QStringLiteral("A senha deve ter ao menos 8 caracteres|Senha deve ter ao menos 8 "
                              "caracteres");
    }

    void texts() {
        QFETCH(QString, actual);
        QFETCH(QString, expected);
        QCOMPARE(actual, expected);
    }

    // Counted texts choose the form for 0, for 1 and for any other number.
    void countedTexts_data() {
        // Three columns hold the outputs for 0, 1 and a larger number; they are joined with '|' so
        // that one comparison shows all three forms.
        QTest::addColumn<QString>("zero");
        QTest::addColumn<QString>("one");
        QTest::addColumn<QString>("two");
        QTest::addColumn<QString>("expected");

        QTest::newRow("excerpts, English")
            << en.referenceTexts().excerptCount(0) << en.referenceTexts().excerptCount(1)
            << en.referenceTexts().excerptCount(2)
            << QStringLiteral("0 excerpts|1 excerpt|2 excerpts");
        QTest::newRow("excerpts, Portuguese")
            << pt.referenceTexts().excerptCount(0) << pt.referenceTexts().excerptCount(1)
            << pt.referenceTexts().excerptCount(2)
            << QStringLiteral("0 trechos|1 trecho|2 trechos");
        QTest::newRow("collections, Portuguese")
            << pt.collectionTexts().collectionCount(0) << pt.collectionTexts().collectionCount(1)
            << pt.collectionTexts().collectionCount(12)
            << QStringLiteral("0 coleções|1 coleção|12 coleções");
        QTest::newRow("articles, English")
            << en.collectionTexts().articleCount(0) << en.collectionTexts().articleCount(1)
            << en.collectionTexts().articleCount(40)
            << QStringLiteral("0 articles|1 article|40 articles");
        QTest::newRow("read, Portuguese")
            << pt.collectionTexts().readCount(0) << pt.collectionTexts().readCount(1)
            << pt.collectionTexts().readCount(3) << QStringLiteral("0 lidos|1 lido|3 lidos");
        QTest::newRow("chosen, Portuguese")
            << pt.collectionTexts().chosenCount(0) << pt.collectionTexts().chosenCount(1)
            << pt.collectionTexts().chosenCount(7)
            << QStringLiteral("0 escolhidos|1 escolhido|7 escolhidos");
        QTest::newRow("active sources, Portuguese")
            << pt.profileTexts().activeSources(0) << pt.profileTexts().activeSources(1)
            << pt.profileTexts().activeSources(4) << QStringLiteral("0 ativas|1 ativa|4 ativas");
        // English "selected" has the same word for every count, so only the number changes.
        QTest::newRow("selected, English")
            << en.libraryTexts().selectedCount(0) << en.libraryTexts().selectedCount(1)
            << en.libraryTexts().selectedCount(3)
            << QStringLiteral("0 selected|1 selected|3 selected");
        QTest::newRow("bulk delete title, Portuguese")
            << pt.libraryTexts().deleteArticlesTitle(0) << pt.libraryTexts().deleteArticlesTitle(1)
            << pt.libraryTexts().deleteArticlesTitle(3)
            << QStringLiteral("Apagar 0 artigos?|Apagar 1 artigo?|Apagar 3 artigos?");
        QTest::newRow("results, English")
            << en.searchTexts().resultCount(0) << en.searchTexts().resultCount(1)
            << en.searchTexts().resultCount(20) << QStringLiteral("0 results|1 result|20 results");
    }

    void countedTexts() {
        QFETCH(QString, zero);
        QFETCH(QString, one);
        QFETCH(QString, two);
        QFETCH(QString, expected);
        QCOMPARE(QStringList({zero, one, two}).join(u'|'), expected);
    }

    // Each row gives a state, its wire string and the expected labels in both languages.
    void readingStateLabels_data() {
        QTest::addColumn<ReadingState>("state");
        QTest::addColumn<QString>("wire");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("portuguese");
        QTest::newRow("not started")
            << ReadingState::notStarted << QStringLiteral("not_started")
            << QStringLiteral("Not started") << QStringLiteral("Não iniciado");
        QTest::newRow("want") << ReadingState::want << QStringLiteral("want")
                              << QStringLiteral("Want to read") << QStringLiteral("Quero ler");
        QTest::newRow("reading") << ReadingState::reading << QStringLiteral("reading")
                                 << QStringLiteral("Reading") << QStringLiteral("Lendo");
        QTest::newRow("read") << ReadingState::read << QStringLiteral("read")
                              << QStringLiteral("Read") << QStringLiteral("Lido");
        QTest::newRow("abandoned") << ReadingState::abandoned << QStringLiteral("abandoned")
                                   << QStringLiteral("Abandoned") << QStringLiteral("Abandonado");
        // An unknown wire string is labelled as not started; the state column only names that
        // fallback.
        QTest::newRow("unknown wire value reads as not started")
            << ReadingState::notStarted << QStringLiteral("paused") << QStringLiteral("Not started")
            << QStringLiteral("Não iniciado");
    }

    void readingStateLabels() {
        QFETCH(ReadingState, state);
        QFETCH(QString, wire);
        QFETCH(QString, english);
        QFETCH(QString, portuguese);
        QCOMPARE(ReadingStateL10n::label(wire, en), english);
        QCOMPARE(ReadingStateL10n::label(wire, pt), portuguese);
        // The enum overload is checked only when the row's wire string is the state's own, so the
        // unknown row checks only the string overload.
        if (wire == toWire(state)) {
            QCOMPARE(ReadingStateL10n::label(state, en), english);
            QCOMPARE(ReadingStateL10n::label(state, pt), portuguese);
        }
    }

    void searchSourceNames() {
        // Display names are fixed and independent of language, with their own capitalisation.
        QCOMPARE(searchSourceDisplayName(u"openalex"), QStringLiteral("OpenAlex"));
        QCOMPARE(searchSourceDisplayName(u"arxiv"), QStringLiteral("arXiv"));
        QCOMPARE(searchSourceDisplayName(u"crossref"), QStringLiteral("Crossref"));
        QCOMPARE(searchSourceDisplayName(u"semanticscholar"), QStringLiteral("Semantic Scholar"));
        // Descriptions depend on the language passed in; a source without a description gives an
        // empty string.
        QCOMPARE(searchSourceDescription(u"arxiv", pt),
                 QStringLiteral("Preprints de exatas e computação"));
        QCOMPARE(searchSourceDescription(u"openalex", en),
                 QStringLiteral("250M works, all fields"));
        QCOMPARE(searchSourceDescription(u"pubmed", en), QString());
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication without a GUI and runs every private slot as a
// test.
QTEST_GUILESS_MAIN(TestTextCatalogue)
#include "tst_text_catalogue.moc"
