/*
 * Tests the JSON readers and writers of the annotation records Anchor, Highlight, Excerpt, Work
 * and Collection, along with the wire names of citation styles and collection colors and the
 * "kind:id" record keys. Round-trip tests write each record and read it back. Table-driven tests
 * read fixture JSON, write it again and compare the result with an expected object, so the
 * defaults for absent or null fields are checked through the writer's output. A second table
 * checks that malformed input throws JsonReadError with a path naming the bad field, down to
 * nested and indexed paths.
 */
#include "data/annotations.h"
#include "data/json_read_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {

// A typo in fixture JSON aborts the whole run instead of silently yielding an empty object; a
// valid document that is not an object still yields an empty one.
QJsonObject parse(const char* json) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json), &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad fixture %s: %s", json, qPrintable(error.errorString()));
    return doc.object();
}

// A key-value fragment without braces, valid anchor values 1 to 4, meant to be spliced in by
// withAnchor.
const char* const kAnchor =
    R"("anchor":{"start_block":1,"start_offset":2,"end_block":3,"end_offset":4})";

// Callers end `before` with a comma and start `after` with one. For example, before `"id":"h",`
// and after `,"updated_at":2` give `{"id":"h","anchor":{...},"updated_at":2}`; an empty `after`
// leaves the anchor last.
QByteArray withAnchor(const char* before, const char* after) {
    return QByteArray("{") + before + kAnchor + after + "}";
}

// Reads `json` with the record's reader and answers the error path, or "ok".
template <class R> QString readError(const QByteArray& json) {
    // Answers "ok" when reading succeeds, so a row expecting a path fails with a readable
    // mismatch; exceptions other than JsonReadError propagate and fail the test.
    try {
        (void)R::fromJson(parse(json.constData()));
        return QStringLiteral("ok");
    } catch (const JsonReadError& e) {
        return e.path();
    }
}

} // namespace

class TestAnnotations : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Equality after writing and reading back covers non-ASCII text, a nested source object and a
    // duplicated article id, which must survive in order.
    void roundTripsEveryRecord() {
        const Anchor anchor{3, 7, 5, 11};
        QCOMPARE(Anchor::fromJson(anchor.toJson()), anchor);

        Highlight h{"h:1", "art-1", anchor, "Texto é ✓", 10, 20, true};
        QCOMPARE(Highlight::fromJson(h.toJson()), h);

        Excerpt e{"e1",
                  "w1",
                  "art-1",
                  anchor,
                  "quoted",
                  QStringLiteral("my comment"),
                  QJsonObject{{"title", "T"}, {"csl", QJsonObject{{"DOI", "10.1/x"}}}},
                  1,
                  2,
                  false};
        QCOMPARE(Excerpt::fromJson(e.toJson()), e);
        // A second pass covers an absent comment and an empty source.
        e.comment.reset();
        e.source = {};
        QCOMPARE(Excerpt::fromJson(e.toJson()), e);

        const Work w{"w1", "Thesis", CitationStyle::ieee, 99, false};
        QCOMPARE(Work::fromJson(w.toJson()), w);

        Collection c{"c1",
                     "To read",
                     CollectionColor::purple,
                     QStringLiteral("desc"),
                     QStringList{"a", "b", "a"},
                     5,
                     6,
                     false};
        QCOMPARE(Collection::fromJson(c.toJson()), c);
        // Also covers an absent description and an empty member list.
        c.description.reset();
        c.articleIds.clear();
        QCOMPARE(Collection::fromJson(c.toJson()), c);
    }

    // What is written: every key, nulls for absent optional values, enums by name.
    void writesEveryKey() {
        // Absent optional values are written as JSON null, and an empty source as {}; neither is
        // left out.
        const Excerpt e{"e1", "w1", "a1", Anchor{0, 1, 2, 3}, "t", std::nullopt, {}, 4, 5, false};
        QCOMPARE(e.toJson(), parse(R"({"id":"e1","work_id":"w1","article_id":"a1",
                   "anchor":{"start_block":0,"start_offset":1,"end_block":2,"end_offset":3},
                   "text":"t","comment":null,"source":{},"created_at":4,"updated_at":5,
                   "deleted":false})"));
        const Collection c{"c1", "", CollectionColor::green, std::nullopt, {}, 0, 7, true};
        QCOMPARE(c.toJson(), parse(R"({"id":"c1","name":"","color":"green","description":null,
                   "article_ids":[],"created_at":0,"updated_at":7,"deleted":true})"));
        const Work w{"w", "n", CitationStyle::apa, 1, false};
        QCOMPARE(w.toJson(),
                 parse(R"({"id":"w","name":"n","style":"apa","updated_at":1,"deleted":false})"));
        const Highlight h{"h", "a", Anchor{}, "", 0, 1, false};
        // Seven keys: id, article_id, anchor, text, created_at, updated_at and deleted, the same
        // set the defaults table expects for highlights.
        QCOMPARE(h.toJson().keys().size(), 7);
        QCOMPARE(h.toJson().value("deleted"), QJsonValue(false));
    }

    // Comparing written output checks what reading filled in: text "", created_at 0, deleted
    // false, name "", style abnt, color teal, description null and article_ids [], whether a key
    // is missing or null.
    void defaultsForAbsentAndNull_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QJsonObject>("expected"); // the record as written back

        QTest::newRow("highlight without text, created_at, deleted")
            << "highlight" << withAnchor(R"("id":"h","article_id":"a",)", R"(,"updated_at":2)")
            << parse(R"({"id":"h","article_id":"a",
                 "anchor":{"start_block":1,"start_offset":2,"end_block":3,"end_offset":4},
                 "text":"","created_at":0,"updated_at":2,"deleted":false})");
        QTest::newRow("highlight with nulls")
            << "highlight"
            << withAnchor(R"("id":"h","article_id":"a","text":null,"created_at":null,)",
                          R"(,"updated_at":2,"deleted":null)")
            << parse(R"({"id":"h","article_id":"a",
                 "anchor":{"start_block":1,"start_offset":2,"end_block":3,"end_offset":4},
                 "text":"","created_at":0,"updated_at":2,"deleted":false})");
        QTest::newRow("excerpt without source writes an empty source")
            << "excerpt"
            << withAnchor(R"("id":"e","work_id":"w","article_id":"a",)", R"(,"updated_at":3)")
            << parse(R"({"id":"e","work_id":"w","article_id":"a",
                 "anchor":{"start_block":1,"start_offset":2,"end_block":3,"end_offset":4},
                 "text":"","comment":null,"source":{},"created_at":0,"updated_at":3,
                 "deleted":false})");
        QTest::newRow("excerpt with null source and comment")
            << "excerpt"
            << withAnchor(R"("id":"e","work_id":"w","article_id":"a","source":null,)",
                          R"(,"comment":null,"updated_at":3)")
            << parse(R"({"id":"e","work_id":"w","article_id":"a",
                 "anchor":{"start_block":1,"start_offset":2,"end_block":3,"end_offset":4},
                 "text":"","comment":null,"source":{},"created_at":0,"updated_at":3,
                 "deleted":false})");
        // An unknown style string falls back to abnt rather than being an error.
        QTest::newRow("work with unknown style reads abnt")
            << "work" << QByteArray(R"({"id":"w","style":"chicago","updated_at":1})")
            << parse(R"({"id":"w","name":"","style":"abnt","updated_at":1,"deleted":false})");
        QTest::newRow("work with null name and style")
            << "work" << QByteArray(R"({"id":"w","name":null,"style":null,"updated_at":1})")
            << parse(R"({"id":"w","name":"","style":"abnt","updated_at":1,"deleted":false})");
        // Matching is case-sensitive, so "APA" is unknown and reads as abnt.
        QTest::newRow("work style matches case exactly")
            << "work" << QByteArray(R"({"id":"w","style":"APA","updated_at":1})")
            << parse(R"({"id":"w","name":"","style":"abnt","updated_at":1,"deleted":false})");
        QTest::newRow("collection with null color reads teal")
            << "collection"
            << QByteArray(R"({"id":"c","color":null,"article_ids":null,"updated_at":1})")
            << parse(R"({"id":"c","name":"","color":"teal","description":null,
                 "article_ids":[],"created_at":0,"updated_at":1,"deleted":false})");
        // An unknown color reads as teal, and duplicate members are kept as given.
        QTest::newRow("collection with unknown color and duplicate members")
            << "collection"
            << QByteArray(R"({"id":"c","color":"red","article_ids":["x","x"],"updated_at":1})")
            << parse(R"({"id":"c","name":"","color":"teal","description":null,
                 "article_ids":["x","x"],"created_at":0,"updated_at":1,"deleted":false})");
        // Unknown keys, including a "kind" key, are dropped and never written back.
        QTest::newRow("extra keys are ignored")
            << "work" << QByteArray(R"({"kind":"work","id":"w","updated_at":1,"x":[1,{}]})")
            << parse(R"({"id":"w","name":"","style":"abnt","updated_at":1,"deleted":false})");
        // 1.0e3 is accepted because it is integral and is written back as 1000; compare the
        // fractional offset rejected in the next table.
        QTest::newRow("integral real number as timestamp")
            << "work" << QByteArray(R"({"id":"w","updated_at":1.0e3})")
            << parse(R"({"id":"w","name":"","style":"abnt","updated_at":1000,"deleted":false})");
    }
    // Any kind other than the first three is treated as a collection.
    void defaultsForAbsentAndNull() {
        QFETCH(QString, kind);
        QFETCH(QByteArray, json);
        QFETCH(QJsonObject, expected);
        const QJsonObject input = parse(json.constData());
        QJsonObject written;
        if (kind == "highlight")
            written = Highlight::fromJson(input).toJson();
        else if (kind == "excerpt")
            written = Excerpt::fromJson(input).toJson();
        else if (kind == "work")
            written = Work::fromJson(input).toJson();
        else
            written = Collection::fromJson(input).toJson();
        QCOMPARE(written, expected);
    }

    // The path column is the JsonReadError path expected for each malformed input.
    void rejectsWrongShapes_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("path");

        // A missing required key is reported by its own name.
        QTest::newRow("anchor missing a key")
            << "anchor" << QByteArray(R"({"start_block":1,"start_offset":2,"end_block":3})")
            << "end_offset";
        QTest::newRow("anchor offset as string")
            << "anchor"
            << QByteArray(R"({"start_block":1,"start_offset":"2","end_block":3,"end_offset":4})")
            << "start_offset";
        // A value with a fraction is rejected even though it is a number.
        QTest::newRow("anchor offset with a fraction")
            << "anchor"
            << QByteArray(R"({"start_block":1.5,"start_offset":2,"end_block":3,"end_offset":4})")
            << "start_block";
        // 4e12 is integral but larger than 2147483647, the int maximum, so it is rejected.
        QTest::newRow("anchor offset beyond int")
            << "anchor"
            << QByteArray(R"({"start_block":1,"start_offset":2,"end_block":3,"end_offset":4e12})")
            << "end_offset";
        QTest::newRow("anchor offset huge")
            << "anchor"
            << QByteArray(R"({"start_block":1e300,"start_offset":2,"end_block":3,"end_offset":4})")
            << "start_block";
        QTest::newRow("highlight without id")
            << "highlight" << withAnchor(R"("article_id":"a",)", R"(,"updated_at":2)") << "id";
        QTest::newRow("highlight id as number")
            << "highlight" << withAnchor(R"("id":5,"article_id":"a",)", R"(,"updated_at":2)")
            << "id";
        // A null anchor is an error, unlike null text or created_at, which take defaults.
        QTest::newRow("highlight anchor null")
            << "highlight"
            << QByteArray(R"({"id":"h","article_id":"a","anchor":null,"updated_at":2})")
            << "anchor";
        QTest::newRow("highlight anchor is a list")
            << "highlight"
            << QByteArray(R"({"id":"h","article_id":"a","anchor":[1,2,3,4],"updated_at":2})")
            << "anchor";
        // An error inside the anchor is reported with a dotted path from the record.
        QTest::newRow("highlight anchor field missing")
            << "highlight"
            << QByteArray(R"({"id":"h","article_id":"a","anchor":{},"updated_at":2})")
            << "anchor.start_block";
        QTest::newRow("highlight without updated_at")
            << "highlight" << withAnchor(R"("id":"h","article_id":"a",)", "") << "updated_at";
        QTest::newRow("highlight deleted as string")
            << "highlight"
            << withAnchor(R"("id":"h","article_id":"a",)", R"(,"updated_at":2,"deleted":"yes")")
            << "deleted";
        // The source may be absent or null, but a list is rejected.
        QTest::newRow("excerpt source as list")
            << "excerpt"
            << withAnchor(R"("id":"e","work_id":"w","article_id":"a","source":[],)",
                          R"(,"updated_at":3)")
            << "source";
        QTest::newRow("excerpt without work")
            << "excerpt" << withAnchor(R"("id":"e","article_id":"a",)", R"(,"updated_at":3)")
            << "work_id";
        // A style of the wrong type is rejected, while an unknown style string only falls back to
        // a default.
        QTest::newRow("work style as number")
            << "work" << QByteArray(R"({"id":"w","style":1,"updated_at":1})") << "style";
        // The index in the path is zero-based: 7 is the second element, so the path ends in [1].
        QTest::newRow("collection member not a string")
            << "collection" << QByteArray(R"({"id":"c","article_ids":["a",7],"updated_at":1})")
            << "article_ids[1]";
        QTest::newRow("collection members as object")
            << "collection" << QByteArray(R"({"id":"c","article_ids":{},"updated_at":1})")
            << "article_ids";
    }
    // The final else again covers the collection rows.
    void rejectsWrongShapes() {
        QFETCH(QString, kind);
        QFETCH(QByteArray, json);
        QFETCH(QString, path);
        QString got;
        if (kind == "anchor")
            got = readError<Anchor>(json);
        else if (kind == "highlight")
            got = readError<Highlight>(json);
        else if (kind == "excerpt")
            got = readError<Excerpt>(json);
        else if (kind == "work")
            got = readError<Work>(json);
        else
            got = readError<Collection>(json);
        QCOMPARE(got, path);
    }

    // The empty string gives abnt and "Pink" gives teal, so names are matched exactly; the loop
    // checks that toWire and collectionColorFromWire are inverse for the six listed colors.
    void enumsFromWire() {
        QCOMPARE(citationStyleFromWire(u"apa"), CitationStyle::apa);
        QCOMPARE(citationStyleFromWire(u"ieee"), CitationStyle::ieee);
        QCOMPARE(citationStyleFromWire(u""), CitationStyle::abnt);
        QCOMPARE(collectionColorFromWire(u"pink"), CollectionColor::pink);
        QCOMPARE(collectionColorFromWire(u"Pink"), CollectionColor::teal);
        for (auto c : {CollectionColor::teal, CollectionColor::orange, CollectionColor::pink,
                       CollectionColor::blue, CollectionColor::purple, CollectionColor::green})
            QCOMPARE(collectionColorFromWire(QString(toWire(c))), c);
    }

    // The key splits at its first colon, so "excerpt:abc:def" gives id "abc:def". A key with no
    // colon becomes the kind with an empty id, and an unknown kind is not rejected.
    void annotationKeys_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("id");
        QTest::newRow("plain") << "work:w1"
                               << "work"
                               << "w1";
        QTest::newRow("id with a colon") << "excerpt:abc:def"
                                         << "excerpt"
                                         << "abc:def";
        QTest::newRow("empty id") << "highlight:"
                                  << "highlight"
                                  << "";
        QTest::newRow("unknown kind") << "note:n1"
                                      << "note"
                                      << "n1";
        QTest::newRow("no colon") << "broken"
                                  << "broken"
                                  << "";
    }
    void annotationKeys() {
        QFETCH(QString, key);
        QFETCH(QString, kind);
        QFETCH(QString, id);
        QCOMPARE(splitAnnotationKey(key), (AnnotationKeyParts{kind, id}));
    }

    void recordKeys() {
        // Each key is the kind, a colon and the id unchanged, colons included.
        QCOMPARE(Highlight{.id = "a:b"}.key(), QStringLiteral("highlight:a:b"));
        QCOMPARE(Excerpt{.id = "e"}.key(), QStringLiteral("excerpt:e"));
        QCOMPARE(Work{.id = "w"}.key(), QStringLiteral("work:w"));
        QCOMPARE(Collection{.id = "c"}.key(), QStringLiteral("collection:c"));
        // Because splitting stops at the first colon, an id containing a colon comes back intact.
        QCOMPARE(splitAnnotationKey(Excerpt{.id = "x:y"}.key()).id, QStringLiteral("x:y"));
    }
};

// QTEST_GUILESS_MAIN starts no widget application, since these tests only read and write JSON.
QTEST_GUILESS_MAIN(TestAnnotations)
#include "tst_annotations.moc"
