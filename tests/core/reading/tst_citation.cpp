/*
 * Checks shortCitation, which builds a short in-text citation from optional CSL JSON for the ABNT,
 * APA and IEEE styles, and isIncomplete, which flags CSL that lacks authors or an issued date.
 * Each row gives the CSL as JSON text, where an empty array means no CSL at all, and cslOf turns
 * it into the optional object both functions take. The rows show the rules: a name is the family
 * name, or failing that the literal. The title stands in when no name is usable, with long titles
 * cut. The year must be a number inside issued.date-parts, and "s.d." replaces it when none is
 * found.
 */
#include "reading/citation.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// An empty byte array means no CSL (nullopt), which differs from "{}", an empty object.
// isIncomplete_data has a row for each.
std::optional<QJsonObject> cslOf(const QByteArray& json) {
    if (json.isEmpty())
        return std::nullopt;
    return QJsonDocument::fromJson(json).object();
}

} // namespace

class TestCitation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void shortCitation_data() {
        QTest::addColumn<QByteArray>("csl");
        QTest::addColumn<QString>("fallback"); // "-": none
        QTest::addColumn<QString>("abnt");
        QTest::addColumn<QString>("apa");
        // Every author row shares this issued date, so each expectation ends in 2021 and only the
        // author part changes.
        const QByteArray issued = R"("issued": {"date-parts": [[2021, 5, 3]]})";
        auto authors = [&issued](const QByteArray& names) {
            return "{\"author\": [" + names + "], " + issued + "}";
        };
        QTest::newRow("one author") << authors(R"({"family": "Silva", "given": "Ana"})") << u"-"_s
                                    << u"Silva, 2021"_s << u"Silva, 2021"_s;
        // The styles differ from two names on. ABNT joins up to three family names with "; ",
        // while APA joins two with " & " and writes three as "Silva et al.". With four names, both
        // write "et al.".
        QTest::newRow("two authors")
            << authors(R"({"family": "Silva"}, {"family": "Souza"})") << u"-"_s
            << u"Silva; Souza, 2021"_s << u"Silva & Souza, 2021"_s;
        QTest::newRow("three authors")
            << authors(R"({"family": "Silva"}, {"family": "Souza"}, {"family": "Lima"})") << u"-"_s
            << u"Silva; Souza; Lima, 2021"_s << u"Silva et al., 2021"_s;
        QTest::newRow("four authors")
            << authors(R"({"family": "Silva"}, {"family": "Souza"}, {"family": "Lima"},
                         {"family": "Costa"})")
            << u"-"_s << u"Silva et al., 2021"_s << u"Silva et al., 2021"_s;
        // A literal name is used whole when no family name is given.
        QTest::newRow("a literal name")
            << authors(R"({"literal": "World Health Organization"})") << u"-"_s
            << u"World Health Organization, 2021"_s << u"World Health Organization, 2021"_s;
        QTest::newRow("family wins over literal")
            << authors(R"({"family": "Silva", "literal": "Ana Silva"})") << u"-"_s
            << u"Silva, 2021"_s << u"Silva, 2021"_s;
        QTest::newRow("empty names are dropped")
            << authors(R"({"family": ""}, {"family": "Souza"}, {"given": "Ana"}, "Lima")") << u"-"_s
            << u"Souza, 2021"_s << u"Souza, 2021"_s;
        QTest::newRow("all names empty: the title stands in")
            << QByteArray(R"({"author": [{"family": ""}], "title": "Short", )" + issued + "}")
            << u"-"_s << u"Short, 2021"_s << u"Short, 2021"_s;
        QTest::newRow("a long title is cut at 38 code units")
            << QByteArray(
                   R"({"title": "Deep learning for predictive maintenance of rotating machinery"})")
            << u"-"_s << u"Deep learning for predictive maintenan…, s.d."_s
            << u"Deep learning for predictive maintenan…, s.d."_s;
        QTest::newRow("the space at the cut is removed")
            << QByteArray(
                   R"({"title": "Reading the signal: a study of sensor networks in rural areas"})")
            << u"-"_s << u"Reading the signal: a study of sensor…, s.d."_s
            << u"Reading the signal: a study of sensor…, s.d."_s;
        QTest::newRow("a title of exactly 40 code units is kept")
            << QByteArray(R"({"title": "abcdefghijabcdefghijabcdefghijabcdefghij"})") << u"-"_s
            << u"abcdefghijabcdefghijabcdefghijabcdefghij, s.d."_s
            << u"abcdefghijabcdefghijabcdefghijabcdefghij, s.d."_s;
        QTest::newRow("the fallback title when the CSL has none")
            << QByteArray(R"({"author": []})") << u"Fallback paper"_s << u"Fallback paper, s.d."_s
            << u"Fallback paper, s.d."_s;
        QTest::newRow("no CSL, no fallback")
            << QByteArray() << u"-"_s << u"Sem título, s.d."_s << u"Sem título, s.d."_s;
        QTest::newRow("no CSL, a fallback")
            << QByteArray() << u"Notes"_s << u"Notes, s.d."_s << u"Notes, s.d."_s;
        QTest::newRow("empty date parts: no year")
            << QByteArray(R"({"author": [{"family": "Silva"}], "issued": {"date-parts": []}})")
            << u"-"_s << u"Silva, s.d."_s << u"Silva, s.d."_s;
        QTest::newRow("an empty first date part: no year")
            << QByteArray(R"({"author": [{"family": "Silva"}], "issued": {"date-parts": [[]]}})")
            << u"-"_s << u"Silva, s.d."_s << u"Silva, s.d."_s;
        QTest::newRow("issued without date parts: no year")
            << QByteArray(R"({"author": [{"family": "Silva"}], "issued": {"literal": "2020"}})")
            << u"-"_s << u"Silva, s.d."_s << u"Silva, s.d."_s;
        QTest::newRow("a year as text is not a year")
            << QByteArray(
                   R"({"author": [{"family": "Silva"}], "issued": {"date-parts": [["2020"]]}})")
            << u"-"_s << u"Silva, s.d."_s << u"Silva, s.d."_s;
        QTest::newRow("authors not a list")
            << QByteArray(R"({"author": {"family": "Silva"}, "title": "T"})") << u"-"_s
            << u"T, s.d."_s << u"T, s.d."_s;
    }

    void shortCitation() {
        QFETCH(QByteArray, csl);
        QFETCH(QString, fallback);
        QFETCH(QString, abnt);
        QFETCH(QString, apa);
        // In the fallback column "-" stands for no fallback title, because a QString column cannot
        // hold nullopt.
        const std::optional<QString> title =
            fallback == "-"_L1 ? std::nullopt : std::optional<QString>(fallback);
        QCOMPARE(::shortCitation(cslOf(csl), CitationStyle::abnt, title), abnt);
        QCOMPARE(::shortCitation(cslOf(csl), CitationStyle::apa, title), apa);
        // IEEE's short citation is APA's.
        QCOMPARE(::shortCitation(cslOf(csl), CitationStyle::ieee, title), apa);
    }

    // Incomplete here means no CSL, no non-empty author list, or no non-null issued value. The
    // last two rows show that the names and the contents of issued are not inspected.
    void isIncomplete_data() {
        QTest::addColumn<QByteArray>("csl");
        QTest::addColumn<bool>("incomplete");
        QTest::newRow("no CSL") << QByteArray() << true;
        QTest::newRow("empty object") << QByteArray("{}") << true;
        QTest::newRow("authors and a year")
            << QByteArray(
                   R"({"author": [{"family": "Silva"}], "issued": {"date-parts": [[2021]]}})")
            << false;
        QTest::newRow("no authors")
            << QByteArray(R"({"issued": {"date-parts": [[2021]]}})") << true;
        QTest::newRow("an empty author list")
            << QByteArray(R"({"author": [], "issued": {"date-parts": [[2021]]}})") << true;
        QTest::newRow("no issued") << QByteArray(R"({"author": [{"family": "Silva"}]})") << true;
        QTest::newRow("issued null")
            << QByteArray(R"({"author": [{"family": "Silva"}], "issued": null})") << true;
        QTest::newRow("issued without a year counts")
            << QByteArray(R"({"author": [{"family": "Silva"}], "issued": {"date-parts": []}})")
            << false;
        QTest::newRow("authors with empty names count")
            << QByteArray(R"({"author": [{"family": ""}], "issued": {}})") << false;
    }

    void isIncomplete() {
        QFETCH(QByteArray, csl);
        QFETCH(bool, incomplete);
        // The :: prefix calls the free function, not this test slot of the same name.
        QCOMPARE(::isIncomplete(cslOf(csl)), incomplete);
    }
};

QTEST_GUILESS_MAIN(TestCitation)
#include "tst_citation.moc"
