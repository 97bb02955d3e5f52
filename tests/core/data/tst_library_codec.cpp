/*
 * Checks the library codec (JsonTextWriter, encodeLibraryDocument and decodeLibraryDocument)
 * against Qt's JSON classes as the reference. Encoding is compared byte for byte with
 * QJsonDocument's compact output for single strings, numbers and whole generated libraries.
 * Decoding is compared through viaQt and viaCodec. Both reduce a text to either the re-encoded
 * library or "error at <path>", so agreement covers both the values read and the place a failure
 * is reported. Libraries come from generateLibrary with a LibraryShape and a seed, optionally with
 * awkward text. The last test feeds randomly damaged documents to both readers.
 */
#include "data/json_read_error.h"
#include "data/json_text_writer.h"
#include "data/library_codec.h"
#include "support/library_generator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

// The reference output: Qt's compact serialisation of the same array.
QByteArray qtCompact(const QJsonArray& array) {
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// JsonTextWriter's text for the same array, for comparison with qtCompact.
QByteArray ourCompact(const QJsonArray& array) {
    JsonTextWriter writer;
    writer.array(array);
    return writer.take();
}

// What the reference (QJsonDocument + LocalLibrary::fromJson) makes of a text: the library's
// encoding, or "error at <path>".
QByteArray viaQt(const QByteArray& text) {
    // A parse error and a non-object root both become "error at " with an empty path.
    // specificOutcomes shows the codec reports the same for "null" and for nesting that never
    // closes.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return "error at ";
    try {
        return encodeLibraryDocument(LocalLibrary::fromJson(doc.object()));
    } catch (const JsonReadError& e) {
        return "error at " + e.path().toUtf8();
    }
}

// Only JsonReadError is turned into text; any other exception escapes and fails the test.
QByteArray viaCodec(const QByteArray& text) {
    try {
        return encodeLibraryDocument(decodeLibraryDocument(text));
    } catch (const JsonReadError& e) {
        return "error at " + e.path().toUtf8();
    }
}

// Sets only these counts and awkward text, leaving the other counts at the LibraryShape defaults.
LocalLibrary awkwardLibrary(quint32 seed) {
    LibraryShape shape;
    shape.articles = 30;
    shape.highlights = 40;
    shape.excerpts = 20;
    shape.awkwardText = true;
    return generateLibrary(shape, seed);
}

} // namespace

class TestLibraryCodec : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every UTF-16 code unit alone, and in the surrogate cases next to others, is written as
    // QJsonDocument writes it.
    void escapesLikeQt() {
        QJsonArray all;
        // All 65536 code units, each as a one-character string, including lone surrogates and
        // control characters.
        for (int u = 0; u <= 0xffff; ++u)
            all.append(QString(QChar(char16_t(u))));
        QCOMPARE(ourCompact(all), qtCompact(all));

        // The surrogate cases place unpaired halves at the start, in the middle and at the end.
        // The 10000-character string checks that long text is written the same way.
        const QList<QString> cases = {
            QString(),
            QStringLiteral("plain ascii"),
            QStringLiteral("😀 pair"),
            QString(QChar(0xd83d)) + QStringLiteral("x"),    // high then not low
            QStringLiteral("x") + QString(QChar(0xde00)),    // low alone
            QString(QChar(0xde00)) + QString(QChar(0xd83d)), // reversed pair
            QString(QChar(0xd83d)),                          // high at the very end
            QString(QChar(0xd83d)) + QString(QChar(0xd83d)) + QString(QChar(0xde00)),
            QStringLiteral("\"\\/\b\f\n\r\t") + QString(QChar(0)) + QString(QChar(0x1f)),
            QString(10000, QChar(0x4e2d)),
        };
        for (const QString& text : cases) {
            const QJsonArray one{text};
            QCOMPARE(ourCompact(one), qtCompact(one));
        }
    }

    void numbersLikeQt() {
        QJsonArray values;
        // Covers negative zero, the smallest subnormal, the largest double and 2^53+1, which a
        // double cannot hold exactly. It also spans 1e15 to 1e21, a range where a formatter may
        // pick different notations.
        const double reals[] = {0.0,
                                -0.0,
                                1.0,
                                0.1,
                                1.0 / 3,
                                1e21,
                                1e-7,
                                123.456,
                                1e300,
                                -2.5e-300,
                                4.9e-324,
                                1e15,
                                1e16,
                                1e17,
                                0.25,
                                100.0,
                                9007199254740993.0,
                                1.7976931348623157e308};
        for (double d : reals)
            values.append(d);
        // The qint64 extremes and 2^53+1 are kept as integers, which a double could not hold
        // exactly.
        const qint64 ints[] = {0,
                               1,
                               -1,
                               42,
                               1700000000000,
                               std::numeric_limits<qint64>::max(),
                               std::numeric_limits<qint64>::min(),
                               9007199254740993};
        for (qint64 i : ints)
            values.append(i);
        // NaN and infinity are not valid JSON, so both writers must agree on what they emit for
        // them.
        values.append(QJsonValue(std::numeric_limits<double>::quiet_NaN()));
        values.append(QJsonValue(std::numeric_limits<double>::infinity()));
        values.append(QJsonValue(true));
        values.append(QJsonValue(false));
        values.append(QJsonValue(QJsonValue::Null));
        // The keys are given out of order. QJsonObject keeps its keys sorted, so the writer must
        // follow that order.
        values.append(QJsonObject{{"b", 1}, {"a", QJsonArray{}}, {"c", QJsonObject{}}});
        QCOMPARE(ourCompact(values), qtCompact(values));
        // Parsed numbers keep their integer or real form.
        const QJsonArray parsed =
            QJsonDocument::fromJson("[1,1.0,1e2,-0,12345678901234567890,0.5]").array();
        QCOMPARE(ourCompact(parsed), qtCompact(parsed));
    }

    void documentKeysInRecordOrder() {
        LibraryShape shape;
        shape.articles = 1;
        // One article and no other records keep the document short, with a predictable layout.
        shape.highlights = shape.excerpts = shape.works = shape.collections = shape.uploads = 0;
        const QByteArray text = encodeLibraryDocument(generateLibrary(shape, 1));
        QVERIFY(text.startsWith("{\"articles\":[{\"meta\":{\"id\":\""));
        // The top-level keys follow the record layout (articles first, annotations_rev last), not
        // QJsonObject's sorted order.
        QVERIFY(text.endsWith(R"("uploads":[],"works":[],"excerpts":[],"highlights":[],)"
                              R"("collections":[],"dirty_annotations":[],"annotations_rev":)" +
                              QByteArray::number(generateLibrary(shape, 1).annotationsRev) + "}"));
        const QByteArray order[] = {"\"meta\"",
                                    "\"progress\"",
                                    "\"progress_dirty\"",
                                    "\"downloaded_converted_at\"",
                                    "\"mark\"",
                                    "\"mark_dirty\"",
                                    "\"downloaded_cover_at\"",
                                    "\"downloaded_translated_at\""};
        // Marks where meta closes. Article-level keys are then searched from here, because
        // "progress" also appears inside meta and would otherwise match too early.
        const qsizetype metaEnd = text.indexOf(R"(},"progress")");
        QVERIFY(metaEnd > 0);
        qsizetype at = 0;
        for (const QByteArray& key : order) {
            const qsizetype found =
                key == "\"meta\"" ? text.indexOf(key) : text.indexOf(key, metaEnd);
            // Each key must appear at or after the previous one, which gives the article's key
            // order.
            QVERIFY2(found >= at, key.constData());
            at = found;
        }
        const QByteArray meta[] = {
            "id",         "filename",      "title",    "status",         "error",      "error_code",
            "created_at", "converted_at",  "progress", "publisher",      "journal",    "topics",
            "cover_at",   "reading_state", "csl",      "csl_incomplete", "translation"};
        at = 0;
        for (const QByteArray& key : meta) {
            // The quote-and-colon suffix matches whole keys only, so "error" does not match
            // "error_code". Every key must also start before meta's closing brace.
            const qsizetype found = text.indexOf("\"" + key + "\":", at);
            QVERIFY2(found >= at && found < metaEnd + 2, key.constData());
            at = found;
        }
    }

    // The fast encoder writes the same document as toJson() through QJsonDocument, and the
    // fast decoder reads back exactly what was written.
    void agreesWithTheQtPath_data() {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<bool>("awkward");
        // Six seeds, each with plain and with awkward text, give 12 rows.
        for (quint32 seed = 1; seed <= 6; ++seed) {
            QTest::addRow("plain text, seed %u", seed) << seed << false;
            QTest::addRow("awkward text, seed %u", seed) << seed << true;
        }
    }
    void agreesWithTheQtPath() {
        QFETCH(quint32, seed);
        QFETCH(bool, awkward);
        LibraryShape shape;
        shape.articles = 40;
        shape.highlights = 60;
        shape.excerpts = 30;
        shape.awkwardText = awkward;
        const LocalLibrary lib = generateLibrary(shape, seed);
        const QByteArray ours = encodeLibraryDocument(lib);

        QJsonParseError error;
        const QJsonDocument parsed = QJsonDocument::fromJson(ours, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        // Qt reading the fast encoder's text gets exactly the reference toJson() object, so the
        // values agree whatever the key order.
        QCOMPARE(parsed.object(), lib.toJson());

        // Byte for byte after a round trip, through both readers.
        QCOMPARE(encodeLibraryDocument(decodeLibraryDocument(ours)), ours);
        QCOMPARE(encodeLibraryDocument(LocalLibrary::fromJson(parsed.object())), ours);
        // The reference encoder, fed the decoded library, sees the same values.
        QCOMPARE(decodeLibraryDocument(ours).toJson(), lib.toJson());
    }

    void readsWithAndWithoutSpareBytes() {
        // padded has kJsonReadPadding bytes of spare capacity after the text, while tight is
        // squeezed to its exact size. The decoder must give the same library in both cases.
        const QByteArray text = encodeLibraryDocument(awkwardLibrary(3));
        QByteArray padded;
        padded.reserve(text.size() + kJsonReadPadding);
        padded.append(text);
        QByteArray tight(text.constData(), text.size());
        tight.squeeze();
        QCOMPARE(encodeLibraryDocument(decodeLibraryDocument(padded)), text);
        QCOMPARE(encodeLibraryDocument(decodeLibraryDocument(tight)), text);
    }

    // Broken and odd documents: both readers agree on the library or on where it is wrong.
    void oddDocumentsReadLikeQt_data() {
        QTest::addColumn<QByteArray>("text");
        // A minimal meta object that reads without error, used by the duplicate-key row.
        const QByteArray meta = R"({"id":"a","filename":"f.pdf","status":"ready","created_at":1})";
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("null") << QByteArray("null");
        QTest::newRow("list") << QByteArray("[]");
        QTest::newRow("string") << QByteArray(R"("x")");
        QTest::newRow("truncated") << QByteArray(R"({"articles":[{"meta":)");
        QTest::newRow("trailing garbage") << QByteArray("{} x");
        QTest::newRow("empty object") << QByteArray("{}");
        // specificOutcomes confirms that the later annotations_rev, 2, is the one kept.
        QTest::newRow("duplicate keys, last wins")
            << QByteArray(R"({"annotations_rev":1,"collections":[],"annotations_rev":2})");
        QTest::newRow("duplicate key inside a record")
            << QByteArray(R"({"articles":[{"meta":)" + meta +
                          R"(,"meta":{"id":"b","filename":"g",)"
                          R"("status":"queued","created_at":2}}]})");
        // An escaped lone high surrogate followed by "x". specificOutcomes shows the id keeps the
        // lone unit as it is.
        QTest::newRow("escaped unpaired surrogate")
            << QByteArray(R"({"works":[{"id":"\ud800x","updated_at":1}]})");
        QTest::newRow("escaped pair")
            << QByteArray(R"({"works":[{"id":"\ud83d\ude00","updated_at":1}]})");
        QTest::newRow("invalid UTF-8")
            << QByteArray("{\"works\":[{\"id\":\"\xff\",\"updated_at\":1}]}");
        // The revision rows cover values past 64 bits, exactly qint64's maximum, negative zero, a
        // fraction and an exponent. Per specificOutcomes, 25e1 reads as 250, while 2.5 and 2^63
        // fail at annotations_rev.
        QTest::newRow("huge integer")
            << QByteArray(R"({"collections":[],"annotations_rev":123456789012345678901234567890})");
        QTest::newRow("integer just past 64 bits")
            << QByteArray(R"({"collections":[],"annotations_rev":9223372036854775808})");
        QTest::newRow("largest integer")
            << QByteArray(R"({"collections":[],"annotations_rev":9223372036854775807})");
        QTest::newRow("negative zero") << QByteArray(R"({"collections":[],"annotations_rev":-0})");
        QTest::newRow("real revision") << QByteArray(R"({"collections":[],"annotations_rev":2.5})");
        QTest::newRow("exponent revision")
            << QByteArray(R"({"collections":[],"annotations_rev":25e1})");
        // 5000 nested arrays inside csl, ten times the moderate row: both readers must agree, and
        // neither may crash.
        QTest::newRow("deep nesting in csl")
            << QByteArray(R"({"articles":[{"meta":{"id":"a","filename":"f","status":"ready",)"
                          R"("created_at":1,"csl":{"x":)" +
                          QByteArray(5000, '[') + QByteArray(5000, ']') + "}}}]}");
        QTest::newRow("moderate nesting in csl")
            << QByteArray(R"({"articles":[{"meta":{"id":"a","filename":"f","status":"ready",)"
                          R"("created_at":1,"csl":{"x":)" +
                          QByteArray(500, '[') + QByteArray(500, ']') + "}}}]}");
        // 1e400 overflows a double and 18446744073709551615 exceeds qint64, while 1.0 and -0 test
        // whether the parsed form is kept.
        QTest::newRow("csl numbers") << QByteArray(
            R"({"articles":[{"meta":{"id":"a","filename":"f","status":"ready","created_at":1,)"
            R"("csl":{"n":[1,1.0,-0,1e400,18446744073709551615,0.1,-7]}}}]})");
        // Wraps the given JSON as the csl of a minimal article, so each row below varies only csl.
        const auto withCsl = [](const QByteArray& csl) {
            return QByteArray(R"({"articles":[{"meta":{"id":"a","filename":"f","status":"ready",)"
                              R"("created_at":1,"csl":)") +
                   csl + "}}]}";
        };
        QTest::newRow("csl keys out of order") << withCsl(R"({"b":1,"a":{"z":[],"y":{}},"A":2})");
        QTest::newRow("csl keys repeated") << withCsl(R"({"k":1,"j":0,"k":2,"k":{"x":3}})");
        // Non-ASCII keys whose UTF-8 forms have different lengths, so their sorted order must come
        // out as Qt's.
        QTest::newRow("csl keys beyond ASCII")
            << withCsl("{\"\xef\xbd\x81\":1,\"\xf0\x9f\x98\x80\":2,\"\xc3\xa9\":3,\"e\":4}");
        QTest::newRow("csl escapes")
            << withCsl("{\"t\\u0000\\n\":\"a\\\"b\\\\c\\/d\\u001f\\u007f\\u2028"
                       "\\ud83d\\ude00\"}");
        QTest::newRow("csl reals without fraction")
            << withCsl(R"({"n":[1.7e9,1700000000E000,9.2e18,9.3e18,-0.0,2020.0,1e-2,123e300]})");
        QTest::newRow("csl empty containers") << withCsl(R"({"a":{},"b":[],"c":[{}],"d":""})");
        // Excerpt sources carry their own csl, with unordered keys and a real inside an array.
        QTest::newRow("excerpt source out of order") << QByteArray(
            R"({"excerpts":[{"id":"e","work_id":"w","article_id":"a","updated_at":1,)"
            R"("anchor":{"start_block":0,"start_offset":0,"end_block":0,"end_offset":0},)"
            R"("source":{"title":"T","csl":{"z":1,"a":[1.5,2]}}}]})");
        // An excerpt that is not an object must fail at the same path in both readers.
        QTest::newRow("non-object element") << QByteArray(R"({"excerpts":[1]})");
        QTest::newRow("whitespace everywhere") << QByteArray(" {\n\t\"works\" : [ ] }\r\n");
    }
    void oddDocumentsReadLikeQt() {
        QFETCH(QByteArray, text);
        // Identical bytes mean either the same library or the same error path.
        QCOMPARE(viaCodec(text), viaQt(text));
    }

    void specificOutcomes() {
        // The lone high surrogate survives into the key as a single UTF-16 unit.
        QCOMPARE(
            decodeLibraryDocument(R"({"works":[{"id":"\ud800x","updated_at":1}]})").works.keys(),
            QStringList{QString(QChar(0xd800)) + "x"});
        QCOMPARE(
            decodeLibraryDocument(R"({"annotations_rev":1,"collections":[],"annotations_rev":2})")
                .annotationsRev,
            2);
        QCOMPARE(
            decodeLibraryDocument(R"({"collections":[],"annotations_rev":25e1})").annotationsRev,
            250);
        QCOMPARE(viaCodec(R"({"collections":[],"annotations_rev":2.5})"),
                 QByteArray("error at annotations_rev"));
        QCOMPARE(viaCodec(R"({"collections":[],"annotations_rev":9223372036854775808})"),
                 QByteArray("error at annotations_rev"));
        // One extra closing bracket after 5001 openings is a syntax error, reported with an empty
        // path just like Qt's parse errors.
        QCOMPARE(viaCodec("[" + QByteArray(5000, '[') + QByteArray(5001, ']')),
                 QByteArray("error at "));
        QCOMPARE(viaCodec("null"), QByteArray("error at "));
    }

    // Random damage to a valid document: whatever the Qt path makes of it, the fast path makes
    // the same (and neither crashes).
    void mutatedDocumentsReadLikeQt() {
        LibraryShape shape;
        shape.articles = 3;
        shape.highlights = 3;
        shape.excerpts = 2;
        shape.works = 1;
        shape.collections = 1;
        shape.uploads = 1;
        // A small document that still holds at least one record of every kind, so the damage can
        // land in each.
        const QByteArray base = encodeLibraryDocument(generateLibrary(shape, 11));
        // The fixed seed makes every round reproducible when one fails.
        QRandomGenerator rng(99);
        const QByteArray tokens[] = {"null", "1",  "-1",   "1.5",   "\"x\"",
                                     "[]",   "{}", "true", "1e999", "\"",
                                     ",",    "}",  "]",    ":",     "9223372036854775808"};
        int agreedErrors = 0;
        for (int round = 0; round < 1500; ++round) {
            QByteArray text = base;
            // Makes one to three edits per round: removing 1 to 8 bytes, inserting a JSON token,
            // or overwriting a byte with any value.
            for (int k = 1 + int(rng.bounded(3)); k > 0; --k) {
                // The position stays below the current size. QByteArray::remove clips a length
                // that runs past the end.
                const auto at = qsizetype(rng.bounded(quint32(text.size())));
                switch (rng.bounded(3)) {
                case 0:
                    text.remove(at, 1 + rng.bounded(8));
                    break;
                case 1:
                    text.insert(at, tokens[rng.bounded(quint32(std::size(tokens)))]);
                    break;
                default:
                    text[at] = char(rng.bounded(256));
                }
            }
            const QByteArray expected = viaQt(text);
            QCOMPARE(viaCodec(text), expected);
            agreedErrors += expected.startsWith("error at ");
        }
        // At least 100 of the 1500 rounds must end in an error, so the edits really broke
        // documents rather than mostly landing harmlessly.
        QVERIFY(agreedErrors > 100); // the damage did reach the readers
    }
};

QTEST_GUILESS_MAIN(TestLibraryCodec)
#include "tst_library_codec.moc"
