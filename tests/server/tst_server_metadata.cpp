// The bibliographic data a running sorvel-server finds in PDFs: the shared PDFs against their
// true values written out by hand from their first pages, what a file states in its document
// information and XMP packet, hostile metadata, and the completion from Crossref and OpenAlex
// (recorded answers served on 127.0.0.1), with the services unreachable or silent.
#include "server/fake_scholarly_sources.h"
#include "server/server_test_http.h"
#include "server/written_pdf.h"
#include "support/server_process.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

// Checks the bibliographic record a running server builds for each uploaded PDF by reading the
// article JSON and its CSL object after conversion. initTestCase first sets up fake Crossref and
// OpenAlex routes, then starts one shared server pointed at them and uploads six shared PDFs,
// storing their ids for the data-driven checks. Most other tests build a one-page PDF from
// positioned text lines and upload it through convert, which makes every upload's bytes distinct.
// The fake sources record every request, and lookupsAreCached and
// unreachableServicesLeaveLocalValues compare request counts before and after a second upload to
// show that no new lookups were made. unreachableServicesLeaveLocalValues starts a second server
// of its own whose settings point at nothing or at a route that never answers.
Q_DECLARE_METATYPE(PdfLine)

namespace {

// The only DOI the fake services recognise: Crossref answers a filter of doi: plus this value, in
// any case, with the recorded chemistry record, and OpenAlex returns topics only for that filter.
constexpr auto kChemistryDoi = "10.1038/s42256-024-00832-8";

// Both callers write the settings before calling start(), so the server reads them at startup.
void writeSettings(const QString& dataDir, const QJsonObject& settings) {
    QFile file(dataDir + QStringLiteral("/settings.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(settings).toJson());
}

// Family names, or the literal name of a group, in order.
QStringList families(const QJsonObject& csl) {
    QStringList names;
    for (const QJsonValue& author : csl.value("author").toArray()) {
        const QJsonObject person = author.toObject();
        // A person uses the family name and a group uses the literal name, for example "zoo
        // Development Team". An author with neither yields an empty string, so it still takes its
        // place in the comparison.
        names << (person.contains("family") ? person.value("family") : person.value("literal"))
                     .toString();
    }
    return names;
}

// Reads issued.date-parts[0][0], so [[2004, 11]] gives 2004. A missing issued date falls through
// empty objects and arrays, and QJsonArray::at on an empty array is Undefined, so toInt() gives 0;
// the rows that expect year 0 rely on this.
int year(const QJsonObject& csl) {
    return csl.value("issued")
        .toObject()
        .value("date-parts")
        .toArray()
        .first()
        .toArray()
        .first()
        .toInt();
}

QStringList strings(const QJsonValue& value) {
    // A value that is not an array gives an empty list, and each non-string item gives an empty
    // string, so missing topics compare equal to QStringList{}.
    QStringList out;
    for (const QJsonValue& item : value.toArray()) {
        out << item.toString();
    }
    return out;
}

// A page of plain text under a title, enough to count as a text PDF.
QList<PdfLine> pageWithTitle(const QByteArray& title, const QList<PdfLine>& head = {}) {
    // The title is always the first line in the list, set in F2 at 18 points and y 780, and the
    // head lines follow it in list order whatever their y values.
    QList<PdfLine> lines = {{"F2", 18, 780, title}};
    lines += head;
    int y = 640;
    // Eight body lines run from y 640 downwards in steps of 14, so the last one sits at 640 − 7·14
    // = 542, below every head line the tests use.
    for (int i = 0; i < 8; ++i) {
        lines.append({"F1", 11, y,
                      "Each pump reports its temperature and vibration every minute of the day."});
        y -= 14;
    }
    return lines;
}

} // namespace

// QtTest runs the private slots in their declared order, so initTestCase's server, token and
// uploaded ids exist before any check runs.
class TestServerMetadata : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void sharedPdfsAgainstTheirFirstPages_data();
    void sharedPdfsAgainstTheirFirstPages();
    void whatTheFileStates_data();
    void whatTheFileStates();
    void printedFrontMatter_data();
    void printedFrontMatter();
    void completedFromCrossref_data();
    void completedFromCrossref();
    void lookupsAreCached();
    void aCitedWorksDoiIsNotTaken();
    void unreachableServicesLeaveLocalValues_data();
    void unreachableServicesLeaveLocalValues();

private:
    // Uploads through the given client, which may be a test's own server rather than m_http, and
    // returns the article the test reads after conversion.
    QJsonObject convert(TestHttp& http, const QByteArray& pdf, const QString& name);

    // Serves the recorded answers and keeps each request it receives, with its query parameters
    // and headers, so tests can count and inspect lookups.
    FakeScholarlySources m_sources;
    // Created in initTestCase only after the fake routes exist, so the server's first lookups
    // already find them.
    std::unique_ptr<ServerProcess> m_server;
    std::unique_ptr<TestHttp> m_http;
    // Maps each shared PDF's file name to the id the upload returned.
    QHash<QString, QString> m_ids;
    // Incremented before each upload, so the first convert appends "% upload 1", the third "%
    // upload 3" and so on.
    int m_uploads = 0;
};

// All three recorded answers must load and be non-empty, or the whole test stops here before any
// server starts.
void TestServerMetadata::initTestCase() {
    const QByteArray chemistry =
        FakeScholarlySources::file("crossref/works_query_title_chemistry_tools_rows1_2025-09.json");
    const QByteArray none =
        FakeScholarlySources::file("crossref/works_query_no_results_2022-11.json");
    const QByteArray topics = FakeScholarlySources::file(
        "openalex/works_filter_title_search_chemistry_tools_2024-12.json");
    QVERIFY(!chemistry.isEmpty() && !none.isEmpty() && !topics.isEmpty());
    // A request counts as known when its filter names the chemistry DOI or its bibliographic query
    // contains "chemistry tools". A title query for "Augmenting Large Language Models with
    // Chemistry Tools" therefore gets the record, while "Soft Sensors for Water Pumps" gets the
    // empty-result file.
    m_sources.serve("/crossref/works", [=](const QUrlQuery& query) {
        const QString filter = query.queryItemValue("filter", QUrl::FullyDecoded);
        const QString title = query.queryItemValue("query.bibliographic", QUrl::FullyDecoded);
        const bool known =
            filter.compare(QStringLiteral("doi:") + kChemistryDoi, Qt::CaseInsensitive) == 0 ||
            title.contains(QStringLiteral("chemistry tools"), Qt::CaseInsensitive);
        return FakeScholarlySources::Answer{200, "application/json", known ? chemistry : none};
    });
    // OpenAlex matches by DOI only and otherwise returns an inline result with count 0. A lookup
    // that begins from a title can only get topics if a DOI query is made for this DOI.
    m_sources.serve("/openalex/works", [=](const QUrlQuery& query) {
        const QString filter = query.queryItemValue("filter", QUrl::FullyDecoded);
        const bool known =
            filter.compare(QStringLiteral("doi:") + kChemistryDoi, Qt::CaseInsensitive) == 0;
        return FakeScholarlySources::Answer{
            200, "application/json", known ? topics : R"({"meta": {"count": 0}, "results": []})"};
    });

    m_server = std::make_unique<ServerProcess>(QStringList{QStringLiteral("--dev")});
    // The contact address is checked later in the Crossref requests. The five-second timeout caps
    // each lookup against these local routes.
    writeSettings(m_server->dataDir(), {{"conversion_workers", 2},
                                        {"crossref_base_url", m_sources.base("/crossref")},
                                        {"openalex_base_url", m_sources.base("/openalex")},
                                        {"contact_email", "ops@example.org"},
                                        {"metadata_lookup_timeout_seconds", 5}});
    // The server log is printed if startup fails.
    QVERIFY2(m_server->start(), qPrintable(m_server->log()));
    m_http = std::make_unique<TestHttp>(m_server->baseUrl());
    m_http->setToken(signUp(*m_http, QStringLiteral("reader@example.org")));
    // Each shared PDF is uploaded once here under its own name and must be accepted with 201; the
    // data-driven test later looks up the article by that name.
    for (const char* name : {"sandwich.pdf", "flexmix-intro.pdf", "Rcpp-attributes.pdf",
                             "MVT_Rnews.pdf", "zoo-design.pdf", "abntex2-modelo-artigo.pdf"}) {
        const HttpReply reply = m_http->upload(sharedPdf(name), name);
        QCOMPARE(reply.status, 201);
        m_ids.insert(name, reply.object().value("id").toString());
    }
}

// A reply other than 201 gives an empty object, so the caller's status check then fails by
// comparing an empty string with "ready" rather than crashing.
QJsonObject TestServerMetadata::convert(TestHttp& http, const QByteArray& pdf,
                                        const QString& name) {
    // A comment after the end keeps every upload a file of its own.
    const HttpReply reply =
        http.upload(pdf + "\n% upload " + QByteArray::number(++m_uploads) + "\n", name);
    if (reply.status != 201) {
        return {};
    }
    return settled(http, reply.object().value("id").toString());
}

// Each row is one shared PDF with the values printed on its first page. The rows marked incomplete
// are exactly the two with year 0.
void TestServerMetadata::sharedPdfsAgainstTheirFirstPages_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("authors");
    QTest::addColumn<int>("year"); // 0: the first page states none
    QTest::addColumn<QString>("journal");
    QTest::addColumn<QString>("doi");
    QTest::addColumn<QStringList>("keywords");
    QTest::addColumn<bool>("incomplete");

    // Journal and year of the two JSS vignettes: "a modified version of Zeileis (2004),
    // published in the Journal of Statistical Software" and "originally published as Leisch
    // (2004b) in the Journal of Statistical Software".
    QTest::newRow("sandwich: keywords in the document information")
        << "sandwich.pdf"
        << "Econometric Computing with HC and HAC Covariance Matrix Estimators"
        << QStringList{"Zeileis"} << 2004 << "Journal of Statistical Software"
        << ""
        << QStringList{"covariance matrix estimators", "heteroskedasticity",    "autocorrelation",
                       "estimating functions",         "econometric computing", "R"}
        << false;
    // Here the journal and year are not in a header but in the first sentence of the abstract.
    QTest::newRow("flexmix: journal in the abstract's first sentence")
        << "flexmix-intro.pdf"
        << "FlexMix: A General Framework for Finite Mixture Models and Latent Class Regression in R"
        << QStringList{"Leisch"} << 2004 << "Journal of Statistical Software"
        << ""
        << QStringList{"R", "finite mixture models", "model based clustering",
                       "latent class regression"}
        << false;
    // The third family name carries a cedilla and must come through without a replacement
    // character. There is no journal, so the expected CSL type is plain article.
    QTest::newRow("Rcpp: affiliation letters, a cedilla, terms between bars")
        << "Rcpp-attributes.pdf"
        << "Rcpp Attributes" << QStringList{"Allaire", "Eddelbuettel", QStringLiteral("François")}
        << 2022 << ""
        << "" << QStringList{"Rcpp", "attributes", "R", "C++"} << false;
    // The expected year 0 means no date may be invented from the volume and issue numbers.
    QTest::newRow("MVT: names in capitals, R News 1(2) without a year")
        << "MVT_Rnews.pdf"
        << "On Multivariate t and Gauss Probabilities in R"
        << QStringList{"Hothorn", "Bretz", "Genz"} << 0 << "R News"
        << "" << QStringList{} << true;
    // The empty DOI expects the cited DOI on the page to be left out, and the single group author
    // must appear as a literal name.
    QTest::newRow("zoo: a group as author, a cited DOI that is not its own")
        << "zoo-design.pdf"
        << "zoo Design" << QStringList{"zoo Development Team"} << 0 << ""
        << "" << QStringList{"irregular time series", "ordered observations", "time index"} << true;
    // A group name comes before a person here, so families() must read one literal name and one
    // family name in that order.
    QTest::newRow("abnTeX2: Portuguese keywords ended by full stops")
        << "abntex2-modelo-artigo.pdf"
        << QStringLiteral("Modelo Canônico de Artigo científico com abnTeX2")
        << QStringList{"Equipe abnTeX2", "Araujo"} << 2018 << ""
        << "" << QStringList{"latex", "abntex", QStringLiteral("editoração de texto")} << false;
}

void TestServerMetadata::sharedPdfsAgainstTheirFirstPages() {
    QFETCH(QString, file);
    QFETCH(QString, title);
    QFETCH(QStringList, authors);
    QFETCH(int, year);
    QFETCH(QString, journal);
    QFETCH(QString, doi);
    QFETCH(QStringList, keywords);
    QFETCH(bool, incomplete);
    // The id comes from initTestCase's uploads. A file name missing from m_ids gives an empty id.
    const QString id = m_ids.value(file);
    const QJsonObject article = settled(*m_http, id);
    QCOMPARE(article.value("status").toString(), QStringLiteral("ready"));
    const QJsonObject csl = article.value("csl").toObject();
    // The MVT title is printed in capitals.
    QCOMPARE(article.value("title").toString().toLower(), title.toLower());
    // The CSL title must match the article's title exactly, capitals included, even though the
    // expected title is compared without case.
    QCOMPARE(csl.value("title").toString(), article.value("title").toString());
    QCOMPARE(families(csl), authors);
    QCOMPARE(::year(csl), year);
    QCOMPARE(article.value("journal").toString(), journal);
    QCOMPARE(csl.value("container-title").toString(), journal);
    // The CSL type follows from the journal: article-journal when a journal is expected, plain
    // article when it is empty.
    QCOMPARE(csl.value("type").toString(),
             journal.isEmpty() ? QStringLiteral("article") : QStringLiteral("article-journal"));
    QCOMPARE(csl.value("DOI").toString(), doi);
    QCOMPARE(strings(article.value("topics")), keywords);
    QCOMPARE(article.value("csl_incomplete").toBool(), incomplete);
    // The raw body is fetched again and must contain no U+FFFD. A byte that failed to decode
    // anywhere in the record would show up as that character, and the body is printed on failure.
    const QByteArray raw = m_http->get(QStringLiteral("/articles/") + id).body;
    QVERIFY2(!QString::fromUtf8(raw).contains(QChar(0xFFFD)), raw.constData());
}

void TestServerMetadata::whatTheFileStates_data() {
    // info holds entries of the document information dictionary and xmp an XMP packet; an empty
    // xmp means the file carries no packet.
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<QByteArray>("xmp");
    QTest::addColumn<QStringList>("authors");
    QTest::addColumn<QStringList>("topics");
    QTest::addColumn<QString>("doi");
    QTest::addColumn<QString>("journal");
    QTest::addColumn<int>("year");

    // The author entry goes through pdfString, as the row name says, in UTF-16. "and" separates
    // the two people and semicolons separate the keywords.
    QTest::newRow("document information: UTF-16 names, keywords")
        << "/Title (Soft Sensors for Water Pumps) /Author " +
               pdfString(QStringLiteral("Romain François and Maria Souza")) +
               " /Keywords (soft sensors; pumps; water)"
        << QByteArray() << QStringList{QStringLiteral("François"), "Souza"}
        << QStringList{"soft sensors", "pumps", "water"} << ""
        << "" << 0;
    // The document information names another author and other keywords, so the expected values
    // show which source is used. The year 2020 comes from the coverDate 2020-03-01.
    QTest::newRow("XMP packet over the document information")
        << QByteArray("/Author (Someone Else) /Keywords (ignored, too)")
        << QByteArray(R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/"
 xmlns:prism="http://prismstandard.org/namespaces/basic/2.0/" xmlns:pdf="http://ns.adobe.com/pdf/1.3/">
<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Soft Sensors for Water Pumps</rdf:li></rdf:Alt></dc:title>
<dc:creator><rdf:Seq><rdf:li>Ana Lima</rdf:li><rdf:li>Pedro Alves</rdf:li></rdf:Seq></dc:creator>
<dc:subject><rdf:Bag><rdf:li>virtual sensing</rdf:li><rdf:li>hydraulics</rdf:li></rdf:Bag></dc:subject>
<prism:doi>10.5555/water.2020.7</prism:doi>
<prism:publicationName>Journal of Water Systems</prism:publicationName>
<prism:volume>12</prism:volume><prism:coverDate>2020-03-01</prism:coverDate>
</rdf:Description></rdf:RDF></x:xmpmeta>
<?xpacket end="w"?>)")
        << QStringList{"Lima", "Alves"} << QStringList{"virtual sensing", "hydraulics"}
        << "10.5555/water.2020.7"
        << "Journal of Water Systems" << 2020;
    // The packet is cut off inside the first creator, so nothing from it is expected. Authors and
    // comma-separated keywords come from the document information.
    QTest::newRow("broken XMP packet: the document information is used")
        << QByteArray("/Author (Maria Souza) /Keywords (pumps, water)")
        << QByteArray("<x:xmpmeta><rdf:RDF><rdf:Description><dc:creator><rdf:Seq><rdf:li>Ana")
        << QStringList{"Souza"} << QStringList{"pumps", "water"} << ""
        << "" << 0;
    // Decoded once from the file's bytes: a name written as UTF-8 without a byte order mark
    // (read as Latin-1 it came out "MÃ¼ller"), PDFDocEncoding where it differs from Latin-1
    // (0x9B is "ł"), and an XMP packet, which is UTF-8.
    QTest::newRow("document information: UTF-8 without a byte order mark")
        << QByteArray("/Author (J\xC3\xBCrgen M\xC3\xBCller and Ana Concei\xC3\xA7\xC3\xA3o)")
        << QByteArray() << QStringList{QStringLiteral("Müller"), QStringLiteral("Conceição")}
        << QStringList{} << ""
        << "" << 0;
    // The literal is split after \xE7 because a hex escape in C++ takes every hex digit that
    // follows it, and "alves" begins with the hex digit a.
    QTest::newRow("document information: PDFDocEncoding")
        << QByteArray("/Author (Jan Przyby\x9B and Jo\xE3o Gon\xE7"
                      "alves)")
        << QByteArray() << QStringList{QStringLiteral("Przybył"), QStringLiteral("Gonçalves")}
        << QStringList{} << ""
        << "" << 0;
    // The document information names someone else, so both UTF-8 family names must be read from
    // the packet.
    QTest::newRow("XMP packet: UTF-8 names")
        << QByteArray("/Author (Someone Else)")
        << QByteArray("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:creator><rdf:Seq>"
                      "<rdf:li>J\xC3\xBCrgen M\xC3\xBCller</rdf:li><rdf:li>Zo\xC3\xAB "
                      "\xC3\x85ngstr\xC3\xB6m</rdf:li></rdf:Seq></dc:creator></rdf:Description>"
                      "</rdf:RDF></x:xmpmeta>")
        << QStringList{QStringLiteral("Müller"), QStringLiteral("Ångström")} << QStringList{} << ""
        << "" << 0;
    // A phrase of more than forty characters comes first, followed by k0, k1 and so on until the
    // buffer reaches 1048576 bytes. The expected topics k0 to k5 drop the long phrase and keep
    // only six.
    QByteArray keywords = "a keyword phrase far longer than forty characters in all, ";
    for (int i = 0; keywords.size() < 1024 * 1024; ++i) {
        keywords += "k" + QByteArray::number(i) + ", ";
    }
    QTest::newRow("a megabyte of keywords: six short ones kept")
        << "/Author (Maria Souza) /Keywords (" + keywords + ")" << QByteArray()
        << QStringList{"Souza"} << QStringList{"k0", "k1", "k2", "k3", "k4", "k5"} << ""
        << "" << 0;
}

void TestServerMetadata::whatTheFileStates() {
    QFETCH(QByteArray, info);
    QFETCH(QByteArray, xmp);
    QFETCH(QStringList, authors);
    QFETCH(QStringList, topics);
    QFETCH(QString, doi);
    QFETCH(QString, journal);
    QFETCH(int, year);
    // The text names no author and has no keywords.
    const QJsonObject article = convert(
        *m_http, makePdf(pageWithTitle("Soft Sensors for Water Pumps"), info, xmp), "stated.pdf");
    QCOMPARE(article.value("status").toString(), QStringLiteral("ready"));
    const QJsonObject csl = article.value("csl").toObject();
    QCOMPARE(article.value("title").toString(), QStringLiteral("Soft Sensors for Water Pumps"));
    QCOMPARE(families(csl), authors);
    QCOMPARE(strings(article.value("topics")), topics);
    QCOMPARE(csl.value("DOI").toString(), doi);
    QCOMPARE(article.value("journal").toString(), journal);
    QCOMPARE(::year(csl), year);
}

void TestServerMetadata::printedFrontMatter_data() {
    // Each PdfLine gives a font, a size, a y position and text, with an optional fifth value that
    // the grid rows use as the x position. Every head line is set between the title and the body.
    QTest::addColumn<QList<PdfLine>>("head");
    QTest::addColumn<QStringList>("authors");
    QTest::addColumn<QString>("journal");
    QTest::addColumn<QString>("volume");
    QTest::addColumn<QString>("issue");
    QTest::addColumn<QString>("pages");
    QTest::addColumn<int>("year");
    QTest::addColumn<QStringList>("topics");

    // A shared author line, set below the title and above the body.
    const PdfLine names = {"F1", 11, 750, "Maria Souza and Pedro Lima"};
    // The journal line at y 815 and the date line at 803 sit above the title at 780. Year, volume
    // and issue come from "November 2004, Volume 11, Issue 10." No pages are printed, so the
    // expected page is empty.
    QTest::newRow("JSS: the date and volume under the journal's name")
        << QList<PdfLine>{{"F1", 10, 815, "JSS Journal of Statistical Software"},
                          {"F1", 9, 803, "November 2004, Volume 11, Issue 10."},
                          names,
                          {"F1", 10, 720, "Index Terms\x97soft sensors, pumps, deep learning"}}
        << QStringList{"Souza", "Lima"} << "Journal of Statistical Software"
        << "11"
        << "10"
        << "" << 2004 << QStringList{"soft sensors", "pumps", "deep learning"};
    // "Vol. 2/2" gives volume 2 and issue 2, and "June 2002" gives the year.
    QTest::newRow("R News: volume and issue with a slash")
        << QList<PdfLine>{{"F1", 9, 810, "R News Vol. 2/2, June 2002"}, names}
        << QStringList{"Souza", "Lima"} << "R News"
        << "2"
        << "2"
        << "" << 2002 << QStringList{};
    // "e" joins the two Portuguese names. The keywords are separated by full stops and the final
    // stop is dropped. "p. 10-20" gives the page range.
    QTest::newRow("Revista: v., n., p. and Palavras-chave")
        << QList<PdfLine>{{"F1", 9, 810,
                           "Revista Brasileira de Ensino, v. 3, n. 2, p. 10-20, 2021"},
                          {"F1", 11, 750, "Jo\xE3o Silva e Ana Concei\xE7\xE3o"},
                          {"F1", 10, 720,
                           "Palavras-chave: ensino. f\xEDsica experimental. laborat\xF3rio."}}
        << QStringList{"Silva", QStringLiteral("Conceição")} << "Revista Brasileira de Ensino"
        << "3"
        << "2"
        << "10-20" << 2021
        << QStringList{"ensino", QStringLiteral("física experimental"),
                       QStringLiteral("laboratório")};
    // Six authors without document information: a list that breaks a name across lines, and
    // a grid of two rows of names, each over a row of affiliations.
    const QStringList six = {"Souza", "Lima", "Costa", "Dias", "Melo", "Silva"};
    // "Rui" ends one line and "Dias" begins the next, and they must join into one author, Dias,
    // leaving six names in all.
    QTest::newRow("six authors, a name broken across lines")
        << QList<PdfLine>{{"F1", 11, 750, "Maria Souza, Pedro Lima,"},
                          {"F1", 11, 736, "Ana Costa, Rui"},
                          {"F1", 11, 722, "Dias, Eva Melo and Jo\xE3o Silva"}}
        << six << ""
        << ""
        << ""
        << "" << 0 << QStringList{};
    QTest::newRow("six authors in a grid over affiliations")
        << QList<PdfLine>{{"F1", 11, 750, "Maria Souza", 72},
                          {"F1", 11, 750, "Pedro Lima", 250},
                          {"F1", 11, 750, "Ana Costa", 420},
                          {"F1", 9, 738, "Universidade Federal", 72},
                          {"F1", 9, 738, "Instituto Nacional", 250},
                          {"F1", 9, 738, "Universidade de Lisboa", 420},
                          {"F1", 11, 716, "Rui Dias", 72},
                          {"F1", 11, 716, "Eva Melo", 250},
                          {"F1", 11, 716, "Jo\xE3o Silva", 420},
                          {"F1", 9, 704, "Universidade do Porto", 72},
                          {"F1", 9, 704, "Instituto Superior", 250},
                          {"F1", 9, 704, "Universidade de Coimbra", 420}}
        << six << ""
        << ""
        << ""
        << "" << 0 << QStringList{};
    // Helvetica at 11 points: "Maria Souza" is 61.7 points wide, ", Pedro Lima" 62.4.
    QTest::newRow("affiliation letters set small and raised")
        << QList<PdfLine>{{"F1", 11, 750, "Maria Souza"},
                          {"F1", 7, 754, "a", 134},
                          {"F1", 11, 750, ", Pedro Lima", 138},
                          {"F1", 7, 754, "b", 200},
                          {"F1", 9, 735, "a Universidade Federal; b Instituto Nacional"}}
        << QStringList{"Souza", "Lima"} << ""
        << ""
        << ""
        << "" << 0 << QStringList{};
}

void TestServerMetadata::printedFrontMatter() {
    QFETCH(QList<PdfLine>, head);
    QFETCH(QStringList, authors);
    QFETCH(QString, journal);
    QFETCH(QString, volume);
    QFETCH(QString, issue);
    QFETCH(QString, pages);
    QFETCH(int, year);
    QFETCH(QStringList, topics);
    // The services know nothing of these articles.
    const QJsonObject article = convert(
        *m_http, makePdf(pageWithTitle("Soft Sensors for Water Pumps", head), ""), "printed.pdf");
    QCOMPARE(article.value("status").toString(), QStringLiteral("ready"));
    const QJsonObject csl = article.value("csl").toObject();
    QCOMPARE(article.value("title").toString(), QStringLiteral("Soft Sensors for Water Pumps"));
    QCOMPARE(families(csl), authors);
    QCOMPARE(article.value("journal").toString(), journal);
    // Volume, issue and page are compared as strings, so a missing field must read as empty.
    QCOMPARE(csl.value("volume").toString(), volume);
    QCOMPARE(csl.value("issue").toString(), issue);
    QCOMPARE(csl.value("page").toString(), pages);
    QCOMPARE(::year(csl), year);
    QCOMPARE(strings(article.value("topics")), topics);
}

void TestServerMetadata::completedFromCrossref_data() {
    QTest::addColumn<QList<PdfLine>>("head");
    QTest::addColumn<QStringList>("topics");

    // The DOI is printed as a link that ends with a full stop.
    QTest::newRow("by the printed DOI; topics from OpenAlex")
        << QList<PdfLine>{{"F1", 11, 750, "Andres M. Bran and Sam Cox"},
                          {"F1", 9, 730, "https://doi.org/10.1038/s42256-024-00832-8."}}
        << QStringList{"Natural Language Processing"};
    // No DOI is printed, so only the title query matches at Crossref. The OpenAlex topics are
    // still expected, and the fake gives them only for a DOI filter.
    QTest::newRow("by title and first author")
        << QList<PdfLine>{{"F1", 11, 750, "Andres M. Bran and Sam Cox"}}
        << QStringList{"Natural Language Processing"};
    // The article's printed keywords are expected in place of the OpenAlex topic.
    QTest::newRow("its own keywords stay")
        << QList<PdfLine>{{"F1", 11, 750, "Andres M. Bran and Sam Cox"},
                          {"F1", 10, 720, "Keywords: agents, chemistry, tools."}}
        << QStringList{"agents", "chemistry", "tools"};
}

void TestServerMetadata::completedFromCrossref() {
    QFETCH(QList<PdfLine>, head);
    QFETCH(QStringList, topics);
    const QJsonObject article = convert(
        *m_http,
        makePdf(pageWithTitle("Augmenting Large Language Models with Chemistry Tools", head), ""),
        "chemistry.pdf");
    QCOMPARE(article.value("status").toString(), QStringLiteral("ready"));
    const QJsonObject csl = article.value("csl").toObject();
    // The printed title differs from the registered one only in case: the printed one stays.
    QCOMPARE(article.value("title").toString(),
             QStringLiteral("Augmenting Large Language Models with Chemistry Tools"));
    QCOMPARE(csl.value("title").toString(), article.value("title").toString());
    // The family names are the registered ones, including "M. Bran" as the recorded record gives
    // it, rather than the names split from the printed line.
    QCOMPARE(families(csl),
             (QStringList{"M. Bran", "Cox", "Schilter", "Baldassari", "White", "Schwaller"}));
    // The second author's given name must be kept.
    QCOMPARE(csl.value("author").toArray().at(1).toObject().value("given").toString(),
             QStringLiteral("Sam"));
    QCOMPARE(csl.value("type").toString(), QStringLiteral("article-journal"));
    QCOMPARE(csl.value("container-title").toString(),
             QStringLiteral("Nature Machine Intelligence"));
    QCOMPARE(csl.value("volume").toString(), QStringLiteral("6"));
    QCOMPARE(csl.value("issue").toString(), QStringLiteral("5"));
    QCOMPARE(csl.value("page").toString(), QStringLiteral("525-535"));
    QCOMPARE(::year(csl), 2024);
    QCOMPARE(csl.value("DOI").toString(), QString::fromLatin1(kChemistryDoi));
    QCOMPARE(csl.value("URL").toString(), QStringLiteral("https://doi.org/") + kChemistryDoi);
    QCOMPARE(csl.value("publisher").toString(),
             QStringLiteral("Springer Science and Business Media LLC"));
    QCOMPARE(article.value("journal").toString(), QStringLiteral("Nature Machine Intelligence"));
    QCOMPARE(article.value("publisher").toString(),
             QStringLiteral("Springer Science and Business Media LLC"));
    QCOMPARE(strings(article.value("topics")), topics);
    QCOMPARE(article.value("csl_incomplete").toBool(), false);
    // Crossref was asked with the contact address, in its polite pool.
    const auto asked = m_sources.requests("/crossref/works");
    QVERIFY(!asked.isEmpty());
    // Only the last request is inspected. Its mailto parameter and its user-agent header must both
    // carry the configured contact address.
    QCOMPARE(asked.last().param("mailto"), QStringLiteral("ops@example.org"));
    QVERIFY(asked.last().headers.value("user-agent").contains("mailto:ops@example.org"));
}

void TestServerMetadata::lookupsAreCached() {
    // The DOI is printed with a doi: prefix. The title is in lower case and still matches the
    // fake's case-insensitive "chemistry tools" test.
    const QList<PdfLine> head = {{"F1", 11, 750, "Andres M. Bran and Sam Cox"},
                                 {"F1", 9, 730, "doi:10.1038/s42256-024-00832-8"}};
    const QByteArray pdf =
        makePdf(pageWithTitle("Augmenting large language models with chemistry tools", head), "");
    // The counts are taken after this first conversion, so lookups made here or by
    // completedFromCrossref before it do not affect the check.
    QCOMPARE(convert(*m_http, pdf, "first.pdf").value("csl").toObject().value("volume"), "6");
    const qsizetype crossref = m_sources.requests("/crossref/works").size();
    const qsizetype openAlex = m_sources.requests("/openalex/works").size();
    // convert gives these identical bytes a different trailing number, so the server receives a
    // distinct file. Its record must still be complete without any new request to either route.
    const QJsonObject again = convert(*m_http, pdf, "again.pdf");
    QCOMPARE(again.value("csl").toObject().value("volume"), "6");
    QCOMPARE(strings(again.value("topics")), QStringList{"Natural Language Processing"});
    QCOMPARE(m_sources.requests("/crossref/works").size(), crossref);
    QCOMPARE(m_sources.requests("/openalex/works").size(), openAlex);
}

void TestServerMetadata::aCitedWorksDoiIsNotTaken() {
    // The DOI printed on the first page is that of the chemistry paper, which has another
    // title and other authors. The title keeps its number; the footnote mark goes.
    const QList<PdfLine> head = {
        {"F1", 11, 750, "Maria Souza and Pedro Lima"},
        {"F1", 9, 730, "Building on M. Bran et al., doi:10.1038/s42256-024-00832-8"}};
    // The fake would return the chemistry record if asked by this DOI, so a missing DOI, journal,
    // publisher and topics show that the record was not taken from it.
    const QJsonObject article =
        convert(*m_http, makePdf(pageWithTitle("Soft Sensors for 12 Water Pumps *", head), ""),
                "cited.pdf");
    QCOMPARE(article.value("status").toString(), QStringLiteral("ready"));
    const QJsonObject csl = article.value("csl").toObject();
    QCOMPARE(article.value("title").toString(), QStringLiteral("Soft Sensors for 12 Water Pumps"));
    QCOMPARE(families(csl), (QStringList{"Souza", "Lima"}));
    QVERIFY(!csl.contains("DOI"));
    QVERIFY(!csl.contains("container-title"));
    QVERIFY(!csl.contains("publisher"));
    QVERIFY(article.value("topics").toArray().isEmpty());
}

void TestServerMetadata::unreachableServicesLeaveLocalValues_data() {
    // base becomes both service URLs of a separate server. silent marks the row whose route is
    // registered to hang.
    QTest::addColumn<QString>("base");
    QTest::addColumn<bool>("silent");
    // Port 9 (discard) has no listener on the test machine.
    QTest::newRow("offline: nothing listening") << "http://127.0.0.1:9" << false;
    QTest::newRow("services that never answer") << m_sources.base("/silent") << true;
}

void TestServerMetadata::unreachableServicesLeaveLocalValues() {
    QFETCH(QString, base);
    QFETCH(bool, silent);
    if (silent) {
        // A hanging answer holds the request open, so only the one-second lookup timeout set below
        // ends the wait.
        FakeScholarlySources::Answer hang;
        hang.hang = true;
        m_sources.serve("/silent/works", hang);
    }
    // A server of its own keeps the shared server's settings and cache out of this test.
    ServerProcess server({QStringLiteral("--dev")});
    writeSettings(server.dataDir(), {{"crossref_base_url", base},
                                     {"openalex_base_url", base},
                                     {"metadata_lookup_timeout_seconds", 1}});
    QVERIFY2(server.start(), qPrintable(server.log()));
    TestHttp http(server.baseUrl());
    http.setToken(signUp(http, QStringLiteral("offline@example.org")));
    // The printed line carries a journal, volume, year and the chemistry DOI, all of which must be
    // kept as the local values.
    const QList<PdfLine> head = {
        {"F1", 11, 750, "Andres M. Bran and Sam Cox"},
        {"F1", 9, 730,
         "Journal of Plant Engineering, Volume 3, 2021. doi:10.1038/s42256-024-00832-8"}};
    const QJsonObject article = convert(
        http,
        makePdf(pageWithTitle("Augmenting large language models with chemistry tools", head), ""),
        "offline.pdf");
    QCOMPARE(article.value("status").toString(), QStringLiteral("ready"));
    const QJsonObject csl = article.value("csl").toObject();
    // "Bran" without the "M." shows the names were split from the printed line and not taken from
    // the registered record.
    QCOMPARE(families(csl), (QStringList{"Bran", "Cox"}));
    QCOMPARE(csl.value("container-title").toString(),
             QStringLiteral("Journal of Plant Engineering"));
    QCOMPARE(csl.value("volume").toString(), QStringLiteral("3"));
    QCOMPARE(::year(csl), 2021);
    // The printed DOI is kept even though no service confirmed it.
    QCOMPARE(csl.value("DOI").toString(), QString::fromLatin1(kChemistryDoi));
    QVERIFY(!csl.contains("publisher"));
    QVERIFY(article.value("topics").toArray().isEmpty());
    // Only the silent row has a route that counts requests, and at least one lookup must have
    // reached it.
    if (silent) {
        QVERIFY(!m_sources.requests("/silent/works").isEmpty());
    }
    // A service that did not answer is not asked again at once: the next article is not held
    // up by it.
    const qsizetype asked = m_sources.requests("/silent/works").size();
    // The next article prints the same head under a different title. Its DOI must still come from
    // the page, and the request count must stay unchanged.
    const QJsonObject next =
        convert(http, makePdf(pageWithTitle("Soft Sensors for Water Pumps", head), ""), "next.pdf");
    QCOMPARE(next.value("status").toString(), QStringLiteral("ready"));
    QCOMPARE(next.value("csl").toObject().value("DOI").toString(),
             QString::fromLatin1(kChemistryDoi));
    QCOMPARE(m_sources.requests("/silent/works").size(), asked);
}

// Generates a main() that runs the test class under QCoreApplication, without a GUI application.
QTEST_GUILESS_MAIN(TestServerMetadata)
#include "tst_server_metadata.moc"
