// Search in the open scholarly sources: the server asks a local stand-in of OpenAlex, arXiv,
// Crossref and Semantic Scholar that replays answers recorded from the real services, and the
// tests check the mapping field by field against the recorded files, the paging and merge rule,
// sources that are slow, refuse or answer garbage, the refused queries, the cache, the rate
// limit and arXiv's pace.
#include "server/fake_scholarly_sources.h"
#include "server/server_test_http.h"
#include "support/server_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>
#include <QXmlStreamReader>

#include <memory>

namespace {

// Each route is the path on which the server's requests for one source reach the fake sources. It
// is the base URL set for that source in initTestCase followed by the endpoint the server asks
// for, for example base "/crossref" plus "/works".
const QByteArray kOpenAlex = "/openalex/works";
const QByteArray kArxiv = "/arxiv/query";
const QByteArray kCrossref = "/crossref/works";
const QByteArray kSemanticScholar = "/s2/graph/v1/paper/search";
// The same limit is given to the server in seconds (2000 / 1000.0 = 2.0).
// failingSourcesAreReported also uses it as its bound: a reply must arrive within 3000 ms even
// when a source hangs.
constexpr int kTimeoutMs = 2000;

// Any name other than the first three maps to the Semantic Scholar route, so every source name the
// tests use must be spelled exactly.
QByteArray routeOf(const QString& source) {
    if (source == QLatin1String("openalex")) {
        return kOpenAlex;
    }
    if (source == QLatin1String("arxiv")) {
        return kArxiv;
    }
    if (source == QLatin1String("crossref")) {
        return kCrossref;
    }
    return kSemanticScholar;
}

// arXiv answers an Atom feed and every other source answers JSON. The failing rows keep the broken
// source's own content type even when the body has another shape.
QByteArray contentTypeOf(const QString& source) {
    return source == QLatin1String("arxiv") ? "application/atom+xml; charset=utf-8"
                                            : "application/json";
}

// An empty string and an absent field both become JSON null. The expected results therefore carry
// null, not "", for a missing venue, DOI, URL or PDF link.
QJsonValue orNull(const QString& text) {
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QString withoutDoiPrefix(QString doi) {
    for (const char* prefix : {"https://doi.org/", "http://dx.doi.org/", "https://dx.doi.org/"}) {
        if (doi.startsWith(QLatin1String(prefix), Qt::CaseInsensitive)) {
            return doi.mid(qsizetype(qstrlen(prefix)));
        }
    }
    return doi;
}

// Builds the seven-key object that every expected result has. Title and authors are kept as given,
// even when empty, and year is passed through unchanged. The four link and venue fields go through
// orNull.
QJsonObject result(const QString& title, const QStringList& authors, const QJsonValue& year,
                   const QString& venue, const QString& doi, const QString& url,
                   const QString& pdf) {
    return QJsonObject{{"title", title},        {"authors", QJsonArray::fromStringList(authors)},
                       {"year", year},          {"venue", orNull(venue)},
                       {"doi", orNull(doi)},    {"url", orNull(url)},
                       {"pdf_url", orNull(pdf)}};
}

// Only a JSON number counts as a year. A string, null or missing year becomes null, and a
// fractional number is truncated by toInt.
QJsonValue yearOf(const QJsonValue& value) {
    return value.isDouble() ? QJsonValue(value.toInt()) : QJsonValue(QJsonValue::Null);
}

// --- What each recorded answer should become, read here with Qt's own readers. ---

QList<QJsonObject> expectedOpenAlex(const QByteArray& body) {
    QList<QJsonObject> out;
    // Reads the OpenAlex "results" array in order, one expected result per work. A body that is
    // not a JSON object gives an empty list.
    for (const QJsonValue& value : QJsonDocument::fromJson(body).object()[u"results"].toArray()) {
        const QJsonObject work = value.toObject();
        QStringList authors;
        // Authors keep the order of the authorships, each by its display name.
        for (const QJsonValue& a : work[u"authorships"].toArray()) {
            authors << a[u"author"][u"display_name"].toString();
        }
        const QJsonObject primary = work[u"primary_location"].toObject();
        const QString doi = withoutDoiPrefix(work[u"doi"].toString());
        QString url = primary[u"landing_page_url"].toString();
        if (url.isEmpty()) {
            url = doi.isEmpty() ? work[u"id"].toString() : "https://doi.org/" + doi;
        }
        // The best open-access location's pdf_url wins. Otherwise the loop keeps looking while pdf
        // is still empty, so the result is the first open-access location whose pdf_url is not
        // empty.
        QString pdf = work[u"best_oa_location"][u"pdf_url"].toString();
        for (const QJsonValue& location : work[u"locations"].toArray()) {
            if (pdf.isEmpty() && location[u"is_oa"].toBool()) {
                pdf = location[u"pdf_url"].toString();
            }
        }
        // A work without a title falls back to its display name. simplified() collapses runs of
        // whitespace and trims the ends, as the server is expected to.
        QString title = work[u"title"].toString();
        if (title.isEmpty()) {
            title = work[u"display_name"].toString();
        }
        // The venue is the display name of the primary location's source.
        out << result(title.simplified(), authors, yearOf(work[u"publication_year"]),
                      primary[u"source"][u"display_name"].toString(), doi, url, pdf);
    }
    return out;
}

QString firstOf(const QJsonValue& value) {
    // Crossref sends title and container-title as arrays. Only the first element is used, and a
    // plain string is taken as it is.
    return value.isArray() ? value.toArray().first().toString() : value.toString();
}

QString withoutMarkup(QString text) {
    // Removes tags such as "<i>" or "</sub>" and decodes only "&amp;", then collapses whitespace.
    // For example, "<i>In vitro</i>  &amp; more" becomes "In vitro & more".
    static const QRegularExpression tag(QStringLiteral("</?[A-Za-z][^<>]*>"));
    return text.remove(tag).replace(QLatin1String("&amp;"), QLatin1String("&")).simplified();
}

QList<QJsonObject> expectedCrossref(const QByteArray& body) {
    QList<QJsonObject> out;
    // Crossref wraps its works in message.items.
    const QJsonArray items = QJsonDocument::fromJson(body).object()[u"message"][u"items"].toArray();
    for (const QJsonValue& value : items) {
        const QJsonObject item = value.toObject();
        QStringList authors;
        // Author names are built from the parts present. Given and family give "given family";
        // either part alone is used as it is. When both are missing, the "name" field is used.
        for (const QJsonValue& a : item[u"author"].toArray()) {
            const QString given = a[u"given"].toString();
            const QString family = a[u"family"].toString();
            authors << (given.isEmpty()    ? (family.isEmpty() ? a[u"name"].toString() : family)
                        : family.isEmpty() ? given
                                           : given + ' ' + family);
        }
        // The year is the first number found at date-parts[0][0] under issued, published,
        // published-print and published-online, in that order. An "issued" of [[null]] is not a
        // number, so the next key is tried, and the year stays null if none has one.
        QJsonValue year = QJsonValue::Null;
        for (const char* key : {"issued", "published", "published-print", "published-online"}) {
            const QJsonValue first = item[QLatin1String(key)][u"date-parts"][0][0];
            if (year.isNull() && first.isDouble()) {
                year = first.toInt();
            }
        }
        // The resource's primary URL is preferred over the top-level URL.
        QString url = item[u"resource"][u"primary"][u"URL"].toString();
        if (url.isEmpty()) {
            url = item[u"URL"].toString();
        }
        QString pdf;
        // A PDF link counts only when its content-type is application/pdf and some licence with a
        // creativecommons.org URL has the same content-version. The isEmpty check makes the first
        // matching pair win.
        for (const QJsonValue& link : item[u"link"].toArray()) {
            for (const QJsonValue& license : item[u"license"].toArray()) {
                if (pdf.isEmpty() && link[u"content-type"].toString() == "application/pdf" &&
                    license[u"URL"].toString().contains("creativecommons.org/") &&
                    license[u"content-version"] == link[u"content-version"]) {
                    pdf = link[u"URL"].toString();
                }
            }
        }
        // The venue is the first container title, cleaned of markup like the title. The DOI is
        // taken as Crossref sends it, with no prefix to strip.
        out << result(withoutMarkup(firstOf(item[u"title"])), authors, year,
                      withoutMarkup(firstOf(item[u"container-title"])), item[u"DOI"].toString(),
                      url, pdf);
    }
    return out;
}

QList<QJsonObject> expectedSemanticScholar(const QByteArray& body) {
    QList<QJsonObject> out;
    // Semantic Scholar lists papers under "data". The DOI comes from externalIds and the PDF link
    // from openAccessPdf.url. A null openAccessPdf reads as "" and so ends as null.
    for (const QJsonValue& value : QJsonDocument::fromJson(body).object()[u"data"].toArray()) {
        const QJsonObject paper = value.toObject();
        QStringList authors;
        for (const QJsonValue& a : paper[u"authors"].toArray()) {
            authors << a[u"name"].toString();
        }
        out << result(paper[u"title"].toString().simplified(), authors, yearOf(paper[u"year"]),
                      paper[u"venue"].toString(), paper[u"externalIds"][u"DOI"].toString(),
                      paper[u"url"].toString(), paper[u"openAccessPdf"][u"url"].toString());
    }
    return out;
}

QList<QJsonObject> expectedArxiv(const QByteArray& body) {
    // Elements are matched by namespace URI as well as name. This lets feeds that declare
    // namespaces on the feed and feeds that declare them on each element read alike.
    const QString atom = QStringLiteral("http://www.w3.org/2005/Atom");
    const QString arxiv = QStringLiteral("http://arxiv.org/schemas/atom");
    QList<QJsonObject> out;
    QXmlStreamReader xml(body);
    QString title, published, journal, doi, url, pdf;
    QStringList authors;
    // inEntry keeps feed-level elements out of the entry fields. An example is the feed's own
    // title, which comes before any entry.
    bool inEntry = false;
    // readNextStartElement stops with false on an end element. The "|| !atEnd()" keeps the loop
    // going, so an entry's end tag can still be handled below. Unmatched elements such as author
    // are not skipped, so their children, like name, are reached on later passes.
    while (xml.readNextStartElement() || !xml.atEnd()) {
        if (xml.isEndElement() && xml.name() == QLatin1String("entry")) {
            // The year is the first four characters of "published", e.g. "2006-03-01T…" gives
            // 2006. A missing date gives 0, not null. With no journal_ref the venue is "arXiv". Of
            // the DOI only the first whitespace-separated token is kept, e.g. "10.1/a 10.1/b"
            // gives "10.1/a".
            out << result(title.simplified(), authors, published.left(4).toInt(),
                          journal.isEmpty() ? QStringLiteral("arXiv") : journal.simplified(),
                          doi.simplified().section(' ', 0, 0), url, pdf);
            inEntry = false;
            continue;
        }
        if (!xml.isStartElement()) {
            // Text, comments and other tokens that are neither a start tag nor an entry's end tag
            // are stepped over one at a time.
            xml.readNext();
            continue;
        }
        const auto ns = xml.namespaceUri();
        const auto name = xml.name();
        if (ns == atom && name == QLatin1String("entry")) {
            inEntry = true;
            // A new entry clears every field, so nothing from the previous entry leaks into it.
            title = published = journal = doi = url = pdf = QString();
            authors.clear();
        } else if (inEntry && ns == atom && name == QLatin1String("title")) {
            title = xml.readElementText();
        } else if (inEntry && ns == atom && name == QLatin1String("published")) {
            published = xml.readElementText();
        } else if (inEntry && ns == atom && name == QLatin1String("name")) {
            // Each author's name element adds one author, in feed order.
            authors << xml.readElementText().simplified();
        } else if (inEntry && ns == arxiv && name == QLatin1String("journal_ref")) {
            journal = xml.readElementText();
        } else if (inEntry && ns == arxiv && name == QLatin1String("doi")) {
            doi = xml.readElementText();
        } else if (inEntry && ns == atom && name == QLatin1String("link")) {
            const auto attributes = xml.attributes();
            // The alternate link gives the landing page and the link titled "pdf" gives the PDF.
            // If an entry has several of one kind, the last one wins.
            if (attributes.value("rel") == QLatin1String("alternate")) {
                url = attributes.value("href").toString();
            } else if (attributes.value("title") == QLatin1String("pdf")) {
                pdf = attributes.value("href").toString();
            }
        }
    }
    return out;
}

QList<QJsonObject> expectedResults(const QString& source, const QByteArray& body) {
    // Follows the same naming rule as routeOf: any unknown name is read as Semantic Scholar.
    if (source == QLatin1String("openalex")) {
        return expectedOpenAlex(body);
    }
    if (source == QLatin1String("arxiv")) {
        return expectedArxiv(body);
    }
    if (source == QLatin1String("crossref")) {
        return expectedCrossref(body);
    }
    return expectedSemanticScholar(body);
}

// --- Answers made up for the paging tests: one result per rank, its DOI naming both. ---

QString syntheticDoi(const QString& source, int rank) {
    // For example, ("crossref", 3) gives "10.5555/crossref.3". The title of the same made-up
    // result carries the same rank, so a page can be checked by titles alone.
    return QStringLiteral("10.5555/%1.%2").arg(source).arg(rank);
}

FakeScholarlySources::Answer openAlexRanks(const QUrlQuery& query, int total) {
    // OpenAlex pages count from 1. Page 3 with per-page 5 starts at rank (3 - 1) * 5 = 10 and
    // serves ranks 10 to 14, cut short at total.
    const int perPage = query.queryItemValue("per-page").toInt();
    const int first = (query.queryItemValue("page").toInt() - 1) * perPage;
    QJsonArray works;
    for (int rank = first; rank < qMin(total, first + perPage); ++rank) {
        works.append(QJsonObject{{"title", QStringLiteral("openalex %1").arg(rank)},
                                 {"doi", "https://doi.org/" + syntheticDoi("openalex", rank)}});
    }
    // The Answer fields are, in order: status, content type, body, delay in milliseconds, never
    // answer, and send without a length. Here it is a plain 200 with no delay.
    return {200,
            "application/json",
            QJsonDocument(QJsonObject{{"meta", QJsonObject{}}, {"results", works}}).toJson(),
            0,
            false,
            false};
}

FakeScholarlySources::Answer arxivRanks(const QUrlQuery& query, int total) {
    // arXiv counts from a zero-based start. With start 5, max_results 5 and total 9, only ranks 5
    // to 8 are sent.
    const int first = query.queryItemValue("start").toInt();
    const int count = query.queryItemValue("max_results").toInt();
    QByteArray feed = "<?xml version='1.0' encoding='UTF-8'?>\n<feed "
                      "xmlns:arxiv=\"http://arxiv.org/schemas/atom\" "
                      "xmlns=\"http://www.w3.org/2005/Atom\">\n";
    // Each entry gets an id, a title "arxiv N" and an arxiv:doi. There is no published date, so
    // expectedArxiv would read these entries with year 0; only titles are compared in the paging
    // test.
    for (int rank = first; rank < qMin(total, first + count); ++rank) {
        feed += "<entry><id>http://arxiv.org/abs/" + QByteArray::number(rank) +
                "</id><title>arxiv " + QByteArray::number(rank) + "</title><arxiv:doi>" +
                syntheticDoi("arxiv", rank).toUtf8() + "</arxiv:doi></entry>\n";
    }
    return {200, "application/atom+xml", feed + "</feed>\n", 0, false, false};
}

FakeScholarlySources::Answer crossrefRanks(const QUrlQuery& query, int total,
                                           const QHash<int, QString>& doiOverrides = {}) {
    // doiOverrides swaps the DOI at a given rank to make it collide with another source's result.
    // The URL is still built from Crossref's own made-up DOI.
    const int first = query.queryItemValue("offset").toInt();
    const int count = query.queryItemValue("rows").toInt();
    QJsonArray items;
    for (int rank = first; rank < qMin(total, first + count); ++rank) {
        items.append(QJsonObject{{"title", QJsonArray{QStringLiteral("crossref %1").arg(rank)}},
                                 {"DOI", doiOverrides.value(rank, syntheticDoi("crossref", rank))},
                                 {"URL", "https://doi.org/" + syntheticDoi("crossref", rank)}});
    }
    // total-results reports the full count, but only the ranks in [offset, offset + rows) are
    // sent.
    const QJsonObject message{{"items", items}, {"total-results", total}};
    return {200,
            "application/json",
            QJsonDocument(QJsonObject{{"status", "ok"}, {"message", message}}).toJson(),
            0,
            false,
            false};
}

FakeScholarlySources::Answer semanticScholarRanks(const QUrlQuery& query, int total) {
    // Semantic Scholar uses offset and limit, and the answer echoes the offset it served.
    const int first = query.queryItemValue("offset").toInt();
    const int count = query.queryItemValue("limit").toInt();
    QJsonArray papers;
    for (int rank = first; rank < qMin(total, first + count); ++rank) {
        papers.append(QJsonObject{
            {"title", QStringLiteral("semanticscholar %1").arg(rank)},
            {"externalIds", QJsonObject{{"DOI", syntheticDoi("semanticscholar", rank)}}}});
    }
    return {
        200,
        "application/json",
        QJsonDocument(QJsonObject{{"total", total}, {"offset", first}, {"data", papers}}).toJson(),
        0,
        false,
        false};
}

QStringList titlesOf(const HttpReply& reply) {
    // Titles in the order the server put the results on the page.
    QStringList titles;
    for (const QJsonValue& value : reply.object()[u"results"].toArray()) {
        titles << value[u"title"].toString();
    }
    return titles;
}

QJsonObject withoutSources(QJsonObject object) {
    // The sources list records which sources the merged result came from. It is removed so the
    // rest can be compared with the seven keys built by result().
    object.remove(QStringLiteral("sources"));
    return object;
}

// QVERIFY inside this helper returns from the helper only. A failed open is recorded as a test
// failure, but the caller carries on.
void writeSettings(const QString& dataDir, const QJsonObject& settings) {
    QFile file(dataDir + QStringLiteral("/settings.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(settings).toJson());
}

} // namespace

// Every test function shares one server process and one fake sources server, both set up in
// initTestCase. The server's search cache and its per-account rate limit are shared too. That is
// why tests make each query text unique through m_queries and rotate accounts through account().
class TestServerSearch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void recordedAnswersMapFieldByField_data();
    void recordedAnswersMapFieldByField();
    void oneRecordedResultPerSource_data();
    void oneRecordedResultPerSource();
    void duplicatesAcrossSourcesAreMerged();
    void eachSourceIsAskedItsOwnWay();
    void pagesInterleaveRanksWithoutRepeats();
    void failingSourcesAreReported_data();
    void failingSourcesAreReported();
    void refusedQueries_data();
    void refusedQueries();
    void repeatsComeFromTheCache();
    void searchRateIsLimited();
    void arxivIsAskedAtMostEveryThreeSeconds();

private:
    // The locale chosen at registration decides the language of refusal messages in
    // refusedQueries. Portuguese is the default.
    QString freshAccount(const QString& locale = QStringLiteral("pt"));
    // An account for tests that do not look at accounts, renewed before the rate limit bites.
    QString account();
    // Sends the query, sources and page to /search with the given token. The page counts from 1.
    HttpReply search(const QString& token, const QString& query, const QString& sources,
                     int page = 1);
    // Serves one recorded answer per source. Asked together at page 1, they give OpenAlex 2, arXiv
    // 1, Crossref 1 and Semantic Scholar 5 results.
    void serveGoodAnswers();

    // The fake sources are owned by the test object, so every function routes to the same
    // instance.
    FakeScholarlySources m_sources;
    std::unique_ptr<ServerProcess> m_server;
    std::unique_ptr<TestHttp> m_http;
    // Numbers the sign-up addresses so that each fresh account is new to the server.
    int m_accounts = 0;
    QString m_account;
    // Counts searches on m_account since it was made; account() replaces it when the count passes
    // 20.
    int m_accountSearches = 0;
    // Added to query text so that each data row misses the cache, which is keyed by query, sources
    // and page.
    int m_queries = 0;
};

void TestServerSearch::initTestCase() {
    // The OpenAlex base is written with a trailing slash, unlike the others. An arXiv interval of
    // 0 lifts arXiv's pace, so the many arXiv searches here never wait. The default pace of three
    // seconds is tested on its own server in arxivIsAskedAtMostEveryThreeSeconds.
    m_server = std::make_unique<ServerProcess>(QStringList{QStringLiteral("--dev")});
    writeSettings(m_server->dataDir(),
                  {{"openalex_base_url", m_sources.base("/openalex/")},
                   {"arxiv_base_url", m_sources.base("/arxiv")},
                   {"crossref_base_url", m_sources.base("/crossref")},
                   {"semanticscholar_base_url", m_sources.base("/s2/graph/v1")},
                   {"semanticscholar_api_key", "s2-test-key"},
                   {"contact_email", "ops@example.org"},
                   {"search_timeout_seconds", kTimeoutMs / 1000.0},
                   {"arxiv_interval_seconds", 0}});
    QVERIFY2(m_server->start(), qPrintable(m_server->log()));
    m_http = std::make_unique<TestHttp>(m_server->baseUrl());
}

QString TestServerSearch::freshAccount(const QString& locale) {
    const QString email = QStringLiteral("searcher%1@example.org").arg(++m_accounts);
    const QString password = QStringLiteral("correct horse battery");
    // The token is cleared so that registration and login go out without the previous account's
    // credentials.
    m_http->setToken({});
    // The registration reply is not checked. A failure shows up later as an empty token from the
    // login.
    m_http->post(QStringLiteral("/auth/register"), {{"email", email},
                                                    {"password", password},
                                                    {"name", "Searcher"},
                                                    {"locale", locale},
                                                    {"accepted_terms", true}});
    const HttpReply login =
        m_http->post(QStringLiteral("/auth/login"), {{"email", email}, {"password", password}});
    // Returns an empty string when the login answer has no access_token.
    return login.object().value(QStringLiteral("access_token")).toString();
}

QString TestServerSearch::account() {
    // The empty-name check short-circuits, so making the first account does not count a search.
    // Each later call counts one, so an account serves 21 searches (the first plus 20 more) before
    // it is replaced. That stays under the 30 searches that searchRateIsLimited allows.
    if (m_account.isEmpty() || ++m_accountSearches > 20) {
        m_account = freshAccount();
        m_accountSearches = 0;
    }
    return m_account;
}

HttpReply TestServerSearch::search(const QString& token, const QString& query,
                                   const QString& sources, int page) {
    // The token stays set on the shared client, so later direct calls on m_http use it too.
    m_http->setToken(token);
    QUrlQuery params;
    // QUrlQuery takes values as already percent-encoded and splits on '&'. A literal '%' or '&' in
    // the query is therefore escaped first. '%' is replaced before '&' so that the "%26" just
    // added is not escaped again.
    params.addQueryItem(QStringLiteral("q"),
                        QString(query).replace('%', "%25").replace('&', "%26"));
    params.addQueryItem(QStringLiteral("sources"), sources);
    params.addQueryItem(QStringLiteral("page"), QString::number(page));
    return m_http->get(QStringLiteral("/search?") + params.toString(QUrl::FullyEncoded));
}

void TestServerSearch::serveGoodAnswers() {
    // The OpenAlex answer holds two results, one of them the chemistry-tools article that Crossref
    // also returns.
    m_sources.serve(kOpenAlex,
                    {200, "application/json",
                     FakeScholarlySources::file(
                         "openalex/works_filter_title_search_chemistry_tools_2024-12.json"),
                     0, false, false});
    m_sources.serve(kArxiv, {200, "application/atom+xml",
                             FakeScholarlySources::file(
                                 "arxiv/query_au_del_maestro_AND_ti_checkerboard_2016-10.xml"),
                             0, false, false});
    m_sources.serve(kCrossref,
                    {200, "application/json",
                     FakeScholarlySources::file(
                         "crossref/works_query_title_chemistry_tools_rows1_2025-09.json"),
                     0, false, false});
    // Semantic Scholar gets a long recorded answer. With four sources it contributes five results
    // to a page.
    m_sources.serve(
        kSemanticScholar,
        {200, "application/json",
         FakeScholarlySources::file(
             "semanticscholar/paper_search_turing_year_1936-1937_all_fields_2023-12.json"),
         0, false, false});
}

void TestServerSearch::recordedAnswersMapFieldByField_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("count");
    // Each row is named after its file. The count is the number of results the server should
    // return when that source alone is asked for page 1.
    auto row = [](const char* source, const char* file, int count) {
        QTest::newRow(file) << QString::fromLatin1(source)
                            << QString::fromLatin1(source) + '/' + QLatin1String(file) << count;
    };
    row("openalex", "works_filter_title_search_chemistry_tools_2024-12.json", 2);
    row("openalex", "works_filter_title_search_copper_oxide_2025-09.json", 1);
    row("openalex", "works_list_with_relevance_score_2024.json", 5);
    row("openalex", "works_filter_cites_cursor_page1_2025-09.json", 3);
    // An empty page of results must map to an empty list, not to a failure.
    row("openalex", "works_filter_cites_cursor_page2_empty_2025-09.json", 0);
    row("arxiv", "query_all_testing_start0_max10_2026-04.xml", 10);
    row("arxiv", "query_all_testing_start10_max10_2026-04.xml", 10);
    row("arxiv", "query_au_del_maestro_2016-10.xml", 10);
    row("arxiv", "query_au_del_maestro_AND_ti_checkerboard_2016-10.xml", 1);
    // An arXiv feed with no entries must also give zero results and no failure.
    row("arxiv", "query_id_list_0000.0000_no_entries_2026-04.xml", 0);
    row("crossref", "works_query_ecology_2017-04.json", 20);
    row("crossref", "works_query_ecology_rows2_2026-06.json", 2);
    row("crossref", "works_query_global_state_filter_has_orcid_rows3_2022-11.json", 3);
    row("crossref", "works_query_title_chemistry_tools_rows1_2025-09.json", 1);
    row("crossref", "works_query_no_results_2022-11.json", 0);
    // One source alone gets the whole page of 20: the rest of a longer answer is left out.
    row("semanticscholar", "paper_search_turing_all_fields_2023-12.json", 20);
    // This file holds more than 20 papers; only the first 20 fit on a single-source page.
    row("semanticscholar", "paper_search_turing_year_1936-1937_all_fields_2023-12.json", 20);
    row("semanticscholar", "paper_search_turing_openaccesspdf_only_2024-12.json", 20);
    row("semanticscholar", "paper_search_match_chemistry_tools_2025-09.json", 1);
    // A recorded answer with no results must map to an empty list.
    row("semanticscholar", "paper_search_no_results_2024-12.json", 0);
}

// The expected results come from the readers above. These use Qt's JSON and XML classes
// independently of the server and are compared key by key.
void TestServerSearch::recordedAnswersMapFieldByField() {
    QFETCH(QString, source);
    QFETCH(QString, file);
    QFETCH(int, count);
    const QByteArray body = FakeScholarlySources::file(file);
    QVERIFY(!body.isEmpty());
    // The broken-source rows may have left a bad answer on this route, so the row's own file is
    // served before searching.
    m_sources.serve(routeOf(source), {200, contentTypeOf(source), body, 0, false, false});

    const HttpReply reply =
        search(account(), QStringLiteral("mapping %1").arg(++m_queries), source);
    QCOMPARE(reply.status, 200);
    // An empty "failed" list shows the source's answer was accepted.
    QCOMPARE(reply.object()[u"failed"].toArray(), QJsonArray());
    const QJsonArray results = reply.object()[u"results"].toArray();
    QCOMPARE(results.size(), count);
    const QList<QJsonObject> expected = expectedResults(source, body);
    // A longer recorded answer is allowed. Only the first count results, the ones that fit on the
    // page, are compared.
    QVERIFY(expected.size() >= count);
    for (int i = 0; i < count; ++i) {
        const QJsonObject actual = results[i].toObject();
        // With a single source, every result must credit that source and no other.
        QCOMPARE(actual[u"sources"].toArray(), QJsonArray{source});
        for (const QString& key : expected[i].keys()) {
            // QCOMPARE stops at the first mismatch. The warning names the result index and key,
            // with both values, so a failing row says which field differs.
            if (actual[key] != expected[i][key]) {
                qWarning() << "result" << i << key << actual[key] << "expected" << expected[i][key];
            }
            QCOMPARE(actual[key], expected[i][key]);
        }
    }
}

// These expectations are written by hand rather than derived by the readers above. A mistake
// shared by a reader and the server is still caught this way.
void TestServerSearch::oneRecordedResultPerSource_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("index");
    QTest::addColumn<QJsonObject>("expected");
    const QString nature = QStringLiteral("Augmenting large language models with chemistry tools");
    const QString natureDoi = QStringLiteral("10.1038/s42256-024-00832-8");
    const QString naturePdf =
        QStringLiteral("https://www.nature.com/articles/s42256-024-00832-8.pdf");
    // The OpenAlex row looks at index 1 because the chemistry-tools article is OpenAlex's second
    // result. Its DOI arrives with the resolver prefix and must come out without it.
    QTest::newRow("openalex: best open-access location, doi without prefix")
        << "openalex"
        << "openalex/works_filter_title_search_chemistry_tools_2024-12.json" << 1
        << result(nature,
                  {"Andres M. Bran", "Sam Cox", "Oliver Schilter", "Carlo Baldassari",
                   "Andrew Dickson White", "Philippe Schwaller"},
                  2024, "Nature Machine Intelligence", natureDoi,
                  "https://doi.org/10.1038/s42256-024-00832-8", naturePdf);
    // No open-access PDF is stated for this work, so pdf_url must be null. The empty braces become
    // an empty string, which result() turns into null.
    QTest::newRow("openalex: no open-access pdf stated")
        << "openalex"
        << "openalex/works_filter_title_search_copper_oxide_2025-09.json" << 0
        << result("Effect of native oxide layers on copper thin-film tensile properties: A "
                  "reactive molecular dynamics study",
                  {"Michael Skarlinski", "David J. Quesnel"}, 2015, "Journal of Applied Physics",
                  "10.1063/1.4938384", "https://doi.org/10.1063/1.4938384", {});
    // In this feed the namespaces are declared on each element. The journal reference becomes the
    // venue, and only the DOI's first token is kept.
    QTest::newRow("arxiv: 2016 feed, namespaces on each element")
        << "arxiv"
        << "arxiv/query_au_del_maestro_AND_ti_checkerboard_2016-10.xml" << 0
        << result("From stripe to checkerboard order on the square lattice in the presence of "
                  "quenched disorder",
                  {"Adrian Del Maestro", "Bernd Rosenow", "Subir Sachdev"}, 2006,
                  "Phys. Rev. B 74, 024520 (2006)", "10.1103/PhysRevB.74.024520",
                  "http://arxiv.org/abs/cond-mat/0603029v1",
                  "http://arxiv.org/pdf/cond-mat/0603029v1");
    // In this feed the namespaces are declared once, on the feed element. Both styles must read
    // the same way.
    QTest::newRow("arxiv: 2026 feed, namespaces on the feed")
        << "arxiv"
        << "arxiv/query_all_testing_start0_max10_2026-04.xml" << 0
        << result("Testing Deep Learning Models: A First Comparative Study of Multiple Testing "
                  "Techniques",
                  {"Mohit Kumar Ahuja", "Arnaud Gotlieb", "Helge Spieker"}, 2022,
                  "Artificial Intelligence in Software Testing @ 2022 IEEE International "
                  "Conference on Software Testing, Verification and Validation Workshops (ICSTW)",
                  "10.1109/ICSTW55395.2022.00035", "https://arxiv.org/abs/2202.12139v1",
                  "https://arxiv.org/pdf/2202.12139v1");
    // Here the URL must come from the resource's primary URL and the PDF from a link whose
    // content-version matches a Creative Commons licence.
    QTest::newRow("crossref: licensed pdf link, landing page of the resource")
        << "crossref"
        << "crossref/works_query_title_chemistry_tools_rows1_2025-09.json" << 0
        << result(nature,
                  {"Andres M. Bran", "Sam Cox", "Oliver Schilter", "Carlo Baldassari",
                   "Andrew D. White", "Philippe Schwaller"},
                  2024, "Nature Machine Intelligence", natureDoi,
                  "https://www.nature.com/articles/s42256-024-00832-8", naturePdf);
    // This item's issued date is [[null]] and it has no author or container title. The year and
    // venue must therefore be null and the author list empty. The URL falls back to the item's
    // top-level URL.
    QTest::newRow("crossref: [[null]] issued date, no author, no container")
        << "crossref"
        << "crossref/works_query_ecology_2017-04.json" << 1
        << result("ISRN Ecology", {}, QJsonValue::Null, {}, "10.1155/8641",
                  "http://dx.doi.org/10.1155/8641", {});
    // Semantic Scholar's venue and year differ from the other sources' for the same article. Each
    // source is mapped as it answers, with no correction.
    QTest::newRow("semanticscholar: open-access pdf with licence")
        << "semanticscholar"
        << "semanticscholar/paper_search_match_chemistry_tools_2025-09.json" << 0
        << result(nature,
                  {QString::fromUtf8("Andrés M Bran"), "Sam Cox", "Oliver Schilter",
                   "Carlo Baldassari", "Andrew D. White", "P. Schwaller"},
                  2023, "Nat. Mac. Intell.", natureDoi,
                  "https://www.semanticscholar.org/paper/354dcdebf3f8b5feeed5c62090e0bc1f0c28db06",
                  naturePdf);
    // A null openAccessPdf and no DOI in externalIds must both end as null. The long author list
    // must keep its order.
    QTest::newRow("semanticscholar: null pdf, no doi")
        << "semanticscholar"
        << "semanticscholar/paper_search_turing_all_fields_2023-12.json" << 0
        << result("Using DeepSpeed and Megatron to Train Megatron-Turing NLG 530B, A Large-Scale "
                  "Generative Language Model",
                  {"Shaden Smith",
                   "M. Patwary",
                   "Brandon Norick",
                   "P. LeGresley",
                   "Samyam Rajbhandari",
                   "J. Casper",
                   "Zhun Liu",
                   "Shrimai Prabhumoye",
                   "George Zerveas",
                   "V. Korthikanti",
                   "Elton Zhang",
                   "Rewon Child",
                   "Reza Yazdani Aminabadi",
                   "J. Bernauer",
                   "Xia Song",
                   "M. Shoeybi",
                   "Yuxiong He",
                   "Michael Houston",
                   "Saurabh Tiwary",
                   "Bryan Catanzaro"},
                  2022, "arXiv.org", {},
                  "https://www.semanticscholar.org/paper/7cbc2a7843411a1768ab762930707af0a3c33a19",
                  {});
}

void TestServerSearch::oneRecordedResultPerSource() {
    QFETCH(QString, source);
    QFETCH(QString, file);
    QFETCH(int, index);
    QFETCH(QJsonObject, expected);
    // The index chooses which result on the page is compared. The test serves the row's file
    // first, for the same reason as in recordedAnswersMapFieldByField.
    m_sources.serve(routeOf(source), {200, contentTypeOf(source), FakeScholarlySources::file(file),
                                      0, false, false});
    const HttpReply reply =
        search(account(), QStringLiteral("one result %1").arg(++m_queries), source);
    QCOMPARE(reply.status, 200);
    const QJsonObject actual = reply.object()[u"results"][index].toObject();
    // Sources are dropped first because the hand-written expectations hold only the seven result
    // keys.
    QCOMPARE(withoutSources(actual), expected);
}

void TestServerSearch::duplicatesAcrossSourcesAreMerged() {
    // The Nature article is OpenAlex's second result, Crossref's first and Semantic Scholar's
    // first; arXiv has another paper. Later copies of the DOI are dropped from the page.
    serveGoodAnswers();
    // The Semantic Scholar answer is replaced with the chemistry-tools match. The article then
    // appears in three sources.
    m_sources.serve(kSemanticScholar,
                    {200, "application/json",
                     FakeScholarlySources::file(
                         "semanticscholar/paper_search_match_chemistry_tools_2025-09.json"),
                     0, false, false});
    const HttpReply reply = search(account(), QStringLiteral("chemistry tools"),
                                   QStringLiteral("openalex,arxiv,crossref,semanticscholar"));
    QCOMPARE(reply.status, 200);
    // The page interleaves ranks in the order the sources were asked. Rank 0 gives OpenAlex's
    // first work, arXiv's paper, Crossref's article and Semantic Scholar's copy of it, which is
    // dropped. Rank 1 gives OpenAlex's copy of the article, also dropped, so only three results
    // remain.
    QCOMPARE(titlesOf(reply),
             (QStringList{"ChemCrow: Augmenting large-language models with chemistry tools",
                          "From stripe to checkerboard order on the square lattice in the "
                          "presence of quenched disorder",
                          "Augmenting large language models with chemistry tools"}));
    const QJsonArray results = reply.object()[u"results"].toArray();
    QCOMPARE(results[0][u"sources"].toArray(), QJsonArray{"openalex"});
    // The sources are listed in the order their copies were met: Crossref at rank 0, Semantic
    // Scholar at rank 0, then OpenAlex at rank 1.
    QCOMPARE(results[2][u"sources"].toArray(),
             (QJsonArray{"crossref", "semanticscholar", "openalex"}));
    // The kept copy is Crossref's.
    QCOMPARE(results[2][u"url"].toString(),
             QStringLiteral("https://www.nature.com/articles/s42256-024-00832-8"));
}

void TestServerSearch::eachSourceIsAskedItsOwnWay() {
    serveGoodAnswers();
    // Only requests made by this search are inspected; earlier tests' requests are cut off by this
    // index.
    const qsizetype before = m_sources.requests().size();
    // The extra spaces must be collapsed before any source is asked. Page 3 checks that each
    // source is given its own offset.
    const HttpReply reply = search(account(), QStringLiteral("  graph   neural-networks "),
                                   QStringLiteral("openalex,arxiv,crossref,semanticscholar"), 3);
    QCOMPARE(reply.status, 200);
    const QList<FakeScholarlySources::Request> asked = m_sources.requests().mid(before);
    // Exactly one request per selected source.
    QCOMPARE(asked.size(), 4);
    // A source that was never asked yields an empty Request, so its parameter checks fail instead
    // of touching a missing entry.
    auto find = [&asked](const QByteArray& path) {
        for (const auto& request : asked) {
            if (request.path == path) {
                return request;
            }
        }
        return FakeScholarlySources::Request{};
    };
    // Four sources: five ranks each, page 3 is ranks 10 to 14.
    const auto openAlex = find(kOpenAlex);
    // OpenAlex is paged by page number, not offset, so page 3 of five per page is its own page 3.
    QCOMPARE(openAlex.param("search"), QStringLiteral("graph neural-networks"));
    QCOMPARE(openAlex.param("per-page"), QStringLiteral("5"));
    QCOMPARE(openAlex.param("page"), QStringLiteral("3"));
    QCOMPARE(openAlex.param("mailto"), QStringLiteral("ops@example.org"));
    const auto arxiv = find(kArxiv);
    // arXiv gets each whitespace-separated word as an all: term, joined with AND. Hyphenated words
    // stay whole.
    QCOMPARE(arxiv.param("search_query"), QStringLiteral("all:graph AND all:neural-networks"));
    QCOMPARE(arxiv.param("start"), QStringLiteral("10"));
    QCOMPARE(arxiv.param("max_results"), QStringLiteral("5"));
    const auto crossref = find(kCrossref);
    QCOMPARE(crossref.param("query"), QStringLiteral("graph neural-networks"));
    QCOMPARE(crossref.param("rows"), QStringLiteral("5"));
    QCOMPARE(crossref.param("offset"), QStringLiteral("10"));
    QCOMPARE(crossref.param("mailto"), QStringLiteral("ops@example.org"));
    const auto s2 = find(kSemanticScholar);
    // Semantic Scholar alone gets the hyphen replaced by a space.
    QCOMPARE(s2.param("query"), QStringLiteral("graph neural networks"));
    QCOMPARE(s2.param("offset"), QStringLiteral("10"));
    QCOMPARE(s2.param("limit"), QStringLiteral("5"));
    QCOMPARE(s2.param("fields"),
             QStringLiteral("title,authors,year,venue,externalIds,openAccessPdf,url"));
    // The API key goes only to Semantic Scholar.
    QCOMPARE(s2.headers.value("x-api-key"), QByteArray("s2-test-key"));
    QVERIFY(!openAlex.headers.contains("x-api-key"));
    // Every source must be sent a user agent that names the server and carries the contact address
    // from the settings.
    for (const auto& request : asked) {
        const QByteArray agent = request.headers.value("user-agent");
        QVERIFY2(agent.startsWith("sorvel-server/") && agent.contains("ops@example.org"),
                 agent.constData());
    }
}

void TestServerSearch::pagesInterleaveRanksWithoutRepeats() {
    // Crossref's rank 1 is OpenAlex's rank 0 in capitals; arXiv runs out after 9 results.
    m_sources.serve(kOpenAlex, [](const QUrlQuery& q) { return openAlexRanks(q, 100); });
    m_sources.serve(kArxiv, [](const QUrlQuery& q) { return arxivRanks(q, 9); });
    m_sources.serve(kCrossref, [](const QUrlQuery& q) {
        // Crossref's rank 1 carries "10.5555/OPENALEX.0", which differs from OpenAlex's rank-0 DOI
        // only in case. The merge must therefore treat DOIs without regard to case.
        return crossrefRanks(q, 100, {{1, syntheticDoi("OPENALEX", 0)}});
    });
    m_sources.serve(kSemanticScholar,
                    [](const QUrlQuery& q) { return semanticScholarRanks(q, 100); });
    // A fresh account keeps these many searches from counting toward the shared account's
    // rotation.
    const QString token = freshAccount();
    const QString sources = QStringLiteral("crossref,openalex,arxiv");

    // Three sources: seven ranks each, interleaved in the order asked.
    const HttpReply first = search(token, QStringLiteral("paging"), sources, 1);
    QCOMPARE(first.status, 200);
    QStringList expected;
    // With three sources, each gives ceil(20 / 3) = 7 ranks. The loop leaves out OpenAlex's rank 0
    // and adds it back by hand below.
    for (int rank = 0; rank < 7; ++rank) {
        expected << QStringLiteral("crossref %1").arg(rank);
        if (rank != 0) {
            expected << QStringLiteral("openalex %1").arg(rank);
        }
        expected << QStringLiteral("arxiv %1").arg(rank);
    }
    // OpenAlex's rank 0 came after Crossref's rank 0 but before Crossref's rank 1.
    expected.insert(expected.indexOf("arxiv 0") + 0, QStringLiteral("openalex 0"));
    expected.removeOne(QStringLiteral("crossref 1"));
    QCOMPARE(titlesOf(first), expected);
    // The merged result keeps OpenAlex's copy, which was met first, and credits Crossref second.
    QCOMPARE(first.object()[u"results"][1][u"sources"].toArray(),
             (QJsonArray{"openalex", "crossref"}));

    const HttpReply second = search(token, QStringLiteral("paging"), sources, 2);
    expected.clear();
    // Page 2 starts at rank (2 - 1) * 7 = 7. arXiv adds only ranks 7 and 8, giving 7 + 7 + 2 = 16
    // results.
    for (int rank = 7; rank < 14; ++rank) {
        expected << QStringLiteral("crossref %1").arg(rank)
                 << QStringLiteral("openalex %1").arg(rank);
        if (rank < 9) {
            expected << QStringLiteral("arxiv %1").arg(rank);
        }
    }
    QCOMPARE(titlesOf(second), expected);

    // Four sources: five ranks each, twenty results.
    const HttpReply four = search(token, QStringLiteral("paging"),
                                  QStringLiteral("semanticscholar,openalex,arxiv,crossref"), 2);
    // With four sources, each gives five ranks, so page 2 covers ranks 5 to 9. arXiv has only
    // ranks 5 to 8, so 5 + 5 + 4 + 5 = 19 results.
    QCOMPARE(titlesOf(four).size(), 20 - 1);
    QCOMPARE(titlesOf(four).first(), QStringLiteral("semanticscholar 5"));
    QCOMPARE(titlesOf(four).last(), QStringLiteral("crossref 9"));
    // Two sources: ten each; page 1 of a single source: twenty.
    QCOMPARE(
        titlesOf(search(token, QStringLiteral("paging"), QStringLiteral("openalex,crossref"), 3))
            .first(),
        QStringLiteral("openalex 20"));
    // A single source fills the page with 20 results.
    QCOMPARE(titlesOf(search(token, QStringLiteral("paging"), QStringLiteral("openalex"))).size(),
             20);
}

void TestServerSearch::failingSourcesAreReported_data() {
    // The columns after the source name are the Answer fields, in the order they are served.
    QTest::addColumn<QString>("broken");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("hang");
    QTest::addColumn<bool>("withoutLength");
    // Six megabytes of spaces, larger than the 5 MB named in the rows that use it.
    const QByteArray sixMegabytes(6 * 1024 * 1024, ' ');
    // Never answering is cut off only by the server's two-second time limit.
    QTest::newRow("arxiv never answers") << "arxiv" << 200 << QByteArray() << 0 << true << false;
    // A delay of 4000 ms is twice the search time limit.
    QTest::newRow("openalex answers after the time limit")
        << "openalex" << 200
        << FakeScholarlySources::file(
               "openalex/works_filter_title_search_copper_oxide_2025-09.json")
        << 4000 << false << false;
    QTest::newRow("semanticscholar rate limit (recorded 429)")
        << "semanticscholar" << 429
        << FakeScholarlySources::file("semanticscholar/error_429_paper_search_2026-03.json") << 0
        << false << false;
    QTest::newRow("openalex refuses (recorded 400)")
        << "openalex" << 400
        << FakeScholarlySources::file("openalex/error_400_invalid_filter_field_2026-03.json") << 0
        << false << false;
    QTest::newRow("crossref refuses (recorded 400)")
        << "crossref" << 400
        << FakeScholarlySources::file("crossref/error_400_rows_sample_too_large_2022-11.json") << 0
        << false << false;
    QTest::newRow("arxiv error feed (recorded 400)")
        << "arxiv" << 400 << FakeScholarlySources::file("arxiv/error_400_id_list_abc_2026-04.xml")
        << 0 << false << false;
    // An error feed sent with status 200 must still be reported as a failure.
    QTest::newRow("arxiv error feed sent with 200")
        << "arxiv" << 200 << FakeScholarlySources::file("arxiv/error_400_id_list_abc_2026-04.xml")
        << 0 << false << false;
    QTest::newRow("crossref server error page")
        << "crossref" << 503 << QByteArray("<html><body>Service Unavailable</body></html>") << 0
        << false << false;
    QTest::newRow("openalex answers html with 200")
        << "openalex" << 200 << QByteArray("<!DOCTYPE html><html><p>maintenance</p></html>") << 0
        << false << false;
    // The recorded answer is cut at 5000 bytes, so its JSON is incomplete.
    QTest::newRow("semanticscholar answers cut short")
        << "semanticscholar" << 200
        << FakeScholarlySources::file("semanticscholar/paper_search_turing_all_fields_2023-12.json")
               .left(5000)
        << 0 << false << false;
    // Valid JSON with another source's shape must count as a failure, not as an empty result list.
    QTest::newRow("crossref answers another endpoint's shape")
        << "crossref" << 200
        << FakeScholarlySources::file(
               "openalex/works_filter_title_search_copper_oxide_2025-09.json")
        << 0 << false << false;
    QTest::newRow("arxiv answers JSON")
        << "arxiv" << 200
        << FakeScholarlySources::file("crossref/works_query_no_results_2022-11.json") << 0 << false
        << false;
    QTest::newRow("openalex answers more than 5 MB")
        << "openalex" << 200 << sixMegabytes << 0 << false << false;
    // With no length sent, the size can only be found while reading the body.
    QTest::newRow("crossref answers more than 5 MB without a length")
        << "crossref" << 200 << sixMegabytes << 0 << false << true;
}

void TestServerSearch::failingSourcesAreReported() {
    QFETCH(QString, broken);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, delayMs);
    QFETCH(bool, hang);
    QFETCH(bool, withoutLength);
    // The good answers are served first, so the three healthy sources answer normally; then the
    // broken route is overridden.
    serveGoodAnswers();
    m_sources.serve(routeOf(broken),
                    {status, contentTypeOf(broken), body, delayMs, hang, withoutLength});

    QElapsedTimer clock;
    clock.start();
    const HttpReply reply = search(account(), QStringLiteral("failing %1").arg(++m_queries),
                                   QStringLiteral("openalex,arxiv,crossref,semanticscholar"));
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(reply.status, 200);
    // Only the broken source is listed as failed, and the search itself still succeeds.
    QCOMPARE(reply.object()[u"failed"].toArray(), QJsonArray{broken});
    // The others' results are all there: OpenAlex 2, arXiv 1, Crossref 1 and Semantic Scholar
    // 5, the Nature article counted once when both OpenAlex and Crossref answered.
    const QHash<QString, int> remaining = {
        {"openalex", 7}, {"arxiv", 7}, {"crossref", 8}, {"semanticscholar", 3}};
    // Each count traces from 2 + 1 + 1 + 5 = 9, less one when both OpenAlex and Crossref answer.
    // Broken OpenAlex gives 1 + 1 + 5 = 7. Broken arXiv gives 2 + 1 + 5 - 1 = 7. Broken Crossref
    // gives 2 + 1 + 5 = 8. Broken Semantic Scholar gives 2 + 1 + 1 - 1 = 3.
    QCOMPARE(titlesOf(reply).size(), remaining.value(broken));
    // A hanging or slow source must not hold the reply back much past the two-second limit.
    QVERIFY2(elapsed < kTimeoutMs + 1000, qPrintable(QString::number(elapsed)));
}

void TestServerSearch::refusedQueries_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("sources");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("detail");
    // The query is 301 copies of a single accented letter, one past the limit of 300 named in the
    // messages.
    const QString tooLong = QString(301, QChar(0x00E9));
    // Messages for empty or too long queries are written in the account's language. The other
    // refusals give a fixed code.
    QTest::newRow("empty, portuguese account")
        << "pt"
        << ""
        << "openalex"
        << "1" << QString::fromUtf8("Digite um título, autor, DOI ou assunto para buscar.");
    QTest::newRow("only spaces, english account")
        << "en"
        << "   "
        << "openalex"
        << "1" << QStringLiteral("Type a title, author, DOI or subject to search.");
    QTest::newRow("301 characters, portuguese account")
        << "pt" << tooLong << "openalex"
        << "1" << QString::fromUtf8("A busca pode ter no máximo 300 caracteres.");
    QTest::newRow("301 characters, english account")
        << "en" << tooLong << "openalex"
        << "1" << QStringLiteral("A search can have at most 300 characters.");
    QTest::newRow("unknown source") << "pt"
                                    << "ok"
                                    << "openalex,scholar"
                                    << "1" << QStringLiteral("unknown_source");
    QTest::newRow("page zero") << "pt"
                               << "ok"
                               << "openalex"
                               << "0" << QStringLiteral("invalid_page");
    QTest::newRow("page not a number") << "pt"
                                       << "ok"
                                       << "openalex"
                                       << "two" << QStringLiteral("invalid_page");
    QTest::newRow("page too far") << "pt"
                                  << "ok"
                                  << "openalex"
                                  << "501" << QStringLiteral("invalid_page");
}

// The URL is built here instead of through search(), because search() takes an integer page and
// escapes the query. This way raw page text such as "two" reaches the server.
void TestServerSearch::refusedQueries() {
    QFETCH(QString, locale);
    QFETCH(QString, query);
    QFETCH(QString, sources);
    QFETCH(QString, page);
    QFETCH(QString, detail);
    const qsizetype before = m_sources.requests().size();
    // Each row gets a fresh account in the row's locale, which sets the language of the message.
    m_http->setToken(freshAccount(locale));
    QUrlQuery params;
    params.addQueryItem("q", query);
    params.addQueryItem("sources", sources);
    params.addQueryItem("page", page);
    const HttpReply reply =
        m_http->get(QStringLiteral("/search?") + params.toString(QUrl::FullyEncoded));
    QCOMPARE(reply.status, 422);
    QCOMPARE(reply.detail(), detail);
    // An unchanged request count shows the query was refused before any source was asked.
    QCOMPARE(m_sources.requests().size(), before);
}

void TestServerSearch::repeatsComeFromTheCache() {
    serveGoodAnswers();
    const QString token = freshAccount();
    const QString all = QStringLiteral("openalex,arxiv,crossref,semanticscholar");
    // The connections and requests the fake sources saw before this test serve as the baseline for
    // the counts below.
    const int connectionsBefore = m_sources.connections();
    const qsizetype before = m_sources.requests().size();
    const HttpReply first = search(token, QStringLiteral("cached"), all);
    // A first search over four sources asks each source once.
    QCOMPARE(m_sources.requests().size(), before + 4);
    // Same query with other spacing: nothing is asked again, the answer is the same.
    const HttpReply again = search(token, QStringLiteral(" cached "), all);
    // The query is normalised before the cache is looked up, so " cached " finds the entry stored
    // for "cached".
    QCOMPARE(m_sources.requests().size(), before + 4);
    QCOMPARE(again.body, first.body);
    // Another page or another set of sources asks again; already open connections are reused.
    search(token, QStringLiteral("cached"), all, 2);
    search(token, QStringLiteral("cached"), QStringLiteral("openalex,crossref"));
    // Page 2 asks all four sources again and the pair asks two, giving 4 + 4 + 2 = 10 new requests
    // in all.
    QCOMPARE(m_sources.requests().size(), before + 10);
    // At most four new connections are allowed over these ten requests, so open connections must
    // be reused.
    QVERIFY2(m_sources.connections() - connectionsBefore <= 4,
             qPrintable(QString::number(m_sources.connections() - connectionsBefore)));
}

void TestServerSearch::searchRateIsLimited() {
    serveGoodAnswers();
    const QString token = freshAccount();
    // The same query is repeated, so all but the first are cache hits. They still count toward the
    // limit, and 30 pass.
    for (int i = 0; i < 30; ++i) {
        QCOMPARE(search(token, QStringLiteral("rate"), QStringLiteral("openalex")).status, 200);
    }
    const HttpReply refused = search(token, QStringLiteral("rate"), QStringLiteral("openalex"));
    // The 31st search on the same account is refused.
    QCOMPARE(refused.status, 429);
    QVERIFY2(refused.detail().startsWith(QLatin1String("too_many_attempts:")),
             qPrintable(refused.detail()));
    // The detail has the form "too_many_attempts:N", with N in seconds. The Retry-After header
    // must carry the same N.
    const int wait = refused.detail().section(':', 1).toInt();
    QVERIFY(wait >= 1 && wait <= 2);
    QCOMPARE(refused.header("Retry-After").toInt(), wait);
    // Other accounts are not held back.
    QCOMPARE(search(freshAccount(), QStringLiteral("rate"), QStringLiteral("openalex")).status,
             200);
}

void TestServerSearch::arxivIsAskedAtMostEveryThreeSeconds() {
    // A server with arXiv's own pace; the keys left out of its settings get their defaults.
    FakeScholarlySources sources;
    // This test has its own fake sources and server, so the shared server's arXiv interval of 0
    // does not apply.
    sources.serve(kArxiv, {200, "application/atom+xml",
                           FakeScholarlySources::file(
                               "arxiv/query_au_del_maestro_AND_ti_checkerboard_2016-10.xml"),
                           0, false, false});
    ServerProcess server({QStringLiteral("--dev")});
    // Only the arXiv URL and the time limit are written. The other keys are left for the server to
    // fill in.
    writeSettings(server.dataDir(),
                  {{"arxiv_base_url", sources.base("/arxiv")}, {"search_timeout_seconds", 2}});
    QVERIFY2(server.start(), qPrintable(server.log()));
    // The file is read back after start to see what the server wrote into it.
    QFile file(server.dataDir() + QStringLiteral("/settings.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject settings = QJsonDocument::fromJson(file.readAll()).object();
    // The server fills in each missing key with its default, keeps the two values written, and
    // sets the arXiv interval to three seconds.
    QCOMPARE(settings[u"openalex_base_url"].toString(), QStringLiteral("https://api.openalex.org"));
    QCOMPARE(settings[u"crossref_base_url"].toString(), QStringLiteral("https://api.crossref.org"));
    QCOMPARE(settings[u"semanticscholar_base_url"].toString(),
             QStringLiteral("https://api.semanticscholar.org/graph/v1"));
    QCOMPARE(settings[u"arxiv_base_url"].toString(), sources.base("/arxiv"));
    QCOMPARE(settings[u"semanticscholar_api_key"].toString(), QString());
    QCOMPARE(settings[u"contact_email"].toString(), QString());
    QCOMPARE(settings[u"search_timeout_seconds"].toDouble(), 2.0);
    QCOMPARE(settings[u"arxiv_interval_seconds"].toDouble(), 3.0);

    TestHttp http(server.baseUrl());
    http.setToken(signUp(http, QStringLiteral("pace@example.org")));
    // The first arXiv search is asked at once and succeeds.
    QCOMPARE(http.get("/search?q=first&sources=arxiv").object()[u"failed"].toArray(), QJsonArray());
    // The next free moment is three seconds away, past the two-second limit: arXiv is not
    // asked and the answer does not wait.
    QElapsedTimer clock;
    clock.start();
    // The next allowed moment for arXiv is three seconds after the first request, later than the
    // two-second limit. arXiv is reported failed at once, without being asked.
    QCOMPARE(http.get("/search?q=second&sources=arxiv").object()[u"failed"].toArray(),
             QJsonArray{"arxiv"});
    QVERIFY(clock.elapsed() < 1000);
    QCOMPARE(sources.requests().size(), 1);
    // Waits out the rest of the three seconds plus 50 ms. For example, if 400 ms have passed since
    // the first request, it waits 3000 - 400 + 50 = 2650 ms.
    QTest::qWait(int(3000 - (sources.nowMs() - sources.requests().first().atMs)) + 50);
    QCOMPARE(http.get("/search?q=third&sources=arxiv").object()[u"failed"].toArray(), QJsonArray());
    QCOMPARE(sources.requests().size(), 2);
    // The two requests that did reach arXiv are at least three seconds apart by the fake sources'
    // clock.
    QVERIFY(sources.requests()[1].atMs - sources.requests()[0].atMs >= 3000);
    // Nothing went to the real services.
    QCOMPARE(sources.requests(kArxiv).size(), 2);
    // Open keep-alive connections are closed before the server and fake sources are destroyed at
    // the end of the test.
    http.dropConnections();
}

QTEST_GUILESS_MAIN(TestServerSearch)
#include "tst_server_search.moc"
