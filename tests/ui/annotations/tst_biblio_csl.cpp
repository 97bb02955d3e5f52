/*
 * Checks how the bibliography form's four text fields and replace flag convert to a CSL JSON
 * object, and back. toCsl passes each data row to biblioToCsl and compares the whole object. A row
 * therefore lists exactly the keys that should appear, and blank or unreadable input must add no
 * key at all. initialValues goes the other way with biblioFieldsFromCsl, including its fallback
 * title. It then converts the result back to check that an author line left empty does not return
 * as an author.
 */
#include "annotations/biblio_csl.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {
// Builds expected objects from JSON text. Malformed text would give an empty object, which would
// quietly match the rows that expect nothing, so each literal must stay well-formed.
QJsonObject parse(const char* json) {
    return QJsonDocument::fromJson(json).object();
}
} // namespace

class TestBiblioCsl : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row holds the raw form text. The expected object names only the keys biblioToCsl should
    // emit, since QCOMPARE on QJsonObject needs a key-for-key match.
    void toCsl_data() {
        QTest::addColumn<QString>("authors");
        QTest::addColumn<QString>("year");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("venue");
        QTest::addColumn<bool>("replace");
        QTest::addColumn<QJsonObject>("expected");
        QTest::newRow("everything empty sends an empty object") << ""
                                                                << ""
                                                                << ""
                                                                << "" << false << QJsonObject();
        // Authors are one per line, split on commas. The first trimmed piece is the family name
        // and the second is the given name. A third piece such as "Jr" is dropped, and an empty
        // line adds no entry.
        QTest::newRow("authors: given names, lone families, blank lines, extra pieces dropped")
            << "Silva, Ana\nSouza\n\n  Lima , Rui , Jr"
            << ""
            << ""
            << "" << false
            << parse("{\"author\":[{\"family\":\"Silva\",\"given\":\"Ana\"},{\"family\":\"Souza\"},"
                     "{\"family\":\"Lima\",\"given\":\"Rui\"}]}");
        QTest::newRow("semicolons are not separators")
            << "Silva; Souza"
            << ""
            << ""
            << "" << false << parse("{\"author\":[{\"family\":\"Silva; Souza\"}]}");
        // The year is trimmed and read as an integer, then stored as the single date part of
        // issued.
        QTest::newRow("year with a trailing blank")
            << ""
            << "2021 "
            << ""
            << "" << false << parse("{\"issued\":{\"date-parts\":[[2021]]}}");
        QTest::newRow("year in letters is left out") << ""
                                                     << "abc"
                                                     << ""
                                                     << "" << false << QJsonObject();
        QTest::newRow("signed year")
            << ""
            << "-44"
            << ""
            << "" << false << parse("{\"issued\":{\"date-parts\":[[-44]]}}");
        // 0x7E5 comes out as 2021, so the year parse accepts a hexadecimal prefix.
        QTest::newRow("hexadecimal year")
            << ""
            << "0x7E5"
            << ""
            << "" << false << parse("{\"issued\":{\"date-parts\":[[2021]]}}");
        // Only whole numbers count. "2021.5" fails to parse, so no issued key is written.
        QTest::newRow("a decimal point is not a year") << ""
                                                       << "2021.5"
                                                       << ""
                                                       << "" << false << QJsonObject();
        // _replace appears only when the flag is true. Every false row above expects no such key.
        QTest::newRow("title and venue trimmed, replace set")
            << ""
            << ""
            << "  A title "
            << " Nature " << true
            << parse("{\"title\":\"A title\",\"container-title\":\"Nature\",\"_replace\":true}");
        QTest::newRow("blank title and venue are left out") << "   "
                                                            << "   "
                                                            << "   "
                                                            << "  " << false << QJsonObject();
    }

    void toCsl() {
        QFETCH(QString, authors);
        QFETCH(QString, year);
        QFETCH(QString, title);
        QFETCH(QString, venue);
        QFETCH(bool, replace);
        QFETCH(QJsonObject, expected);
        // The brace list fills BiblioFields in the order authors, year, title, venue, replace.
        QCOMPARE(biblioToCsl({authors, year, title, venue, replace}), expected);
    }

    void initialValues() {
        const QJsonObject csl =
            parse("{\"author\":[{\"family\":\"Silva\",\"given\":\"Ana\"},{\"literal\":\"WHO\"},{"
                  "\"family\":\"Souza\"}],"
                  "\"issued\":{\"date-parts\":[[2019,5]]},\"container-title\":\"Revista\"}");
        // Authors return one per line as "family, given", and the literal-only author becomes an
        // empty line between them. Only the first date part, 2019, becomes the year. With no title
        // key, the second argument fills the title.
        const BiblioFields fields = biblioFieldsFromCsl(csl, QStringLiteral("file name"));
        QCOMPARE(fields.authors, QStringLiteral("Silva, Ana\n\nSouza"));
        QCOMPARE(fields.year, QStringLiteral("2019"));
        QCOMPARE(fields.title, QStringLiteral("file name"));
        QCOMPARE(fields.venue, QStringLiteral("Revista"));
        QVERIFY(!fields.replace);
        // The literal-only author's empty line is skipped when written back.
        QCOMPARE(biblioToCsl(fields).value(QStringLiteral("author")).toArray().size(), 2);

        // An empty object leaves every field blank except the title, which takes the fallback, and
        // leaves replace false.
        const BiblioFields empty = biblioFieldsFromCsl({}, QStringLiteral("Display"));
        QCOMPARE(empty,
                 (BiblioFields{QString(), QString(), QStringLiteral("Display"), QString(), false}));
    }
};

QTEST_GUILESS_MAIN(TestBiblioCsl)
#include "tst_biblio_csl.moc"
