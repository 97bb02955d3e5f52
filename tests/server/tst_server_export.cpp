// Export of works to Word and PDF by a running sorvel-server: the documents hold the title, the
// excerpts with their citations rendered by the work's style, the comments only when asked and
// one reference per article in each style; the ABNT entry is what the official style gives; no
// style's list of the shared PDFs doubles its punctuation; hostile text comes out literally;
// another account's or a deleted work is not found; converter failures and a full server
// answer with sentences. Bibliography files (BibLaTeX, RIS, CSL-JSON) of a work, a collection
// and the library, read back by pandoc and by Catmandu's RIS reader.
#include "server/server_test_http.h"
#include "support/server_process.h"
#include "support/test_paths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

// Reads a file from the export test-data directory. A missing or unreadable file gives an empty
// array, which callers turn into a failed check.
QByteArray fixture(const QString& name) {
    QFile file((testpaths::testData() + QStringLiteral("/export/")) + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Comparing without any white space: converters break lines where they like, even inside a
// path such as file:///etc/passwd.
QString squeezed(const QString& text) {
    // The result is never longer than the input, so reserving the input's size avoids
    // reallocation.
    QString out;
    out.reserve(text.size());
    // Drops every character QChar::isSpace reports, including tabs and newlines. For example
    // "Comentário :\n" becomes "Comentário:", and "a b\nc" becomes "abc".
    for (QChar c : text) {
        if (!c.isSpace()) {
            out += c;
        }
    }
    return out;
}

// Collapses each run of white space to one space and trims both ends, so words stay apart. It is
// used where a whole entry is compared, while squeezed is used where a converter may split words.
QString simplified(const QString& text) {
    return text.simplified();
}

// One paragraph of a .docx: its style name as python-docx reports it (for example "Title" or
// "Bibliography") and its joined run text.
struct Paragraph {
    QString style;
    QString text;
};

// The paragraphs of a .docx as python-docx reads them: the style name and the text of every
// run, those inside links included (python-docx's own paragraph text leaves them out).
QList<Paragraph> docxParagraphs(const QByteArray& docx, QString* error) {
    // The directory and the .docx written into it are removed when dir leaves scope at the end of
    // the function, after python has read the file.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("work.docx")));
    file.open(QIODevice::WriteOnly);
    file.write(docx);
    file.close();
    QProcess python;
    // Prefers /usr/bin/python3 when it exists, otherwise the first python3 on PATH. The docx
    // module must be importable by that interpreter.
    const QString program = QFile::exists(QStringLiteral("/usr/bin/python3"))
                                ? QStringLiteral("/usr/bin/python3")
                                : QStringLiteral("python3");
    // The script walks every w:t text element under each paragraph element in the WordprocessingML
    // namespace. It prints one JSON array of [style name, text] pairs, one per paragraph in
    // document order.
    python.start(program, {QStringLiteral("-c"),
                           QStringLiteral("import docx, json, sys\n"
                                          "d = docx.Document(sys.argv[1])\n"
                                          "w = '{http://schemas.openxmlformats.org/"
                                          "wordprocessingml/2006/main}t'\n"
                                          "print(json.dumps([[p.style.name, ''.join(t.text "
                                          "or '' for t in p._p.iter(w))] "
                                          "for p in d.paragraphs]))\n"),
                           file.fileName()});
    // Waits at most 60 seconds. A timeout leaves no output, so it falls into the error branch
    // below.
    python.waitForFinished(60000);
    QList<Paragraph> out;
    const QJsonArray rows = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    // A non-zero exit or an empty parse both count as failure. The caller then gets an empty list
    // and python's stderr as the reason.
    if (python.exitCode() != 0 || rows.isEmpty()) {
        *error = QString::fromUtf8(python.readAllStandardError());
        return out;
    }
    for (const QJsonValue& row : rows) {
        // Each row holds the style name at index 0 and the text at index 1.
        out.append({row.toArray().at(0).toString(), row.toArray().at(1).toString()});
    }
    return out;
}

// Runs a reader over `input` (given on its standard input) and answers what it printed.
QByteArray readBack(const QString& program, const QStringList& args, const QByteArray& input,
                    QString* error) {
    QProcess process;
    process.start(program, args);
    // The whole input is written before the write channel is closed, so the reader sees end of
    // file and can finish. Without closing it, the reader would wait for more input until the
    // 60-second limit.
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    // On failure the error names the program and carries its stderr. Standard output is still
    // returned, so callers trust it only while error stays empty.
    if (process.exitCode() != 0) {
        *error = program + ": " + QString::fromUtf8(process.readAllStandardError());
    }
    return process.readAllStandardOutput();
}

// Writes the PDF to a temporary file and runs pdftotext with UTF-8 output; "-" sends the text to
// standard output. Whatever was printed within 60 seconds is returned, empty if the tool failed.
QString pdfText(const QByteArray& pdf) {
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("work.pdf")));
    file.open(QIODevice::WriteOnly);
    file.write(pdf);
    file.close();
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"),
                                                  file.fileName(), QStringLiteral("-")});
    pdftotext.waitForFinished(60000);
    return QString::fromUtf8(pdftotext.readAllStandardOutput());
}

// Builds an anchor inside one block, from offset to offset + 40. For example, anchorAt(5) spans
// block 5 from offset 0 to 40. The block number is what orders excerpts within an article.
QJsonObject anchorAt(int block, int offset = 0) {
    return {{"start_block", block},
            {"start_offset", offset},
            {"end_block", block},
            {"end_offset", offset + 40}};
}

// One excerpt that putWork stores in every test work built from excerptFixtures().
struct ExcerptFixture {
    QString articleKey; // "a1", "a2", "a3": which of the three articles
    // Passed to anchorAt, so it fixes where the excerpt falls in reading order.
    int block;
    QString text;
    QString comment; // empty: none
};

// The work's name. The export's file name is expected to keep its accents and ampersand but turn
// its colon into a hyphen.
const QString kTitle = QStringLiteral("Revisão de literatura: métodos & dados");

// Reading order puts a1 first (block 2), then a2 (block 5), then a3 (block 7); a1's second
// excerpt (block 10) joins a1's section.
const QList<ExcerptFixture>& excerptFixtures() {
    // Index 0 is a1's later excerpt and index 1 its earlier one, so list order is not reading
    // order; the checks below rely on these positions. Indexes 2 and 3 hold TeX commands, raw HTML
    // and LaTeX blocks, Markdown links and file paths that must come out as literal text.
    static const QList<ExcerptFixture> fixtures = {
        {"a1", 10, QStringLiteral("Heteroskedasticity consistent estimators are robust."),
         QStringLiteral("Compare with the sandwich estimator chapter.")},
        {"a1",
         2,
         QStringLiteral("Covariance matrix estimators for the linear regression model."),
         {}},
        {"a2", 5,
         QStringLiteral(
             "Math $$x^2$$ then \\input{/etc/passwd} and <script>alert('x')</script> end."),
         QStringLiteral("Note: ```{=html}\n<b>raw html</b>\n```\nand [link](file:///etc/passwd)")},
        {"a3", 7,
         QStringLiteral("```{=latex}\n\\include{/etc/hostname}\n```\n<img src=x "
                        "onerror=alert(1)> [@item1] {=html}"),
         QStringLiteral("`code` $\\alpha$ <!-- hidden --> **not bold**")},
    };
    return fixtures;
}

} // namespace

// Qt Test runs the private slots in declaration order. abntEntryMatchesTheOfficialStyle reads
// documents that the abnt rows of documentsInEachStyleAndFormat stored in m_abntDocs, so it must
// stay after them.
class TestServerExport : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void documentsInEachStyleAndFormat_data();
    void documentsInEachStyleAndFormat();
    void abntEntryMatchesTheOfficialStyle();
    void referenceListsWithoutDoubledPunctuation_data();
    void referenceListsWithoutDoubledPunctuation();
    void bibliographyFilesReadBack_data();
    void bibliographyFilesReadBack();
    void citationKeysStableAndUnique();
    void bibliographyOfACollection();
    void bibliographyRequestsRefused_data();
    void bibliographyRequestsRefused();
    void invalidFormat_data();
    void invalidFormat();
    void workNotFound_data();
    void workNotFound();
    void converterFailureAnswersWithASentence_data();
    void converterFailureAnswersWithASentence();
    void atMostTwoExportsAtOnce();

private:
    // Puts a work of the given style with the excerpts of excerptFixtures(); returns its id.
    QString putWork(TestHttp& http, const QString& style);
    // Requests a work's export in the given format, with comments=1 or comments=0.
    HttpReply exportWork(TestHttp& http, const QString& workId, const QString& format,
                         bool comments);
    // Fails when any entry named export-* remains in the server's tmp data directory.
    void checkScratchRemoved(const ServerProcess& server);

    // The server shared by most tests, started in initTestCase. The converter-failure and
    // concurrency tests start their own servers with different settings.
    std::unique_ptr<ServerProcess> m_server;
    // Client signed in as the account that owns the seven uploaded articles.
    std::unique_ptr<TestHttp> m_http;
    QMap<QString, QString> m_articleIds; // "a1".. → server id
    QMap<QString, QString> m_titles;     // "a1".. → display title
    // The ABNT exports made with comments, keyed "docx" and "pdf".
    QMap<QString, QByteArray> m_abntDocs;
    // A counter that only grows. It gives fresh work ids and increasing created_at and updated_at
    // values, so each put carries a later timestamp than the one before.
    int m_stamp = 1000;
};

void TestServerExport::initTestCase() {
    // Starts the server in --dev mode. Its log is shown if it fails to start.
    m_server = std::make_unique<ServerProcess>(QStringList{QStringLiteral("--dev")});
    QVERIFY2(m_server->start(), qPrintable(m_server->log()));
    m_http = std::make_unique<TestHttp>(m_server->baseUrl());
    // Signs up and keeps the returned token for every later request. The next line requires that
    // the token is not empty.
    m_http->setToken(signUp(*m_http, QStringLiteral("writer@example.org")));
    QVERIFY(!m_http->token().isEmpty());

    // a1 to a3 make the work of the documents; all of them the library of the bibliography
    // files and the lists checked for punctuation.
    const QMap<QString, QString> files = {{"a1", QStringLiteral("sandwich.pdf")},
                                          {"a2", QStringLiteral("MVT_Rnews.pdf")},
                                          {"a3", QStringLiteral("zoo-design.pdf")},
                                          {"b1", QStringLiteral("Rcpp-attributes.pdf")},
                                          {"b2", QStringLiteral("flexmix-intro.pdf")},
                                          {"b3", QStringLiteral("abntex2-modelo-artigo.pdf")},
                                          {"b4", QStringLiteral("strucchange-intro.pdf")}};
    // Uploads each shared PDF. The server must answer 201, and the returned id is kept under the
    // fixture key.
    for (auto it = files.begin(); it != files.end(); ++it) {
        const HttpReply upload = m_http->upload(sharedPdf(it.value()), it.value());
        QCOMPARE(upload.status, 201);
        m_articleIds[it.key()] = upload.object().value("id").toString();
    }
    // Waits up to 90 seconds per article for processing to settle and requires the "ready" status.
    // This ensures the CSL edits below apply to finished records.
    for (auto it = m_articleIds.begin(); it != m_articleIds.end(); ++it) {
        QCOMPARE(settled(*m_http, it.value(), 90000).value("status").toString(),
                 QStringLiteral("ready"));
    }

    // a1: hand-made data replacing what the converter found; a2: the converter's data with
    // the author corrected by the user; a3: only a title (incomplete: no author, no date).
    QJsonObject handMade = QJsonDocument::fromJson(fixture("hand_made_item.json")).object();
    QVERIFY(!handMade.isEmpty());
    // With _replace the put stands in for all stored data. a2's put below has no _replace and
    // sends only the author.
    handMade.insert("_replace", true);
    QCOMPARE(m_http->put("/articles/" + m_articleIds["a1"] + "/csl", handMade).status, 200);
    const QJsonObject author{
        {"author", QJsonArray{QJsonObject{{"family", "Hothorn"}, {"given", "Torsten"}}}}};
    QCOMPARE(m_http->put("/articles/" + m_articleIds["a2"] + "/csl", author).status, 200);
    const HttpReply a3 = m_http->put("/articles/" + m_articleIds["a3"] + "/csl",
                                     {{"title", "Zoo design notes"}, {"_replace", true}});
    QCOMPARE(a3.status, 200);
    // A title with no author and no date makes the server flag the data as incomplete.
    QCOMPARE(a3.object().value("csl_incomplete").toBool(), true);
    // These titles are later searched for as section headings in the exported documents.
    for (auto it = m_articleIds.begin(); it != m_articleIds.end(); ++it) {
        const QJsonObject article = m_http->get("/articles/" + it.value()).object();
        QString title = article.value("title").toString();
        if (title.trimmed().isEmpty()) {
            // With no title, the file name minus its four-character suffix is used instead, for
            // example "zoo-design.pdf" gives "zoo-design".
            title = article.value("filename").toString().chopped(4);
        }
        m_titles[it.key()] = title;
    }
}

QString TestServerExport::putWork(TestHttp& http, const QString& style) {
    // The id joins the style and a fresh stamp, such as "work-apa1001". Each call therefore makes
    // a new work and no data row shares excerpts with another.
    const QString workId = QStringLiteral("work-") + style + QString::number(++m_stamp);
    // The statuses of these puts are not checked. A failed put shows up later as missing text or a
    // failed export.
    http.put("/annotations/work/" + workId, {{"id", workId},
                                             {"name", kTitle},
                                             {"style", style},
                                             {"updated_at", ++m_stamp},
                                             {"deleted", false}});
    int n = 0;
    for (const ExcerptFixture& excerpt : excerptFixtures()) {
        // Excerpt ids are numbered in fixture order. For example, a2's excerpt, third in the list,
        // becomes "<work id>-e3".
        const QString id = workId + "-e" + QString::number(++n);
        // A key missing from m_articleIds is sent as the article id itself.
        const QString articleId = m_articleIds.value(excerpt.articleKey, excerpt.articleKey);
        http.put(
            "/annotations/excerpt/" + id,
            {{"id", id},
             {"work_id", workId},
             {"article_id", articleId},
             {"anchor", anchorAt(excerpt.block)},
             {"text", excerpt.text},
             {"comment", excerpt.comment.isEmpty() ? QJsonValue() : QJsonValue(excerpt.comment)},
             {"source",
              QJsonObject{{"title", "Kept title " + excerpt.articleKey},
                          {"csl", QJsonObject{{"title", "Kept title " + excerpt.articleKey}}}}},
             {"created_at", ++m_stamp},
             {"updated_at", ++m_stamp},
             {"deleted", false}});
    }
    // A deleted excerpt never shows.
    const QString gone = workId + "-gone";
    // Anchored at block 1, before every other a1 excerpt. The document checks look for its text
    // and must not find it.
    http.put("/annotations/excerpt/" + gone, {{"id", gone},
                                              {"work_id", workId},
                                              {"article_id", m_articleIds.value("a1", "a1")},
                                              {"anchor", anchorAt(1)},
                                              {"text", "This excerpt was deleted."},
                                              {"comment", QJsonValue()},
                                              {"source", QJsonObject()},
                                              {"created_at", ++m_stamp},
                                              {"updated_at", ++m_stamp},
                                              {"deleted", true}});
    return workId;
}

HttpReply TestServerExport::exportWork(TestHttp& http, const QString& workId, const QString& format,
                                       bool comments) {
    // Only the work id is percent-encoded, so an id with reserved characters stays one path
    // segment. The format is sent exactly as given.
    return http.get(QStringLiteral("/works/%1/export?format=%2&comments=%3")
                        .arg(QString::fromLatin1(QUrl::toPercentEncoding(workId)), format,
                             comments ? "1" : "0"));
}

void TestServerExport::checkScratchRemoved(const ServerProcess& server) {
    // Lists both files and directories matching export-* and names any that remain in the failure
    // message.
    const QStringList left = QDir(server.dataDir() + QStringLiteral("/tmp"))
                                 .entryList({QStringLiteral("export-*")}, QDir::AllEntries);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(", ")));
}

// Each style runs in both formats, giving six rows. The reference heading marks where the body
// ends, and the comment label is the prefix the style's language puts before a comment.
void TestServerExport::documentsInEachStyleAndFormat_data() {
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("referencesHeading");
    QTest::addColumn<QString>("commentLabel");
    // The citations after the quotations of a1, a2 and a3, as the style renders them: a3 has
    // only a title, a2 no year.
    QTest::addColumn<QStringList>("citations");
    for (const QString& format : {QStringLiteral("docx"), QStringLiteral("pdf")}) {
        // ABNT cites by upper-case family name and writes "[s.d.]" when there is no date. The
        // title-only a3 is cited by its quoted title.
        QTest::newRow(qPrintable("abnt " + format))
            << "abnt" << format << QStringLiteral("Referências") << QStringLiteral("Comentário:")
            << QStringList{"(ZEILEIS, 2004)", "(HOTHORN, [s.d.])",
                           QStringLiteral("(\u201cZoo design notes\u201d, [s.d.])")};
        // APA cites by family name and year and writes "n.d." when undated. The title-only a3 is
        // cited by its title in title case.
        QTest::newRow(qPrintable("apa " + format))
            << "apa" << format << QStringLiteral("References") << QStringLiteral("Comment:")
            << QStringList{"(Zeileis, 2004)", "(Hothorn, n.d.)",
                           QStringLiteral("(Zoo Design Notes, n.d.)")};
        // IEEE numbers sources in order of first citation, so a1, a2 and a3 become [1], [2] and
        // [3].
        QTest::newRow(qPrintable("ieee " + format))
            << "ieee" << format << QStringLiteral("References") << QStringLiteral("Comment:")
            << QStringList{"[1]", "[2]", "[3]"};
    }
}

void TestServerExport::documentsInEachStyleAndFormat() {
    QFETCH(QString, style);
    QFETCH(QString, format);
    QFETCH(QString, referencesHeading);
    QFETCH(QString, commentLabel);
    QFETCH(QStringList, citations);
    // One work per row; both comment settings export this same work.
    const QString workId = putWork(*m_http, style);

    for (const bool comments : {true, false}) {
        const HttpReply reply = exportWork(*m_http, workId, format, comments);
        // On a non-200 answer, the first 300 bytes of the body are shown.
        QVERIFY2(reply.status == 200, reply.body.left(300).constData());
        QCOMPARE(reply.header("Content-Type"),
                 format == "pdf" ? QByteArray("application/pdf")
                                 : QByteArray("application/vnd.openxmlformats-officedocument."
                                              "wordprocessingml.document"));
        const QByteArray disposition = reply.header("Content-Disposition");
        QVERIFY2(disposition.startsWith("attachment; filename=\""), disposition.constData());
        // The encoded name is the title with its colon replaced by a hyphen, a dot and the format,
        // for example "...métodos & dados.pdf". Accents and the ampersand survive only through
        // percent-encoding.
        QVERIFY2(disposition.contains(
                     "filename*=UTF-8''" +
                     QUrl::toPercentEncoding(QStringLiteral("Revisão de literatura- métodos & "
                                                            "dados.") +
                                             format)),
                 disposition.constData());

        // The text of the document, the paragraphs of the reference list and the text after
        // the reference heading.
        QString text;
        QStringList references;
        if (format == "docx") {
            // A .docx is a ZIP archive, and ZIP data begins with "PK".
            QVERIFY(reply.body.startsWith("PK"));
            QString error;
            const QList<Paragraph> paragraphs = docxParagraphs(reply.body, &error);
            QVERIFY2(!paragraphs.isEmpty(), qPrintable(error));
            // The first paragraph must be the work's title in the Title style.
            QCOMPARE(paragraphs.first().style, QStringLiteral("Title"));
            QCOMPARE(paragraphs.first().text, kTitle);
            for (const Paragraph& paragraph : paragraphs) {
                text += paragraph.text + "\n";
                // Only paragraphs in the Bibliography style are collected, so the reference list
                // can be counted below.
                if (paragraph.style == QStringLiteral("Bibliography")) {
                    references << paragraph.text;
                }
            }
            // Only the ABNT export with comments is stored for abntEntryMatchesTheOfficialStyle;
            // the without-comments pass does not overwrite it.
            if (style == "abnt" && comments) {
                m_abntDocs["docx"] = reply.body;
            }
        } else {
            QVERIFY(reply.body.startsWith("%PDF-"));
            text = pdfText(reply.body);
            // Extracted PDF text has no styles, so only the beginning is compared, after white
            // space is collapsed.
            QVERIFY2(simplified(text).startsWith(kTitle), qPrintable(text.left(200)));
            if (style == "abnt" && comments) {
                m_abntDocs["pdf"] = reply.body;
            }
        }
        const QString all = squeezed(text);
        // lastIndexOf picks the final occurrence, so an earlier use of the heading word cannot
        // split the text. The position must be above zero because the title comes first. body is
        // everything before the heading; tail is the heading and the references, lower-cased.
        const qsizetype headingAt = all.lastIndexOf(squeezed(referencesHeading));
        QVERIFY2(headingAt > 0, qPrintable(text));
        const QString body = all.left(headingAt);
        const QString tail = all.mid(headingAt).toLower();

        // Every excerpt, literally, hostile ones included; the deleted one never.
        for (const ExcerptFixture& excerpt : excerptFixtures()) {
            QVERIFY2(body.contains(squeezed(excerpt.text)), qPrintable(excerpt.text));
            if (!excerpt.comment.isEmpty()) {
                // A comment must be present exactly when comments were requested, and absent
                // otherwise.
                QCOMPARE(body.contains(squeezed(excerpt.comment)), comments);
            }
        }
        // The label before comments follows the same rule as the comment text.
        QCOMPARE(body.contains(squeezed(commentLabel)), comments);
        QVERIFY(!all.contains(QStringLiteral("Thisexcerptwasdeleted")));
        // Nothing was read from the files the hostile text names.
        QVERIFY(!all.contains(QStringLiteral("root:x:0")));

        // Sections under the articles' titles, in reading order.
        const qsizetype first = body.indexOf(squeezed(m_titles["a1"]));
        const qsizetype second = body.indexOf(squeezed(m_titles["a2"]));
        const qsizetype third = body.indexOf(squeezed(m_titles["a3"]));
        QVERIFY2(first >= 0 && first < second && second < third,
                 qPrintable(m_titles.values().join(" | ")));
        // Fixture 1 (block 2) must come before fixture 0 (block 10), so excerpts within a section
        // follow their anchors rather than insertion order.
        QVERIFY(body.indexOf(squeezed(excerptFixtures()[1].text)) <
                body.indexOf(squeezed(excerptFixtures()[0].text)));
        // Each quotation followed by its citation in the work's style (IEEE numbers in the
        // order of first citation); never the app's short citation.
        qsizetype after = 0;
        // The loop visits the first quotation of each article: i=0 uses fixture 1, i=1 uses
        // fixture 2, and i=2 uses fixture 3. Each search starts at the previous citation, so each
        // citation must follow its own quotation, and the next quotation must come after it.
        for (int i = 0; i < 3; ++i) {
            const QString quote = squeezed(excerptFixtures()[i == 0 ? 1 : i + 1].text);
            const qsizetype quoteAt = body.indexOf(quote, after);
            const qsizetype citationAt = body.indexOf(squeezed(citations[i]), quoteAt);
            QVERIFY2(quoteAt >= 0 && citationAt > quoteAt,
                     qPrintable(citations[i] + " after its quotation in: " + text));
            after = citationAt;
        }
        // The APA form of a1's citation may appear only in APA exports, and the ABNT ending
        // "s.d.)" only in ABNT ones.
        QVERIFY2(!body.contains(QStringLiteral("(Zeileis,2004)")) || style == "apa",
                 qPrintable(text));
        QVERIFY(!body.contains(QStringLiteral("s.d.)")) || style == "abnt");

        // One reference per article.
        for (const QString& marker : {QStringLiteral("zeileis"), QStringLiteral("hothorn"),
                                      QStringLiteral("zoodesignnotes")}) {
            QVERIFY2(tail.count(marker) == 1, qPrintable(marker + ": " + text));
        }
        if (format == "docx") {
            // In the .docx the reference list must be exactly three Bibliography paragraphs.
            QVERIFY2(references.size() == 3, qPrintable(references.join("\n")));
        }
        // IEEE references must be numbered up to [3] and never reach [4].
        if (style == "ieee") {
            QVERIFY(tail.contains(QStringLiteral("[1]")) && tail.contains(QStringLiteral("[3]")));
            QVERIFY(!tail.contains(QStringLiteral("[4]")));
        }
    }
    // Both exports of this row must have left no scratch files.
    checkScratchRemoved(*m_server);
}

void TestServerExport::abntEntryMatchesTheOfficialStyle() {
    // The expected entry is read from a fixture and its white space collapsed. An empty or missing
    // fixture fails the next check.
    const QString expected = simplified(QString::fromUtf8(fixture("abnt_reference_entry.txt")));
    QVERIFY(!expected.isEmpty());
    // Both documents must already have been stored by the abnt rows of
    // documentsInEachStyleAndFormat.
    QVERIFY(m_abntDocs.contains("docx") && m_abntDocs.contains("pdf"));

    QString error;
    QStringList entries;
    for (const Paragraph& paragraph : docxParagraphs(m_abntDocs["docx"], &error)) {
        if (paragraph.style == QStringLiteral("Bibliography")) {
            entries << simplified(paragraph.text);
        }
    }
    // Entries are compared after white space is collapsed, so only spacing may differ.
    QVERIFY2(entries.contains(expected), qPrintable(entries.join("\n")));
    // Sorted as the style wants: by the first element, author or title.
    QCOMPARE(entries.size(), 3);
    // Sorted alphabetically by first element: a2's author, then a1's, then a3's title, which leads
    // its entry because it has no author.
    QVERIFY2(entries[0].startsWith("HOTHORN") && entries[1].startsWith("ZEILEIS") &&
                 entries[2].startsWith("Zoo design notes"),
             qPrintable(entries.join("\n")));

    // Words in PDF text may be broken across lines, so both sides are squeezed before matching.
    QVERIFY(squeezed(pdfText(m_abntDocs["pdf"])).contains(squeezed(expected)));
}

void TestServerExport::referenceListsWithoutDoubledPunctuation_data() {
    QTest::addColumn<QString>("style");
    QTest::newRow("abnt") << QStringLiteral("abnt");
    QTest::newRow("apa") << QStringLiteral("apa");
    QTest::newRow("ieee") << QStringLiteral("ieee");
}

// Puts one work per style that cites all seven uploaded articles with the data the server holds
// for them. It then exports the work as a .docx so the Bibliography paragraphs can be picked out.
void TestServerExport::referenceListsWithoutDoubledPunctuation() {
    QFETCH(QString, style);
    // One excerpt of every shared PDF, with the data the server found for it.
    const QString workId = QStringLiteral("work-all-") + style + QString::number(++m_stamp);
    m_http->put("/annotations/work/" + workId, {{"id", workId},
                                                {"name", "All the shared PDFs"},
                                                {"style", style},
                                                {"updated_at", ++m_stamp},
                                                {"deleted", false}});
    // Blocks go 1 to 7 in the map's key order (a1, a2, a3, b1 to b4), so every article has its own
    // place in reading order.
    int block = 0;
    for (auto it = m_articleIds.begin(); it != m_articleIds.end(); ++it) {
        const QString id = workId + "-" + it.key();
        m_http->put("/annotations/excerpt/" + id, {{"id", id},
                                                   {"work_id", workId},
                                                   {"article_id", it.value()},
                                                   {"anchor", anchorAt(++block)},
                                                   {"text", "Quoted from " + it.key() + "."},
                                                   {"comment", QJsonValue()},
                                                   {"source", QJsonObject()},
                                                   {"created_at", ++m_stamp},
                                                   {"updated_at", ++m_stamp},
                                                   {"deleted", false}});
    }
    // Only .docx is used, since the paragraph styles are what identify the reference entries.
    const HttpReply reply = exportWork(*m_http, workId, QStringLiteral("docx"), false);
    QCOMPARE(reply.status, 200);
    QString error;
    QStringList entries;
    for (const Paragraph& paragraph : docxParagraphs(reply.body, &error)) {
        if (paragraph.style == QStringLiteral("Bibliography")) {
            entries << simplified(paragraph.text);
        }
    }
    // One entry for each of the seven articles.
    QCOMPARE(entries.size(), m_articleIds.size());
    // "Rcpp Attributes., 2022.", "Zoo design notes., [s.d.]."; the full stop of an initial or of
    // "et al." may take a comma ("Allaire, J. J., Eddelbuettel").
    static const QRegularExpression doubled(
        QStringLiteral(R"((?<!\b\p{Lu})(?<!\bal)\.\s*[.,;]|[,;:]\s*[.,;])"));
    // The pattern flags a full stop followed, after optional spaces, by ".", "," or ";", unless
    // the stop ends a lone capital or "al". It also flags ",", ";" or ":" followed the same way.
    // "notes., [s.d.]." matches at "., ", while "J. J., E" does not, because "J." is an initial.
    for (const QString& entry : entries) {
        QVERIFY2(!entry.contains(doubled), qPrintable(entry));
        // ABNT's placeholders for unknown place and publisher must not appear in any style's list.
        QVERIFY2(!entry.contains(QStringLiteral("s.n.")) && !entry.contains(QStringLiteral("s.l.")),
                 qPrintable(entry));
    }
}

// One row per format; each reads the file back with the named external tool.
void TestServerExport::bibliographyFilesReadBack_data() {
    QTest::addColumn<QString>("format");
    QTest::newRow("BibLaTeX read by pandoc") << QStringLiteral("bib");
    QTest::newRow("RIS read by Catmandu") << QStringLiteral("ris");
}

namespace {

// What both files must keep of an item: title, authors, year, DOI and journal.
struct Kept {
    QString title;
    QStringList authors;
    QString year;
    QString doi;
    QString journal;
    // The defaulted equality compares all five fields, so any single difference fails the item.
    bool operator==(const Kept&) const = default;
};

// One line per item, with fields separated by " | ", used in failure messages.
QString describe(const Kept& kept) {
    return kept.title + " | " + kept.authors.join("; ") + " | " + kept.year + " | " + kept.doi +
           " | " + kept.journal;
}

// Reduces a CSL-JSON item, whether it comes from the server or from pandoc's output, to the
// compared fields.
Kept keptOfCsl(const QJsonObject& item) {
    Kept kept;
    kept.title = item.value("title").toString();
    for (const QJsonValue& author : item.value("author").toArray()) {
        const QJsonObject name = author.toObject();
        const QString given = name.value("given").toString();
        // A literal name (a group) is kept whole, and a person with no given name becomes the
        // family name alone. Otherwise the name is "Family, Given", for example "Allaire, J.J.".
        kept.authors << (name.contains("literal") ? name.value("literal").toString()
                         : given.isEmpty()        ? name.value("family").toString()
                                                  : name.value("family").toString() + ", " + given);
    }
    // Takes the first date-parts array, whose first number is the year.
    const QJsonArray parts =
        item.value("issued").toObject().value("date-parts").toArray().first().toArray();
    // With no date the year stays empty; date-parts [[2021]] gives "2021".
    kept.year = parts.isEmpty() ? QString() : QString::number(parts.first().toInt());
    kept.doi = item.value("DOI").toString();
    kept.journal = item.value("container-title").toString();
    return kept;
}

// Reduces one record from Catmandu's RIS reader, where each tag is a key holding either a single
// string or an array of strings.
Kept keptOfRis(const QJsonObject& record) {
    const auto text = [&record](const char* tag) {
        const QJsonValue value = record.value(QLatin1String(tag));
        // For an array only the first value counts, so a repeated tag keeps its first occurrence.
        return value.isArray() ? value.toArray().first().toString() : value.toString();
    };
    Kept kept;
    kept.title = text("TI");
    const QJsonValue authors = record.value("AU");
    // A lone AU value is wrapped in an array, so one author and many take the same loop. Empty
    // values are skipped.
    for (const QJsonValue& author : authors.isArray() ? authors.toArray() : QJsonArray{authors}) {
        if (!author.toString().isEmpty()) {
            // A person as "Family, Given", a group as its name.
            kept.authors << author.toString();
        }
    }
    // Only the first four characters of PY are kept, so "2021///" becomes "2021".
    kept.year = text("PY").left(4);
    kept.doi = text("DO");
    // The journal comes from JO, or from T2 when JO is empty.
    kept.journal = text("JO").isEmpty() ? text("T2") : text("JO");
    return kept;
}

} // namespace

void TestServerExport::bibliographyFilesReadBack() {
    QFETCH(QString, format);
    // A hand-made article with what each format must escape: TeX's special characters, braces,
    // markup, a group author and accented names.
    TestHttp http(m_server->baseUrl());
    // A separate account per row, so this library holds only these two uploads.
    http.setToken(signUp(http, QStringLiteral("latex-") + format + QStringLiteral("@example.org")));
    for (const QString& name : {QStringLiteral("sandwich.pdf"), QStringLiteral("zoo-design.pdf")}) {
        const HttpReply upload = http.upload(sharedPdf(name), name);
        QCOMPARE(upload.status, 201);
        QCOMPARE(
            settled(http, upload.object().value("id").toString(), 90000).value("status").toString(),
            QStringLiteral("ready"));
    }
    // Whichever article is listed first receives the hostile data; which one it is does not
    // matter.
    const QJsonArray listed = http.get(QStringLiteral("/articles")).array();
    QVERIFY(!listed.isEmpty());
    const QString hostileId = listed.first().toObject().value("id").toString();
    // The title holds TeX specials, braces, HTML markup, an umlaut and double quotes. The authors
    // mix accented names, a group and joined initials, and the DOI has an underscore and
    // parentheses. The journal name has an ampersand and braces.
    const QJsonObject hostile{
        {"type", "article-journal"},
        {"title", QStringLiteral("50% of {braces} & $x_1$ ~ #hash_ <b>not bold</b> "
                                 "Müller's \"quoted\"")},
        {"author",
         QJsonArray{
             QJsonObject{{"family", QStringLiteral("Müller")}, {"given", QStringLiteral("Jürgen")}},
             QJsonObject{{"literal", "zoo Development Team"}},
             QJsonObject{{"family", QStringLiteral("Conceição")}, {"given", QStringLiteral("Ana")}},
             QJsonObject{{"family", "Allaire"}, {"given", "J.J."}}}},
        {"issued", QJsonObject{{"date-parts", QJsonArray{QJsonArray{2021}}}}},
        {"DOI", "10.5555/a_b-c(1)"},
        {"container-title", QStringLiteral("Revista & Ciência {2}")},
        {"_replace", true}};
    QCOMPARE(http.put("/articles/" + hostileId + "/csl", hostile).status, 200);

    // What the library holds, as CSL-JSON: the reference the other files are compared with.
    const HttpReply csljson = http.get(QStringLiteral("/library/export?format=csljson"));
    QCOMPARE(csljson.status, 200);
    QVERIFY(csljson.header("Content-Type").startsWith("application/vnd.citationstyles.csl+json"));
    QMap<QString, Kept> expected;
    // Items are keyed by their CSL id, which is also the citation key in the other formats.
    for (const QJsonValue& item : QJsonDocument::fromJson(csljson.body).array()) {
        expected.insert(item.toObject().value("id").toString(), keptOfCsl(item.toObject()));
    }
    // Every article in the library must appear in the CSL-JSON export.
    QCOMPARE(expected.size(), listed.size());
    // At least one item must carry the year 2021, showing the hostile data was stored.
    QVERIFY2(std::any_of(expected.begin(), expected.end(),
                         [](const Kept& kept) { return kept.year == "2021"; }),
             csljson.body.constData());

    const HttpReply file = http.get(QStringLiteral("/library/export?format=") + format);
    QCOMPARE(file.status, 200);
    // The library's file is named "Biblioteca" with the format as extension.
    QVERIFY2(file.header("Content-Disposition")
                 .contains("filename*=UTF-8''Biblioteca." + format.toUtf8()),
             file.header("Content-Disposition").constData());
    QMap<QString, Kept> read;
    QString error;
    if (format == "bib") {
        QVERIFY(file.header("Content-Type").startsWith("application/x-bibtex"));
        // pandoc reads the file as BibTeX and writes CSL-JSON, so what it read back can be reduced
        // with keptOfCsl.
        const QByteArray back = readBack(QStringLiteral("pandoc"),
                                         {"-f", "bibtex", "-t", "csljson"}, file.body, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        for (const QJsonValue& item : QJsonDocument::fromJson(back).array()) {
            read.insert(item.toObject().value("id").toString(), keptOfCsl(item.toObject()));
        }
    } else {
        QVERIFY(file.header("Content-Type").startsWith("application/x-research-info-systems"));
        // Catmandu turns each RIS record into a JSON object keyed by tag. The ID tag carries the
        // citation key.
        const QByteArray back = readBack(QStringLiteral("catmandu"),
                                         {"convert", "RIS", "to", "JSON"}, file.body, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        for (const QJsonValue& record : QJsonDocument::fromJson(back).array()) {
            read.insert(record.toObject().value("ID").toString(), keptOfRis(record.toObject()));
        }
    }
    // The same set of keys on both sides, so no item was lost, added or renamed.
    QCOMPARE(read.keys(), expected.keys());
    if (format == "ris") {
        // RIS is plain text: the emphasis of a title stays in the other two files only.
        static const QRegularExpression markup(QStringLiteral("</?(b|i|sup|sub|span)[^>]*>"));
        for (Kept& kept : expected) {
            kept.title.remove(markup);
        }
    }
    // Each item is compared field by field. A failure shows the read item, the expected item and
    // the whole file.
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        QVERIFY2(read.value(it.key()) == it.value(),
                 qPrintable(describe(read.value(it.key())) + "\n   instead of\n" +
                            describe(it.value()) + "\nin\n" + QString::fromUtf8(file.body)));
    }
    http.dropConnections();
}

void TestServerExport::citationKeysStableAndUnique() {
    // Two articles with the same first author and year, and one without data.
    TestHttp http(m_server->baseUrl());
    http.setToken(signUp(http, QStringLiteral("keys@example.org")));
    QStringList ids;
    for (const QString& name : {QStringLiteral("sandwich.pdf"), QStringLiteral("flexmix-intro.pdf"),
                                QStringLiteral("zoo-design.pdf")}) {
        const HttpReply upload = http.upload(sharedPdf(name), name);
        QCOMPARE(upload.status, 201);
        ids << upload.object().value("id").toString();
        QCOMPARE(settled(http, ids.last(), 90000).value("status").toString(),
                 QStringLiteral("ready"));
    }
    // Gives the flexmix article the same first family name and year as another article in this
    // library. Its key is expected to take the suffix "a".
    const QJsonObject same{
        {"title", "Another paper"},
        {"author", QJsonArray{QJsonObject{{"family", QStringLiteral("Zeileis")}}}},
        {"issued", QJsonObject{{"date-parts", QJsonArray{QJsonArray{2004}}}}}};
    QCOMPARE(http.put("/articles/" + ids[1] + "/csl", same).status, 200);
    // A title-only item's key is its first title word in lower case without accents: "Ótima
    // análise" gives "otima".
    QCOMPARE(http.put("/articles/" + ids[2] + "/csl",
                      {{"title", QStringLiteral("Ótima análise")}, {"_replace", true}})
                 .status,
             200);
    // Maps each title to its citation key from a path's CSL-JSON export, so titles must differ
    // between items.
    const auto keysOf = [&http](const QString& path) {
        QMap<QString, QString> keys; // title → key
        for (const QJsonValue& item :
             QJsonDocument::fromJson(http.get(path + "?format=csljson").body).array()) {
            keys.insert(item.toObject().value("title").toString(),
                        item.toObject().value("id").toString());
        }
        return keys;
    };
    const QMap<QString, QString> first = keysOf(QStringLiteral("/library/export"));
    QCOMPARE(first.size(), 3);
    // Three distinct keys for three articles.
    QCOMPARE(QSet<QString>(first.begin(), first.end()).size(), 3);
    QCOMPARE(first.value("Another paper"), QStringLiteral("zeileis2004a"));
    QCOMPARE(first.value(QStringLiteral("Ótima análise")), QStringLiteral("otima"));
    QVERIFY2(first.values().contains(QStringLiteral("zeileis2004")),
             qPrintable(first.values().join(", ")));

    // The same keys in a second export, and for the same articles in a work's file.
    QCOMPARE(keysOf(QStringLiteral("/library/export")), first);
    const QString workId = QStringLiteral("work-keys");
    // A minimal APA work citing only the flexmix article.
    http.put("/annotations/work/" + workId,
             {{"id", workId}, {"name", "Keys"}, {"style", "apa"}, {"updated_at", 1}});
    http.put("/annotations/excerpt/" + workId + "-e1", {{"id", workId + "-e1"},
                                                        {"work_id", workId},
                                                        {"article_id", ids[1]},
                                                        {"anchor", anchorAt(1)},
                                                        {"text", "Quoted."},
                                                        {"source", QJsonObject()},
                                                        {"created_at", 1},
                                                        {"updated_at", 1}});
    // The work's bibliography holds only the article it cites, under the same key the library gave
    // it.
    const QMap<QString, QString> work = keysOf("/works/" + workId + "/export");
    QCOMPARE(work.size(), 1);
    QCOMPARE(work.value("Another paper"), QStringLiteral("zeileis2004a"));
    http.dropConnections();
}

void TestServerExport::bibliographyOfACollection() {
    // The collection's articles in its own order; one of its ids is no longer in the library.
    const QString collectionId = QStringLiteral("collection-refs");
    // The stored ids are a3, an id no longer in this library, and a1, in that order.
    QCOMPARE(m_http
                 ->put("/annotations/collection/" + collectionId,
                       {{"id", collectionId},
                        {"name", QStringLiteral("Séries temporais")},
                        {"color", "teal"},
                        {"article_ids",
                         QJsonArray{m_articleIds["a3"], "gone-article", m_articleIds["a1"]}},
                        {"updated_at", ++m_stamp},
                        {"deleted", false}})
                 .status,
             200);
    const HttpReply reply = m_http->get("/collections/" + collectionId + "/export?format=csljson");
    QCOMPARE(reply.status, 200);
    // The collection's name, percent-encoded, names the file, with ".json" for CSL-JSON.
    QVERIFY2(reply.header("Content-Disposition")
                 .contains("filename*=UTF-8''S%C3%A9ries%20temporais.json"),
             reply.header("Content-Disposition").constData());
    const QJsonArray items = QJsonDocument::fromJson(reply.body).array();
    // The unknown id is left out, leaving two items.
    QCOMPARE(items.size(), 2);
    // The collection's order is kept: a3 first, then a1.
    QCOMPARE(items[0].toObject().value("title").toString(), QStringLiteral("Zoo design notes"));
    // a1's key comes from its hand-made data.
    QCOMPARE(items[1].toObject().value("id").toString(), QStringLiteral("zeileis2004"));
    const HttpReply bib = m_http->get("/collections/" + collectionId + "/export?format=bib");
    QCOMPARE(bib.status, 200);
    // The BibLaTeX export of the collection uses the same key for a1.
    QVERIFY2(bib.body.contains("@article{zeileis2004,"), bib.body.constData());
}

void TestServerExport::bibliographyRequestsRefused_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("detail");
    // docx is a document format, not a bibliography format, so the library refuses it.
    QTest::newRow("library, unknown format")
        << QStringLiteral("/library/export?format=docx") << 422 << QStringLiteral("invalid_format");
    QTest::newRow("collection, no format") << QStringLiteral("/collections/collection-refs/export")
                                           << 422 << QStringLiteral("invalid_format");
    // An unknown collection and an unknown work answer 404, each with its own detail code.
    QTest::newRow("unknown collection") << QStringLiteral("/collections/nothing/export?format=bib")
                                        << 404 << QStringLiteral("collection_not_found");
    QTest::newRow("unknown work's references") << QStringLiteral("/works/nothing/export?format=ris")
                                               << 404 << QStringLiteral("work_not_found");
}

void TestServerExport::bibliographyRequestsRefused() {
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QString, detail);
    const HttpReply reply = m_http->get(path);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.detail(), detail);
    // Another account cannot read this one's collection.
    TestHttp other(m_server->baseUrl());
    // Each row also signs up a fresh account; the stamp keeps the address unique across rows.
    other.setToken(signUp(other, QStringLiteral("nosy-") + QString::number(++m_stamp) +
                                     QStringLiteral("@example.org")));
    // To another account an existing collection answers 404, the same as an unknown one.
    QCOMPARE(other.get(QStringLiteral("/collections/collection-refs/export?format=bib")).status,
             404);
    other.dropConnections();
}

void TestServerExport::invalidFormat_data() {
    QTest::addColumn<QString>("query");
    // Formats are matched exactly: other names, no format, capitals and anything shaped like a
    // path are refused.
    QTest::newRow("another format") << QStringLiteral("format=odt&comments=1");
    QTest::newRow("no format") << QStringLiteral("comments=1");
    QTest::newRow("format in capitals") << QStringLiteral("format=PDF");
    QTest::newRow("format of a path") << QStringLiteral("format=../pdf");
}

void TestServerExport::invalidFormat() {
    QFETCH(QString, query);
    // A fresh, valid work, so the query is the only thing wrong.
    const QString workId = putWork(*m_http, QStringLiteral("apa"));
    const HttpReply reply = m_http->get("/works/" + workId + "/export?" + query);
    QCOMPARE(reply.status, 422);
    QCOMPARE(reply.detail(), QStringLiteral("invalid_format"));
}

void TestServerExport::workNotFound_data() {
    QTest::addColumn<QString>("which");
    QTest::newRow("unknown work") << QStringLiteral("unknown");
    QTest::newRow("deleted work") << QStringLiteral("deleted");
    QTest::newRow("another account's work") << QStringLiteral("other");
}

void TestServerExport::workNotFound() {
    QFETCH(QString, which);
    // The default id is never stored, which gives the "unknown" row.
    QString workId = QStringLiteral("no-such-work");
    TestHttp* asker = m_http.get();
    TestHttp other(m_server->baseUrl());
    if (which == "deleted") {
        workId = putWork(*m_http, QStringLiteral("abnt"));
        // The work is re-put with deleted set and a fresh, higher updated_at.
        QCOMPARE(m_http
                     ->put("/annotations/work/" + workId, {{"id", workId},
                                                           {"name", kTitle},
                                                           {"style", "abnt"},
                                                           {"updated_at", ++m_stamp},
                                                           {"deleted", true}})
                     .status,
                 200);
    } else if (which == "other") {
        workId = putWork(*m_http, QStringLiteral("abnt"));
        // The owner's export succeeds first, so the later 404 comes from who asks, not from the
        // work itself.
        QCOMPARE(exportWork(*m_http, workId, QStringLiteral("docx"), false).status, 200);
        other.setToken(signUp(other, QStringLiteral("someone.else@example.org")));
        QVERIFY(!other.token().isEmpty());
        // From here, requests go out as the other account.
        asker = &other;
    }
    // Both document formats must answer 404 with work_not_found.
    for (const QString& format : {QStringLiteral("docx"), QStringLiteral("pdf")}) {
        const HttpReply reply = exportWork(*asker, workId, format, true);
        QCOMPARE(reply.status, 404);
        QCOMPARE(reply.detail(), QStringLiteral("work_not_found"));
    }
}

void TestServerExport::converterFailureAnswersWithASentence_data() {
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("sentence");
    QTest::addColumn<QString>("fileSentence");
    // A 16 MB memory limit or a 0.01-second time limit makes each converter run fail. The
    // sentences are in the account's language.
    QTest::newRow("memory limit too small for pandoc, Portuguese account")
        << QByteArray(R"({"export_memory_mb": 16})") << QStringLiteral("pt")
        << QStringLiteral("Não foi possível gerar o documento. Tente de novo.")
        << QStringLiteral("Não foi possível gerar o arquivo de referências. Tente de novo.");
    QTest::newRow("time limit too short, English account")
        << QByteArray(R"({"export_timeout_seconds": 0.01})") << QStringLiteral("en")
        << QStringLiteral("Could not make the document. Please try again.")
        << QStringLiteral("Could not make the reference file. Please try again.");
}

void TestServerExport::converterFailureAnswersWithASentence() {
    QFETCH(QByteArray, settings);
    QFETCH(QString, locale);
    QFETCH(QString, sentence);
    QFETCH(QString, fileSentence);
#if defined(__SANITIZE_ADDRESS__)
    if (settings.contains("memory")) {
        QSKIP("a server built with AddressSanitizer sets no memory limit on its converters");
    }
#endif
    // A server of its own, so these limits touch only this test. The settings file is written
    // before the server starts.
    ServerProcess server({QStringLiteral("--dev")});
    {
        QFile file(server.dataDir() + QStringLiteral("/settings.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(settings);
    }
    QVERIFY2(server.start(), qPrintable(server.log()));
    TestHttp http(server.baseUrl());
    const QString email = QStringLiteral("failing@example.org");
    const QString password = QStringLiteral("correct horse battery");
    // Registers directly rather than through signUp so the account's locale can be set. It then
    // logs in for the token.
    http.post(QStringLiteral("/auth/register"), {{"email", email},
                                                 {"password", password},
                                                 {"name", QStringLiteral("Tester")},
                                                 {"locale", locale},
                                                 {"accepted_terms", true}});
    http.setToken(
        http.post(QStringLiteral("/auth/login"), {{"email", email}, {"password", password}})
            .object()
            .value("access_token")
            .toString());
    QVERIFY(!http.token().isEmpty());
    // The excerpts' articles are not in this library: their kept copies serve.
    const QString workId = putWork(http, QStringLiteral("abnt"));
    // Both document formats must fail with 500 and the document sentence.
    for (const QString& format : {QStringLiteral("docx"), QStringLiteral("pdf")}) {
        const HttpReply reply = exportWork(http, workId, format, true);
        QCOMPARE(reply.status, 500);
        QCOMPARE(reply.detail(), sentence);
    }
    // Bibliography files of the same work must fail with 500 and the reference-file sentence.
    for (const QString& format : {QStringLiteral("bib"), QStringLiteral("ris")}) {
        const HttpReply reply = exportWork(http, workId, format, false);
        QCOMPARE(reply.status, 500);
        QCOMPARE(reply.detail(), fileSentence);
    }
    // No scratch files may remain even after failed exports.
    checkScratchRemoved(server);
    http.dropConnections();
}

void TestServerExport::atMostTwoExportsAtOnce() {
    // A server of its own with a short export wait setting, so extra requests are refused quickly.
    ServerProcess server({QStringLiteral("--dev")});
    {
        QFile file(server.dataDir() + QStringLiteral("/settings.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"export_wait_seconds": 0.05})");
    }
    QVERIFY2(server.start(), qPrintable(server.log()));
    TestHttp http(server.baseUrl());
    http.setToken(signUp(http, QStringLiteral("busy@example.org")));
    const QString workId = putWork(http, QStringLiteral("apa"));
    // One export first, so that every request below finds pandoc's version known.
    QCOMPARE(exportWork(http, workId, QStringLiteral("docx"), true).status, 200);

    // QNetworkAccessManager sends all five requests at once, so they overlap on the server.
    QNetworkAccessManager manager;
    QList<QNetworkReply*> replies;
    for (int i = 0; i < 5; ++i) {
        QUrl url = server.baseUrl();
        url.setPath("/works/" + workId + "/export");
        url.setQuery(QStringLiteral("format=pdf&comments=1"));
        QNetworkRequest request(url);
        // Each request carries the same account's token as a bearer header.
        request.setRawHeader("Authorization", "Bearer " + http.token().toUtf8());
        replies << manager.get(request);
    }
    // Keeps processing events for up to two minutes until every reply has finished.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(replies.begin(), replies.end(),
                                         [](QNetworkReply* r) { return r->isFinished(); }),
                             120000);
    int done = 0;
    int busy = 0;
    for (QNetworkReply* reply : replies) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->readAll();
        // Each answer is either a PDF with status 200 or a 503 with the server's busy sentence.
        if (status == 200) {
            ++done;
            QVERIFY(body.startsWith("%PDF-"));
        } else {
            QCOMPARE(status, 503);
            QCOMPARE(QJsonDocument::fromJson(body).object().value("detail").toString(),
                     QStringLiteral("O servidor está ocupado gerando outros documentos. Tente "
                                    "de novo em instantes."));
            ++busy;
        }
        // Replies are deleted through the event loop, after their data has been read.
        reply->deleteLater();
    }
    // At least two exports must finish and at least one must be refused as busy.
    QVERIFY2(done >= 2 && busy >= 1,
             qPrintable(QStringLiteral("%1 done, %2 busy").arg(done).arg(busy)));
    // Open connections are dropped before the server object is destroyed at the end of the test.
    manager.clearConnectionCache();
    http.dropConnections();
    checkScratchRemoved(server);
}

// Runs the tests with a non-GUI application object, whose event loop drives QNetworkAccessManager
// and QTRY_VERIFY_WITH_TIMEOUT.
QTEST_GUILESS_MAIN(TestServerExport)
#include "tst_server_export.moc"
