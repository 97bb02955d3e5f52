// Conversion of the shared test PDFs by a running sorvel-server: every article ends "ready" or
// "error", the content is well-formed (keys, types, weights, pictures that exist), the blocks
// are plausible, the metadata is found, and hostile or slow input stays within its limits.
#include "server/server_test_http.h"
#include "server/written_pdf.h"
#include "support/server_process.h"
#include "support/test_paths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <vector>

namespace {

// Width and height of a baseline or progressive JPEG, from its frame header.
QSize jpegSize(const QByteArray& data) {
    // Starts at offset 2, just past the two-byte start-of-image marker. Each pass reads one
    // segment header: 0xFF, the marker byte, then a big-endian length that counts its own two
    // bytes but not the marker pair.
    qsizetype at = 2;
    // The guard keeps every offset up to at + 8 inside the data, which the frame branch reads. A
    // stream that ends first yields an empty QSize, whose width of -1 then fails the cover check.
    while (at + 9 < data.size()) {
        // Any byte other than 0xFF where a segment should begin stops the scan with an empty size.
        if (uchar(data[at]) != 0xFF) {
            return {};
        }
        const uchar marker = uchar(data[at + 1]);
        const int length = (uchar(data[at + 2]) << 8) | uchar(data[at + 3]);
        // Markers 0xC0, 0xC1 and 0xC2 are the baseline, extended sequential and progressive frame
        // headers. After the length comes one precision byte at +4, then height and width as
        // two-byte big-endian values.
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            const int height = (uchar(data[at + 5]) << 8) | uchar(data[at + 6]);
            const int width = (uchar(data[at + 7]) << 8) | uchar(data[at + 8]);
            return {width, height};
        }
        // Skips the marker pair and the segment body. An APP0 segment with length 16 at offset 2
        // moves the scan to offset 20.
        at += 2 + length;
    }
    return {};
}

// Counts UTF-16 code units, the unit the server's text weights are compared in: "é" counts 1, and
// a character outside the Basic Multilingual Plane counts 2.
int utf16Length(const QString& text) {
    return int(text.size());
}

} // namespace

// Qt Test runs the private slots in declaration order against one shared server, so later slots
// depend on earlier ones: reconvertGivesNewStamp expects the container-title stored by
// metadataAndCover, and reconvertAllKeepsArticlesReadable, the last slot, replaces the server.
class TestServerConversion : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void everySharedPdfSettles_data();
    void everySharedPdfSettles();
    void contentIsWellFormed_data();
    void contentIsWellFormed();
    void blocksArePlausible();
    void twoColumnPagesReadColumnByColumn();
    void metadataAndCover();
    void topicsDoiAndHeadingsOfAWrittenPdf();
    void reconvertGivesNewStamp();
    void nonPdfNeverReachesTheConverter();
    void deletedWhileConvertingLeavesNothing();
    void limitsStopSlowAndGreedyConversions();
    void reconvertAllKeepsArticlesReadable();

private:
    QJsonObject contentOf(const QString& file);

    std::unique_ptr<ServerProcess> m_firstServer; // stopped, kept for its data folder
    std::unique_ptr<ServerProcess> m_server;
    std::unique_ptr<TestHttp> m_http;
    // Filled only in initTestCase, and only for uploads answered with 201. A file the server
    // refused has no entry, so m_ids.value gives an empty id.
    QHash<QString, QString> m_ids; // file name → article id
};

// The settings file is written before start(), so it is already in the data folder when the server
// comes up. It asks for two conversion workers and no OCR.
void TestServerConversion::initTestCase() {
    m_server = std::make_unique<ServerProcess>(QStringList{QStringLiteral("--dev")});
    QFile settings(m_server->dataDir() + QStringLiteral("/settings.json"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    // OCR is off here: the scan stands for a server without it (tst_server_ocr reads scans).
    settings.write(R"({"conversion_workers": 2, "ocr_enabled": false})");
    settings.close();
    // If the server fails to start, its log becomes the failure message.
    QVERIFY2(m_server->start(), qPrintable(m_server->log()));
    m_http = std::make_unique<TestHttp>(m_server->baseUrl());
    m_http->setToken(signUp(*m_http, QStringLiteral("reader@example.org")));
    // Uploads every shared PDF once. Files expected to end in error are uploaded too, because
    // everySharedPdfSettles checks their error states.
    QDir dir((testpaths::sharedTestData() + QStringLiteral("/pdfs")));
    for (const QString& name : dir.entryList({QStringLiteral("*.pdf")}, QDir::Files)) {
        const HttpReply reply = m_http->upload(sharedPdf(name), name);
        // A refused upload is skipped here instead of failing the setup;
        // nonPdfNeverReachesTheConverter checks refusal on its own.
        if (reply.status == 201) {
            m_ids.insert(name, reply.object().value("id").toString());
        }
    }
    // Eight is the number of rows in everySharedPdfSettles_data.
    QVERIFY(m_ids.size() >= 8);
}

// Each row names a shared file and the status it must settle on. For "error" rows it also gives
// the exact message the server stores; that message is empty for "ready".
void TestServerConversion::everySharedPdfSettles_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("error");
    QTest::newRow("one column, figures, equations") << "sandwich.pdf"
                                                    << "ready"
                                                    << "";
    QTest::newRow("one column, side-by-side figures") << "flexmix-intro.pdf"
                                                      << "ready"
                                                      << "";
    QTest::newRow("two columns, code listings") << "Rcpp-attributes.pdf"
                                                << "ready"
                                                << "";
    QTest::newRow("matrices in display equations") << "MVT_Rnews.pdf"
                                                   << "ready"
                                                   << "";
    QTest::newRow("very short") << "zoo-design.pdf"
                                << "ready"
                                << "";
    QTest::newRow("Portuguese, two columns") << "abntex2-modelo-artigo.pdf"
                                             << "ready"
                                             << "";
    // OCR is disabled in initTestCase, so the scan has no text to read and must fail with the
    // no-selectable-text message.
    QTest::newRow("scan without a text layer") << "zoo-design-scan.pdf"
                                               << "error"
                                               << "PDF sem texto selecionável (escaneado?)";
    QTest::newRow("truncated file") << "broken-truncated-coin.pdf"
                                    << "error"
                                    << "Não foi possível ler o PDF";
}

// The article object comes from settled. A file missing from m_ids fails first, with the file name
// as the message.
void TestServerConversion::everySharedPdfSettles() {
    QFETCH(QString, file);
    QFETCH(QString, status);
    QFETCH(QString, error);
    QVERIFY2(m_ids.contains(file), qPrintable(file));
    const QJsonObject article = settled(*m_http, m_ids.value(file));
    QCOMPARE(article.value("status").toString(), status);
    if (status == QStringLiteral("ready")) {
        QVERIFY(article.value("error").isNull());
        QVERIFY(article.value("error_code").isNull());
        // Only a stamp above 1.6e12 passes, so a zero or absent converted_at fails.
        QVERIFY(article.value("converted_at").toDouble() > 1.6e12);
    } else {
        QCOMPARE(article.value("error").toString(), error);
        // The code the sentence stands for, for a client that words it in its own language.
        QCOMPARE(article.value("error_code").toString(),
                 error.startsWith(QStringLiteral("PDF sem"))
                     ? QStringLiteral("pdf_no_selectable_text")
                     : QStringLiteral("pdf_read_failed"));
        // An article that ended in error serves no content: the content endpoint answers with the
        // detail article_not_converted.
        QCOMPARE(
            m_http->get(QStringLiteral("/articles/%1/content").arg(m_ids.value(file))).detail(),
            QStringLiteral("article_not_converted"));
    }
}

// Returns the content of a shared file's article, or an empty object when the content endpoint
// does not answer 200. Callers test that with isEmpty, or read it as an empty block list.
QJsonObject TestServerConversion::contentOf(const QString& file) {
    const QString id = m_ids.value(file);
    // The settle call comes first, so content is requested only after the article's conversion has
    // ended.
    settled(*m_http, id);
    const HttpReply reply = m_http->get(QStringLiteral("/articles/%1/content").arg(id));
    return reply.status == 200 ? reply.object() : QJsonObject();
}

// Only the six files that settle as "ready" are listed, because the scan and the truncated file
// have no content.
void TestServerConversion::contentIsWellFormed_data() {
    QTest::addColumn<QString>("file");
    for (const char* file : {"sandwich.pdf", "flexmix-intro.pdf", "Rcpp-attributes.pdf",
                             "MVT_Rnews.pdf", "zoo-design.pdf", "abntex2-modelo-artigo.pdf"}) {
        QTest::newRow(file) << QString::fromLatin1(file);
    }
}

// Checks every block's shape and how its weight is figured. Media blocks weigh a flat 300, text
// blocks weigh their text's UTF-16 length, and total_weight must equal the sum: a paragraph
// "Hello" beside two figures gives 5 + 300 + 300 = 605.
void TestServerConversion::contentIsWellFormed() {
    QFETCH(QString, file);
    const QJsonObject content = contentOf(file);
    QVERIFY2(!content.isEmpty(), qPrintable(file));
    QVERIFY(content.value("title").isString() || content.value("title").isNull());
    QVERIFY(content.value("total_weight").isDouble());
    QVERIFY(content.value("blocks").isArray());
    const QJsonArray blocks = content.value("blocks").toArray();
    QVERIFY(blocks.size() > 5);
    const QStringList media = {"equation", "figure", "table"};
    qint64 sum = 0;
    int index = 0;
    for (const QJsonValue& value : blocks) {
        QVERIFY(value.isObject());
        const QJsonObject block = value.toObject();
        // Indexes must run 0, 1, 2 … in array order. toInt(-1) makes a missing index fail even on
        // the first block.
        QCOMPARE(block.value("index").toInt(-1), index++);
        QVERIFY(block.value("type").isString());
        QVERIFY(block.value("weight").isDouble());
        QVERIFY(block.value("text").isString() || block.value("text").isNull());
        QVERIFY(block.value("image").isString() || block.value("image").isNull());
        QVERIFY(block.value("level").isDouble() || block.value("level").isNull());
        const int page = block.value("page").toInt(0);
        // Pages are 1-based. A missing page reads as 0 and fails; 21 is the upper bound allowed
        // for any of these files.
        QVERIFY(page >= 1 && page <= 21);
        const QString type = block.value("type").toString();
        const int weight = block.value("weight").toInt(-1);
        sum += weight;
        // Equations, figures and tables are served as pictures rather than text.
        if (media.contains(type)) {
            QCOMPARE(weight, 300);
            const QString image = block.value("image").toString();
            QVERIFY2(!image.isEmpty(), qPrintable(type));
            // The asset name must be a bare file name, with no slash and no leading dot, before it
            // is put into the asset URL.
            QVERIFY(!image.contains(QLatin1Char('/')) && !image.startsWith(QLatin1Char('.')));
            const HttpReply picture =
                m_http->get(QStringLiteral("/articles/%1/assets/%2").arg(m_ids.value(file), image));
            QCOMPARE(picture.status, 200);
            // The fetched body must begin with the PNG signature bytes.
            QVERIFY(picture.body.startsWith("\x89PNG"));
        } else {
            // Every other type must carry non-blank text and no image.
            QCOMPARE(weight, utf16Length(block.value("text").toString()));
            QVERIFY(block.value("image").isNull());
            QVERIFY(!block.value("text").toString().trimmed().isEmpty());
        }
        if (type == QStringLiteral("heading")) {
            const int level = block.value("level").toInt();
            QVERIFY(level >= 1 && level <= 3);
        }
    }
    // total_weight arrives as a JSON double; it is cut to an integer before being compared with
    // the exact sum.
    QCOMPARE(qint64(content.value("total_weight").toDouble()), sum);
}

// Checks reading quality on sandwich.pdf in detail, then spot-checks flexmix-intro,
// Rcpp-attributes and zoo-design.
void TestServerConversion::blocksArePlausible() {
    const QJsonArray blocks = contentOf(QStringLiteral("sandwich.pdf")).value("blocks").toArray();
    QStringList headings;
    QString all;
    int figures = 0;
    int equations = 0;
    int captions = 0;
    for (const QJsonValue& value : blocks) {
        const QJsonObject block = value.toObject();
        const QString type = block.value("type").toString();
        const QString text = block.value("text").toString();
        if (type == QStringLiteral("heading")) {
            headings << text;
        }
        // A bool adds as 0 or 1, so each of these lines counts the blocks of one type.
        figures += type == QStringLiteral("figure");
        equations += type == QStringLiteral("equation");
        captions += type == QStringLiteral("caption");
        if (type == QStringLiteral("caption")) {
            // Every caption must open with "Figure" or "Table"; a failing caption is printed.
            QVERIFY2(text.startsWith(QStringLiteral("Figure")) ||
                         text.startsWith(QStringLiteral("Table")),
                     qPrintable(text));
        }
        if (type == QStringLiteral("paragraph")) {
            all += text + QLatin1Char('\n');
            // Running headers ("2 Econometric Computing …", "Achim Zeileis 3") and page numbers
            // stay out of the text.
            static const QRegularExpression header(
                QStringLiteral("^[0-9]+ Econometric Computing|Achim Zeileis [0-9]+$|^[0-9]+$"));
            // The regex is static, so it is compiled once. Its three alternatives are each
            // anchored to the start or the end, so a paragraph that merely mentions these words in
            // the middle still passes.
            QVERIFY2(!header.match(text).hasMatch(), qPrintable(text));
        }
    }
    // Section headings in order, with levels from their numbering.
    const qsizetype intro = headings.indexOf(QStringLiteral("1. Introduction"));
    // indexOf gives -1 when a heading is absent, so the check needs the introduction found and the
    // model section after it.
    const qsizetype model = headings.indexOf(QStringLiteral("2. The linear regression model"));
    QVERIFY2(intro >= 0 && model > intro, qPrintable(headings.join(QStringLiteral(" | "))));
    // The subsection numbered 3.1 must come out at level 2. If no block has that exact text, the
    // loop checks nothing.
    for (const QJsonValue& value : blocks) {
        if (value.toObject().value("text").toString() ==
            QStringLiteral("3.1. Dealing with heteroskedasticity")) {
            QCOMPARE(value.toObject().value("level").toInt(), 2);
        }
    }
    // These counts are lower bounds, so small changes in how blocks are split still pass.
    QVERIFY(figures >= 3);
    QVERIFY(equations >= 5);
    QVERIFY(captions >= 4);
    // Words broken at the end of a line are whole again; paragraphs run over line ends.
    QVERIFY(all.contains(QStringLiteral("heteroskedasticity")));
    // "het- eroskedasticity" and "esti- mators" are what a hyphen at a line end would leave if
    // lines were joined with a space without being mended.
    QVERIFY(!all.contains(QStringLiteral("het- eroskedasticity")));
    QVERIFY(!all.contains(QStringLiteral("esti- mators")));
    // The long sentence spans line ends in the PDF, so finding it whole shows those lines were
    // joined into one paragraph.
    QVERIFY(
        all.contains(QStringLiteral("Many statistical and econometric software packages implement "
                                    "various HC and HAC estimators")));
    // A justified line that the PDF hands out in two pieces reads as one line.
    QString flexmix;
    // Joins the block texts one per line so the check below can look for a substring.
    for (const QJsonValue& value :
         contentOf(QStringLiteral("flexmix-intro.pdf")).value("blocks").toArray()) {
        flexmix += value.toObject().value("text").toString() + QLatin1Char('\n');
    }
    QVERIFY(flexmix.contains(QStringLiteral(
        "Figure 6, the result is \u201Cwrong\u201D because we forced the ellipses")));
    // Lists lose their bullets; a dash that opens a line inside a sentence (zoo-design's
    // abstract) is no bullet.
    const QJsonArray rcpp =
        contentOf(QStringLiteral("Rcpp-attributes.pdf")).value("blocks").toArray();
    // The list item must be found with its bullet removed and its text exact.
    QVERIFY(std::any_of(rcpp.begin(), rcpp.end(), [](const QJsonValue& v) {
        return v.toObject().value("type").toString() == QStringLiteral("list_item") &&
               v.toObject().value("text").toString() ==
                   QStringLiteral("Reduce the learning curve associated with using C++ and R "
                                  "together");
    }));
    const QJsonArray zoo = contentOf(QStringLiteral("zoo-design.pdf")).value("blocks").toArray();
    // Neither file may have a block whose text opens with a bullet character.
    for (const QJsonArray& blocks : {rcpp, zoo}) {
        for (const QJsonValue& value : blocks) {
            QVERIFY(!value.toObject().value("text").toString().startsWith(QStringLiteral("•")));
        }
    }
    // zoo-design must have no list items at all, so its dash-opened line stays inside its
    // sentence.
    QVERIFY(std::none_of(zoo.begin(), zoo.end(), [](const QJsonValue& v) {
        return v.toObject().value("type").toString() == QStringLiteral("list_item");
    }));
}

// Checks the reading order and heading detection on the two-column Rcpp-attributes.pdf.
void TestServerConversion::twoColumnPagesReadColumnByColumn() {
    const QJsonArray blocks =
        contentOf(QStringLiteral("Rcpp-attributes.pdf")).value("blocks").toArray();
    QString all;
    for (const QJsonValue& value : blocks) {
        all += value.toObject().value("text").toString() + QLatin1Char('\n');
    }
    // The end of the left column runs on into the right one, each line whole.
    QVERIFY(
        all.contains(QStringLiteral("and Rcpp types (e.g. CharacterVector, NumericVector, etc.). "
                                    "Examples might include")));
    // A second sentence that must come out whole across the column layout.
    QVERIFY(
        all.contains(QStringLiteral("The R build system automatically adds the required include")));
    // Run-in headings ("1.1. Exporting C++ Functions. The sourceCpp function ...") stand apart
    // from their paragraph, also where the PDF hands the line out in two pieces.
    QStringList headings;
    // Each heading is recorded as "text/level", so text and level are checked together.
    for (const QJsonValue& value : blocks) {
        const QJsonObject block = value.toObject();
        if (block.value("type").toString() == QStringLiteral("heading")) {
            headings << block.value("text").toString() + QLatin1Char('/') +
                            QString::number(block.value("level").toInt());
        }
    }
    // The level follows the depth of the numbering: two numbers give 2, three give 3.
    for (const char* heading : {"1.1. Exporting C++ Functions/2", "1.8. Function Requirements/2",
                                "2.7.1. Interfaces Attribute/3"}) {
        QVERIFY2(headings.contains(QString::fromUtf8(heading)),
                 qPrintable(headings.join(QStringLiteral(" | "))));
    }
    // The leading newline comes from the join above. It shows the sentence starts its own block
    // instead of trailing the run-in heading.
    QVERIFY(all.contains(QStringLiteral("\nThe sourceCpp function parses a C++ file")));
    // Prose lines that name code in the typewriter face stay in their sentence.
    QVERIFY(all.contains(QStringLiteral("true, false, R_NilValue, NA_STRING, NA_INTEGER")));
    QVERIFY(all.contains(QStringLiteral("parameter to cppFunction or evalCpp:")));
    // Each indexOf is -1 when absent, so the chained comparison needs all three headings present
    // and in document order.
    const qsizetype exporting = all.indexOf(QStringLiteral("1.1. Exporting C++ Functions"));
    const qsizetype defaults = all.indexOf(QStringLiteral("1.2. Specifying Argument Defaults"));
    const qsizetype errors = all.indexOf(QStringLiteral("1.3. Signaling Errors"));
    QVERIFY(exporting >= 0 && defaults > exporting && errors > defaults);
}

// Checks the metadata found in sandwich.pdf and the cover image made for it.
void TestServerConversion::metadataAndCover() {
    const QString id = m_ids.value(QStringLiteral("sandwich.pdf"));
    const QJsonObject article = settled(*m_http, id);
    QCOMPARE(article.value("title").toString(),
             QStringLiteral("Econometric Computing with HC and HAC Covariance Matrix Estimators"));
    const QJsonObject csl = article.value("csl").toObject();
    QCOMPARE(csl.value("title").toString(), article.value("title").toString());
    // The first author's family name must be Zeileis.
    QCOMPARE(csl.value("author").toArray().first().toObject().value("family").toString(),
             QStringLiteral("Zeileis"));
    // csl_incomplete must be true exactly when the citation lacks an issued date.
    QCOMPARE(article.value("csl_incomplete").toBool(), csl.value("issued").isUndefined());
    QVERIFY(article.value("topics").isArray());
    QVERIFY(article.value("topics").toArray().size() <= 6);
    // The cover stamp uses the same threshold as converted_at.
    QVERIFY(article.value("cover_at").toDouble() > 1.6e12);

    const HttpReply cover = m_http->get(QStringLiteral("/articles/%1/cover").arg(id));
    QCOMPARE(cover.status, 200);
    // The cover must begin with the JPEG start-of-image bytes.
    QVERIFY(cover.body.startsWith("\xFF\xD8"));
    // The width must be 480 and the width-to-height ratio within 0.01 of 0.74. That allows heights
    // from 480/0.75 = 640 to 480/0.73 ≈ 657, so about 649 passes.
    const QSize size = jpegSize(cover.body);
    QCOMPARE(size.width(), 480);
    QVERIFY2(qAbs(double(size.width()) / size.height() - 0.74) < 0.01,
             qPrintable(QString::number(size.height())));

    // The DOI of a cited work in the reference list is not the article's.
    const QJsonObject zoo = settled(*m_http, m_ids.value(QStringLiteral("zoo-design.pdf")));
    QCOMPARE(zoo.value("status").toString(), QStringLiteral("ready"));
    // The key must be absent entirely, not merely empty.
    QVERIFY(!zoo.value("csl").toObject().contains("DOI"));
    // The user's corrections survive a new conversion.
    QCOMPARE(m_http->put(QStringLiteral("/articles/%1/csl").arg(id), {{"container-title", "JSS"}})
                 .status,
             200);
}

// Builds a small PDF in memory with makePdf and checks the metadata, topics and headings read from
// it.
void TestServerConversion::topicsDoiAndHeadingsOfAWrittenPdf() {
    // Title, authors, a citation line with journal, volume, year and DOI, a keywords line, then
    // the first numbered heading.
    QList<PdfLine> lines = {
        {"F2", 20, 780, "Forecasting Failures of Industrial Pumps"},
        {"F1", 11, 750, "Maria Souza and Pedro Lima"},
        {"F1", 9, 730, "Journal of Plant Engineering, Volume 3, 2021. doi:10.5555/jpe.2021.0042."},
        {"F1", 10, 712, "Keywords: predictive maintenance; pumps; condition monitoring."},
        {"F2", 13, 690, "1. Introduction"}};
    // Twelve body lines follow, 14 apart, each of the four sentences three times. y ends at 670 −
    // 12 × 14 = 502, which puts "2. Methods" at 490 and its line at 470.
    int y = 670;
    const QByteArray sentences[] = {
        "Predictive maintenance estimates the remaining useful life of each pump in the plant.",
        "Condition monitoring feeds the predictive maintenance model with vibration readings.",
        "We compare predictive maintenance schedules with fixed maintenance intervals.",
        "The remaining useful life is predicted from the condition monitoring signals."};
    for (int i = 0; i < 12; ++i) {
        lines.append({"F1", 11, y, sentences[i % 4]});
        y -= 14;
    }
    lines.append({"F2", 13, y - 12, "2. Methods"});
    lines.append(
        {"F1", 11, y - 32, "Each pump reports its temperature and vibration every minute."});
    // The second makePdf argument gives the file a /Title entry with the same words as the first
    // line.
    const HttpReply reply =
        m_http->upload(makePdf(lines, "/Title (Forecasting Failures of Industrial Pumps)"),
                       QStringLiteral("pumps.pdf"));
    QCOMPARE(reply.status, 201);
    const QString id = reply.object().value("id").toString();
    const QJsonObject article = settled(*m_http, id);
    QCOMPARE(article.value("status").toString(), QStringLiteral("ready"));
    QCOMPARE(article.value("title").toString(),
             QStringLiteral("Forecasting Failures of Industrial Pumps"));
    // Topics must be the keywords line's terms, in its order and without its trailing period.
    QCOMPARE(article.value("topics").toArray(),
             (QJsonArray{"predictive maintenance", "pumps", "condition monitoring"}));
    const QJsonObject csl = article.value("csl").toObject();
    // The DOI loses its "doi:" prefix and the sentence's final period.
    QCOMPARE(csl.value("DOI").toString(), QStringLiteral("10.5555/jpe.2021.0042"));
    // The year is read from date-parts[0][0].
    QCOMPARE(csl.value("issued")
                 .toObject()
                 .value("date-parts")
                 .toArray()
                 .first()
                 .toArray()
                 .first()
                 .toInt(),
             2021);
    QCOMPARE(csl.value("author").toArray().size(), 2);
    QCOMPARE(csl.value("author").toArray().last().toObject().value("family").toString(),
             QStringLiteral("Lima"));
    // The journal is the citation line up to its first comma.
    QCOMPARE(article.value("journal").toString(), QStringLiteral("Journal of Plant Engineering"));
    QCOMPARE(article.value("csl_incomplete").toBool(), false);
    const QJsonArray blocks = m_http->get(QStringLiteral("/articles/%1/content").arg(id))
                                  .object()
                                  .value("blocks")
                                  .toArray();
    QStringList headings;
    for (const QJsonValue& value : blocks) {
        if (value.toObject().value("type").toString() == QStringLiteral("heading")) {
            headings << value.toObject().value("text").toString() + QLatin1Char('/') +
                            QString::number(value.toObject().value("level").toInt());
        }
    }
    // The title counts as a level-1 heading, and single-number sections are level 1 too.
    QCOMPARE(headings, (QStringList{"Forecasting Failures of Industrial Pumps/1",
                                    "1. Introduction/1", "2. Methods/1"}));
}

// Reconverts sandwich.pdf and checks that the stamp moves on while user edits and the title stay.
void TestServerConversion::reconvertGivesNewStamp() {
    const QString id = m_ids.value(QStringLiteral("sandwich.pdf"));
    const QJsonObject before = settled(*m_http, id);
    const HttpReply reply = m_http->post(QStringLiteral("/articles/%1/reconvert").arg(id));
    QCOMPARE(reply.status, 200);
    // The reply comes before the work is done, so its status is queued or converting.
    QVERIFY(
        QStringList({"queued", "converting"}).contains(reply.object().value("status").toString()));
    const QJsonObject after = settled(*m_http, id);
    QCOMPARE(after.value("status").toString(), QStringLiteral("ready"));
    QVERIFY(after.value("converted_at").toDouble() > before.value("converted_at").toDouble());
    // "JSS" was stored by metadataAndCover, which runs earlier in slot order.
    QCOMPARE(after.value("csl").toObject().value("container-title").toString(),
             QStringLiteral("JSS"));
    QCOMPARE(after.value("csl").toObject().value("title").toString(),
             before.value("title").toString());
}

void TestServerConversion::nonPdfNeverReachesTheConverter() {
    // A web page saved as .pdf is refused at the door; bytes that only start like a PDF end in
    // "error" like the truncated file.
    const HttpReply refused =
        m_http->upload(sharedPdf(QStringLiteral("not-a-pdf.pdf")), QStringLiteral("not-a-pdf.pdf"));
    // The refusal happens at upload, with a 400 and the detail file_not_pdf.
    QCOMPARE(refused.status, 400);
    QCOMPARE(refused.detail(), QStringLiteral("file_not_pdf"));
    const HttpReply junk =
        m_http->upload("%PDF-1.7\n" + QByteArray(5000, 'x'), QStringLiteral("junk.pdf"));
    QCOMPARE(junk.status, 201);
    const QJsonObject article = settled(*m_http, junk.object().value("id").toString());
    QCOMPARE(article.value("status").toString(), QStringLiteral("error"));
    QCOMPARE(article.value("error").toString(), QStringLiteral("Não foi possível ler o PDF"));
}

// Deletes an article just after upload and checks that neither its folder nor any temporary entry
// is left.
void TestServerConversion::deletedWhileConvertingLeavesNothing() {
    // The appended comment line makes the bytes differ from the flexmix-intro.pdf that was already
    // uploaded.
    const HttpReply reply =
        m_http->upload(sharedPdf(QStringLiteral("flexmix-intro.pdf")) + "\n% another copy\n",
                       QStringLiteral("copy.pdf"));
    QCOMPARE(reply.status, 201);
    const QString id = reply.object().value("id").toString();
    // A short wait, so the delete lands after the upload has been taken in; the test does not
    // check whether conversion had started by then.
    QTest::qWait(150);
    QCOMPARE(m_http->del(QStringLiteral("/articles/") + id).status, 204);
    // The article's folder is files/<account id>/<article id> in the data folder, so the account
    // id is fetched from /me.
    const QString accountId = m_http->get(QStringLiteral("/me")).object().value("id").toString();
    const QString dir = m_server->dataDir() + QStringLiteral("/files/%1/%2").arg(accountId, id);
    // Polls for up to 20000 ms until the article folder is gone and no entry in tmp has the
    // article id in its name.
    QTRY_VERIFY_WITH_TIMEOUT(!QDir(dir).exists() &&
                                 QDir(m_server->dataDir() + QStringLiteral("/tmp"))
                                     .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                                     .filter(id)
                                     .isEmpty(),
                             20000);
    // Waits again and rechecks, so a folder written back by a converter that finished late would
    // fail the test.
    QTest::qWait(500);
    QVERIFY(!QDir(dir).exists());
}

// Each limit gets its own server and data folder, so the limits never touch the shared server.
void TestServerConversion::limitsStopSlowAndGreedyConversions() {
    // A server built with AddressSanitizer sets no memory limit on its converters.
    const std::vector<const char*> limitsTried = {
        R"({"conversion_timeout_seconds": 0.05})",
#if !defined(__SANITIZE_ADDRESS__)
        R"({"conversion_memory_mb": 24})",
#endif
    };
    // Under AddressSanitizer the list holds only the timeout entry.
    for (const char* limits : limitsTried) {
        ServerProcess limited({QStringLiteral("--dev")});
        QFile settings(limited.dataDir() + QStringLiteral("/settings.json"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(limits);
        settings.close();
        QVERIFY2(limited.start(), qPrintable(limited.log()));
        TestHttp http(limited.baseUrl());
        http.setToken(signUp(http, QStringLiteral("limited@example.org")));
        // Sandwich.pdf is uploaded here so the limit is tested on a real conversion.
        const HttpReply reply = http.upload(sharedPdf(QStringLiteral("sandwich.pdf")));
        QCOMPARE(reply.status, 201);
        const QJsonObject article = settled(http, reply.object().value("id").toString(), 30000);
        // Whether the converter hits the time limit or the memory limit, the article must end with
        // the read-failure message.
        QCOMPARE(article.value("status").toString(), QStringLiteral("error"));
        QCOMPARE(article.value("error").toString(), QStringLiteral("Não foi possível ler o PDF"));
        // The server is still there for the next request.
        QCOMPARE(http.get(QStringLiteral("/me")).status, 200);
    }
}

// A server started with --reconvert-all converts every ready article again in the background:
// each stays ready (its content served) until the new content gets a new stamp.
void TestServerConversion::reconvertAllKeepsArticlesReadable() {
    // zoo-design was ready earlier and serves as the article watched during the mass reconversion.
    const QString id = m_ids.value(QStringLiteral("zoo-design.pdf"));
    const QJsonObject before = settled(*m_http, id);
    QCOMPARE(before.value("status").toString(), QStringLiteral("ready"));
    const QString dataDir = m_server->dataDir();
    // The token is kept for reuse on the new server. It works only if sessions live in the data
    // folder that the new server is given.
    const QString token = m_http->token();
    // The first server owns the data folder: it stops but stays until the end.
    m_firstServer = std::move(m_server);
    m_firstServer->stop();
    // The second argument points the new server at the old data folder, so it finds the same
    // accounts and articles.
    m_server = std::make_unique<ServerProcess>(
        QStringList{QStringLiteral("--dev"), QStringLiteral("--reconvert-all")}, dataDir);
    QVERIFY2(m_server->start(), qPrintable(m_server->log()));
    m_http = std::make_unique<TestHttp>(m_server->baseUrl());
    m_http->setToken(token);
    QElapsedTimer timer;
    timer.start();
    QJsonObject now;
    // Polls for up to 120000 ms, every 100 ms. Each poll requires status "ready" and served
    // content, so any moment without readable content fails; the loop ends once converted_at
    // passes the old stamp.
    while (timer.elapsed() < 120000) {
        const HttpReply reply = m_http->get(QStringLiteral("/articles/") + id);
        now = reply.object();
        QVERIFY2(now.value("status").toString() == QStringLiteral("ready"),
                 qPrintable(QString::number(reply.status) + QLatin1Char(' ') +
                            QString::fromUtf8(reply.body.left(300)) + m_server->log()));
        QCOMPARE(m_http->get(QStringLiteral("/articles/%1/content").arg(id)).status, 200);
        if (now.value("converted_at").toDouble() > before.value("converted_at").toDouble()) {
            break;
        }
        QTest::qWait(100);
    }
    // If the time runs out, the loop ends without the newer stamp and this check fails with the
    // server log.
    QVERIFY2(now.value("converted_at").toDouble() > before.value("converted_at").toDouble(),
             qPrintable(m_server->log()));
    // The server must also log that it is converting ready articles again.
    QVERIFY(m_server->log().contains(QStringLiteral("ready articles again in the background")));
}

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestServerConversion)
#include "tst_server_conversion.moc"
