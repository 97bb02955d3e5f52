/*
 * Unit tests for the library data models, checking how they read and write JSON. The models
 * covered are articles, reading marks, progress, translation info, local articles, the local
 * library and the ordered map. Small helpers build fixtures: parse a JSON text, build article text
 * with extra keys, make a fully populated article, and turn a library read into its error path.
 * Most checks come in pairs, where a `_data` slot supplies rows and the matching slot fetches each
 * row with QFETCH. Reader failures must throw JsonReadError, and its path() names the offending
 * field in dotted and indexed form, such as `articles[0].meta.status`.
 */
#include "data/json_read_error.h"
#include "data/models.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {

// Stops the whole run with qFatal on a malformed fixture, so a typo in test data cannot pass for a
// model failure.
QJsonObject parse(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad fixture %s: %s", json.constData(), qPrintable(error.errorString()));
    // A valid document whose top level is not an object yields an empty object here.
    return doc.object();
}

// Carries only the four fields read as required, so it serves both as the smallest readable
// article and as a base that field rules splice extra keys into.
const QByteArray kMinimalArticle =
    R"({"id":"a1","filename":"Paper.PDF","status":"ready","created_at":100})";

// The extra text goes straight before the closing brace, so it must start with a comma; for
// example article("a", 1, R"(,"csl":[])") gives
// {"id":"a","filename":"f.pdf","status":"queued","created_at":1,"csl":[]}.
QByteArray article(const QByteArray& id, qint64 createdAt, const QByteArray& extra = {}) {
    return R"({"id":")" + id + R"(","filename":"f.pdf","status":"queued","created_at":)" +
           QByteArray::number(createdAt) + extra + "}";
}

// Every optional field gets a non-default value, so a round trip of this article covers each
// written key.
Article fullArticle() {
    Article a;
    a.id = "a-1";
    a.filename = "paper.pdf";
    a.title = "A title";
    a.status = ArticleStatus::error;
    a.error = "conversion_failed";
    a.errorCode = "pdf_read_failed";
    a.createdAt = 1700000000123;
    a.convertedAt = 1700000000999;
    a.progress = Progress{3, 14, 0.25, 1700000001000};
    a.publisher = "Pub";
    a.journal = "J";
    a.topics = {"Biology", "Maths"};
    a.coverAt = 42;
    a.readingState = ReadingMark{ReadingState::abandoned, 77, true};
    a.csl = QJsonObject{{"DOI", "10.1/x"},
                        {"author", QJsonArray{QJsonObject{{"family", "Silva"}}}},
                        {"issued", QJsonObject{{"date-parts", QJsonArray{QJsonArray{2020, 5}}}}}};
    a.cslIncomplete = false;
    a.translation = TranslationInfo{"ready", std::nullopt, 555};
    return a;
}

// Returns "ok" on success and the error path on failure, so library rows compare one string
// whichever way the read goes.
QString readError(const QByteArray& json) {
    try {
        (void)LocalLibrary::fromJson(parse(json));
        return QStringLiteral("ok");
    } catch (const JsonReadError& e) {
        return e.path();
    }
}

} // namespace

class TestModels : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void articleRoundTrip() {
        const Article full = fullArticle();
        // The minimal article checks that fields written as null or defaults read back equal to
        // the unset originals.
        QCOMPARE(Article::fromJson(full.toJson()), full);
        const Article minimal = Article::fromJson(parse(kMinimalArticle));
        QCOMPARE(Article::fromJson(minimal.toJson()), minimal);
    }

    // Unset fields are still written, so the output always has all seventeen keys. Optional ones
    // become null, topics becomes [], csl_incomplete becomes true, and translation becomes an
    // object with status "none".
    void articleWritesSeventeenKeysWithNulls() {
        const QJsonObject json = Article::fromJson(parse(kMinimalArticle)).toJson();
        QCOMPARE(json, parse(R"({"id":"a1","filename":"Paper.PDF","title":null,"status":"ready",
            "error":null,"error_code":null,"created_at":100,"converted_at":null,"progress":null,"publisher":null,
            "journal":null,"topics":[],"cover_at":null,"reading_state":null,"csl":null,
            "csl_incomplete":true,
            "translation":{"status":"none","error":null,"translated_at":null}})"));
    }

    // Each row gives a fragment to splice into the minimal article, the field to inspect, and its
    // expected rendering as text.
    void articleFieldRules_data() {
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<QString>("check");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no csl_incomplete reads incomplete") << QByteArray() << "csl_incomplete"
                                                            << "true";
        QTest::newRow("null csl_incomplete reads incomplete")
            << QByteArray(R"(,"csl_incomplete":null)") << "csl_incomplete"
            << "true";
        QTest::newRow("no translation reads none") << QByteArray() << "translation"
                                                   << "none";
        QTest::newRow("null translation status reads none")
            << QByteArray(R"(,"translation":{"status":null})") << "translation"
            << "none";
        QTest::newRow("no topics reads empty") << QByteArray() << "topics"
                                               << "";
        QTest::newRow("null topics reads empty") << QByteArray(R"(,"topics":null)") << "topics"
                                                 << "";
        // The wire value 1 is an integer, yet it must read as a double; QString::number(1.0)
        // renders it as "1".
        QTest::newRow("integer percent reads as real")
            << QByteArray(
                   R"(,"progress":{"block_index":2,"char_offset":0,"percent":1,"updated_at":5})")
            << "percent"
            << "1";
        // An unknown reading state falls back to not_started, while an unknown article status is
        // rejected (see articleRejects).
        QTest::newRow("unknown reading state reads not started")
            << QByteArray(R"(,"reading_state":{"state":"finished","updated_at":5})") << "mark"
            << "not_started";
        QTest::newRow("null reading state text reads not started")
            << QByteArray(R"(,"reading_state":{"state":null,"updated_at":5,"auto":null})") << "mark"
            << "not_started";
    }
    void articleFieldRules() {
        QFETCH(QByteArray, extra);
        QFETCH(QString, check);
        QFETCH(QString, expected);
        QByteArray json = kMinimalArticle;
        // Inserting at size() - 1 places the fragment just before the final brace of
        // kMinimalArticle.
        json.insert(json.size() - 1, extra);
        const Article a = Article::fromJson(parse(json));
        QString got;
        // The progress and reading_state branches call value(), so their rows must include those
        // objects or the optional access throws.
        if (check == "csl_incomplete")
            got = a.cslIncomplete ? "true" : "false";
        else if (check == "translation")
            got = a.translation.status;
        else if (check == "topics")
            got = a.topics.join(',');
        else if (check == "percent")
            got = QString::number(a.progress.value().percent);
        else if (check == "mark")
            got = QString(toWire(a.readingState.value().state));
        QCOMPARE(got, expected);
    }

    // Each row pairs invalid article text with the path JsonReadError must report.
    void articleRejects_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("path");
        QTest::newRow("unknown status") << QByteArray(R"({"id":"a","filename":"f",
            "status":"deleted","created_at":1})")
                                        << "status";
        QTest::newRow("no status")
            << QByteArray(R"({"id":"a","filename":"f","created_at":1})") << "status";
        QTest::newRow("status null")
            << QByteArray(R"({"id":"a","filename":"f","status":null,"created_at":1})") << "status";
        QTest::newRow("no filename")
            << QByteArray(R"({"id":"a","status":"ready","created_at":1})") << "filename";
        QTest::newRow("created_at as string")
            << QByteArray(R"({"id":"a","filename":"f","status":"ready","created_at":"1"})")
            << "created_at";
        // 1e19 is above the largest qint64, which is about 9.22e18, so the reader must reject it
        // rather than truncate it.
        QTest::newRow("created_at beyond 64 bits")
            << QByteArray(R"({"id":"a","filename":"f","status":"ready","created_at":1e19})")
            << "created_at";
        // A bad array element is reported by its index, here the object at position 1.
        QTest::newRow("topic not a string")
            << article("a", 1, R"(,"topics":["x",{}])") << "topics[1]";
        QTest::newRow("csl as a list") << article("a", 1, R"(,"csl":[])") << "csl";
        QTest::newRow("progress without percent")
            << article("a", 1, R"(,"progress":{"block_index":0,"char_offset":0,"updated_at":1})")
            << "progress.percent";
        QTest::newRow("mark auto as text")
            << article("a", 1, R"(,"reading_state":{"state":"read","updated_at":1,"auto":"y"})")
            << "reading_state.auto";
        QTest::newRow("translation as text")
            << article("a", 1, R"(,"translation":"ready")") << "translation";
    }
    void articleRejects() {
        QFETCH(QByteArray, json);
        QFETCH(QString, path);
        try {
            (void)Article::fromJson(parse(json));
            // Reached only if the read did not throw, which makes a silent acceptance fail the
            // row.
            QFAIL("read an invalid article");
        } catch (const JsonReadError& e) {
            QCOMPARE(e.path(), path);
        }
    }

    // The auto key is written only when true, whatever the state, and reading it back restores
    // true.
    void readingMarkWritesAutoOnlyWhenTrue() {
        QCOMPARE(ReadingMark({ReadingState::want, 9, false}).toJson(),
                 parse(R"({"state":"want","updated_at":9})"));
        QCOMPARE(ReadingMark({ReadingState::notStarted, 9, true}).toJson(),
                 parse(R"({"state":"not_started","updated_at":9,"auto":true})"));
        QCOMPARE(ReadingMark::fromJson(parse(R"({"state":"read","updated_at":3,"auto":true})")),
                 (ReadingMark{ReadingState::read, 3, true}));
    }

    void readingStateFromWire_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<ReadingState>("state");
        QTest::newRow("not started") << "not_started" << ReadingState::notStarted;
        QTest::newRow("want") << "want" << ReadingState::want;
        QTest::newRow("reading") << "reading" << ReadingState::reading;
        QTest::newRow("read") << "read" << ReadingState::read;
        QTest::newRow("abandoned") << "abandoned" << ReadingState::abandoned;
        // Only the snake_case wire names map to states, so the enumerator spelling falls through
        // to the default just like an unknown word.
        QTest::newRow("the C++ name is not a wire value")
            << "notStarted" << ReadingState::notStarted;
        QTest::newRow("unknown") << "finished" << ReadingState::notStarted;
    }
    void readingStateFromWire() {
        QFETCH(QString, text);
        QFETCH(ReadingState, state);
        QCOMPARE(::readingStateFromWire(text), state);
    }

    void progressRoundTripAndNonFinitePercent() {
        // A many-digit percent must survive the round trip exactly.
        const Progress p{7, 120, 0.333333333333, 1700000000000};
        QCOMPARE(Progress::fromJson(p.toJson()), p);
        const Progress bad{1, 2, std::numeric_limits<double>::quiet_NaN(), 3};
        // JSON has no NaN, so a non-finite percent is written as 0.0.
        QCOMPARE(bad.toJson().value("percent"), QJsonValue(0.0));
    }

    // A title is shown as it is, spaces included, unless it is blank. A blank or unset title falls
    // back to the filename with one trailing ".pdf" removed, matched regardless of case.
    void displayTitle_data() {
        QTest::addColumn<QVariant>("title");
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QString>("shown");
        QTest::newRow("title") << QVariant("Deep Work") << "x.pdf"
                               << "Deep Work";
        QTest::newRow("blank title") << QVariant("   ") << "paper.pdf"
                                     << "paper";
        QTest::newRow("no title, upper-case extension") << QVariant() << "Paper.PDF"
                                                        << "Paper";
        QTest::newRow("only the last .pdf goes") << QVariant() << "a.pdf.pdf"
                                                 << "a.pdf";
        QTest::newRow("other extension kept") << QVariant() << "notes.txt"
                                              << "notes.txt";
        QTest::newRow("title kept untrimmed") << QVariant(" T ") << "x.pdf"
                                              << " T ";
    }
    void displayTitle() {
        QFETCH(QVariant, title);
        QFETCH(QString, filename);
        QFETCH(QString, shown);
        Article a;
        a.filename = filename;
        // An invalid QVariant leaves title unset, which differs from the blank-string row.
        if (title.isValid())
            a.title = title.toString();
        QCOMPARE(a.displayTitle(), shown);
    }

    // Only "ready" counts as ready, and only "queued" and "translating" count as working; "none"
    // and "error" are neither.
    void translationFlags_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("working");
        QTest::newRow("none") << "none" << false << false;
        QTest::newRow("queued") << "queued" << false << true;
        QTest::newRow("translating") << "translating" << false << true;
        QTest::newRow("ready") << "ready" << true << false;
        QTest::newRow("error") << "error" << false << false;
    }
    void translationFlags() {
        QFETCH(QString, status);
        QFETCH(bool, ready);
        QFETCH(bool, working);
        const TranslationInfo t{status, std::nullopt, std::nullopt};
        QCOMPARE(t.isReady(), ready);
        QCOMPARE(t.isWorking(), working);
    }

    void localArticleRoundTripAndKeys() {
        LocalArticle a;
        a.meta = fullArticle();
        // Progress and mark are shared pointers to const values, so the round trip is checked with
        // sameValues, which compares contents rather than pointer identity.
        a.progress = std::make_shared<const Progress>(Progress{1, 2, 0.5, 3});
        a.progressDirty = true;
        a.downloadedConvertedAt = 9;
        a.mark = std::make_shared<const ReadingMark>(ReadingMark{ReadingState::read, 4, false});
        a.markDirty = true;
        a.downloadedCoverAt = 10;
        a.downloadedTranslatedAt = 11;
        QVERIFY(LocalArticle::fromJson(a.toJson()).sameValues(a));

        LocalArticle fresh;
        fresh.meta = Article::fromJson(parse(kMinimalArticle));
        const QJsonObject json = fresh.toJson();
        // A fresh local article still writes eight keys, with unset pointers written as null and
        // the dirty flags as false.
        QCOMPARE(json.keys().size(), 8);
        QCOMPARE(json.value("progress"), QJsonValue(QJsonValue::Null));
        QCOMPARE(json.value("mark"), QJsonValue(QJsonValue::Null));
        QCOMPARE(json.value("progress_dirty"), QJsonValue(false));
        QCOMPARE(json.value("downloaded_translated_at"), QJsonValue(QJsonValue::Null));
        // A null progress_dirty reads as false, and keys left out read as their defaults, so this
        // equals the fresh article.
        const LocalArticle back = LocalArticle::fromJson(
            parse(R"({"meta":)" + kMinimalArticle + R"(,"progress_dirty":null})"));
        QVERIFY(back.sameValues(fresh));
        // With nothing downloaded recorded, the article does not count as downloaded.
        QVERIFY(!back.isDownloaded());
    }

    void effectiveReadingState() {
        LocalArticle a;
        // When neither the server mark nor a local mark is set, the state defaults to notStarted.
        QCOMPARE(a.effectiveReadingState(), ReadingState::notStarted);
        a.meta.readingState = ReadingMark{ReadingState::want, 1, false};
        QCOMPARE(a.effectiveReadingState(), ReadingState::want);
        // A local mark takes precedence over the server's readingState.
        a.mark = std::make_shared<const ReadingMark>(ReadingMark{ReadingState::read, 2, false});
        QCOMPARE(a.effectiveReadingState(), ReadingState::read);
        a.meta.readingState.reset();
        // The local mark still applies once the server mark is removed.
        QCOMPARE(a.effectiveReadingState(), ReadingState::read);
    }

    void libraryDocumentRules() {
        // Revision only counts when the document knows collections.
        QCOMPARE(LocalLibrary::fromJson(parse(R"({"annotations_rev":57})")).annotationsRev, 0);
        QCOMPARE(LocalLibrary::fromJson(parse(R"({"collections":[],"annotations_rev":57})"))
                     .annotationsRev,
                 57);
        QCOMPARE(LocalLibrary::fromJson(parse(R"({"collections":null,"annotations_rev":5})"))
                     .annotationsRev,
                 5);

        // Later duplicates win but keep the first place.
        const LocalLibrary lib = LocalLibrary::fromJson(
            parse(R"({"articles":[{"meta":)" + article("x", 1) + R"(},{"meta":)" + article("y", 2) +
                  R"(},{"meta":)" + article("x", 3) + R"(}],
                "works":[{"id":"w","name":"old","updated_at":1},{"id":"w","name":"new","updated_at":2}],
                "uploads":null,"highlights":null,
                "dirty_annotations":["work:w","highlight:h","work:w"]})"));
        // The later "x" replaces the earlier one but keeps the first slot, so the order is x then
        // y, and createdAt becomes 3.
        QCOMPARE(lib.articles.keys(), (QStringList{"x", "y"}));
        QCOMPARE((*lib.articles.find("x"))->meta.createdAt, 3);
        QCOMPARE(lib.works.size(), 1);
        QCOMPARE(lib.works.find("w")->name, QStringLiteral("new"));
        // Duplicate dirty keys collapse, and the first occurrence keeps its position.
        QCOMPARE(lib.dirtyAnnotations.values(), (QStringList{"work:w", "highlight:h"}));
        // A null list reads as empty. The sets checked next come back empty after a read.
        QVERIFY(lib.uploads.isEmpty());
        QVERIFY(lib.deletedThisRun.isEmpty());
        QVERIFY(lib.openInReader.isEmpty());

        // Reading an empty object succeeds, and every collection is empty.
        const LocalLibrary empty = LocalLibrary::fromJson(QJsonObject());
        QVERIFY(empty.articles.isEmpty());
        QCOMPARE(empty.annotationsRev, 0);
    }

    // Paths nest through arrays and objects, so a bad status inside the first article's meta
    // reports articles[0].meta.status.
    void libraryRejects_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("path");
        QTest::newRow("article element not an object")
            << QByteArray(R"({"articles":[{"meta":)" + article("a", 1) + R"(},7]})")
            << "articles[1]";
        QTest::newRow("article without meta")
            << QByteArray(R"({"articles":[{}]})") << "articles[0].meta";
        QTest::newRow("article with unknown status")
            << QByteArray(R"({"articles":[{"meta":{"id":"a","filename":"f","status":"gone",
                "created_at":1}}]})")
            << "articles[0].meta.status";
        QTest::newRow("articles as object") << QByteArray(R"({"articles":{}})") << "articles";
        QTest::newRow("upload without path")
            << QByteArray(R"({"uploads":[{"filename":"x"}]})") << "uploads[0].path";
        QTest::newRow("dirty key not a string")
            << QByteArray(R"({"dirty_annotations":["a:b",1]})") << "dirty_annotations[1]";
        QTest::newRow("revision as text")
            << QByteArray(R"({"collections":[],"annotations_rev":"3"})") << "annotations_rev";
        // A null element is rejected rather than skipped.
        QTest::newRow("highlight element null")
            << QByteArray(R"({"highlights":[null]})") << "highlights[0]";
        QTest::newRow("local progress wrong type")
            << QByteArray(R"({"articles":[{"meta":)" + article("a", 1) + R"(,"progress":[]}]})")
            << "articles[0].progress";
    }
    void libraryRejects() {
        QFETCH(QByteArray, json);
        QFETCH(QString, path);
        QCOMPARE(readError(json), path);
    }

    // Sorting puts the largest createdAt first, and the two articles with createdAt 5 keep their
    // input order.
    void sortedNewestFirst() {
        const LocalLibrary lib = LocalLibrary::fromJson(parse(
            R"({"articles":[{"meta":)" + article("old", 1) + R"(},{"meta":)" + article("new", 9) +
            R"(},{"meta":)" + article("tieA", 5) + R"(},{"meta":)" + article("tieB", 5) + "}]}"));
        QStringList order;
        for (const LocalArticlePtr& a : lib.sorted())
            order.append(a->meta.id);
        QCOMPARE(order, (QStringList{"new", "tieA", "tieB", "old"}));
    }

    void annotationJsonAndAdopt() {
        LocalLibrary lib;
        // Annotation keys take the form "kind:id", and the id may itself contain a colon, as in
        // "work:w:1".
        QVERIFY(!lib.annotationJson("work:missing"));
        lib.adoptAnnotation("work", parse(R"({"kind":"work","id":"w:1","updated_at":3})"));
        // The adopted work is filled with defaults (empty name, style "abnt", deleted false), and
        // the input's kind key is not kept.
        QCOMPARE(lib.annotationJson("work:w:1"),
                 std::optional<QJsonObject>(parse(
                     R"({"id":"w:1","name":"","style":"abnt","updated_at":3,"deleted":false})")));
        // A lookup under another kind prefix finds nothing, even for the same id.
        QVERIFY(!lib.annotationJson("note:w:1"));
        QVERIFY(!lib.annotationJson("excerpt:w:1"));

        lib.adoptAnnotation("note", parse(R"({"id":"n","updated_at":1})"));
        // Adopting "note" stores nothing in these four maps, so the sum is still the single work.
        QCOMPARE(lib.works.size() + lib.excerpts.size() + lib.highlights.size() +
                     lib.collections.size(),
                 1);

        const QByteArray tombstone = R"({"id":"h","article_id":"a","anchor":{"start_block":0,
            "start_offset":0,"end_block":0,"end_offset":1},"updated_at":8,"deleted":true})";
        // A tombstone is stored with deleted set rather than being dropped.
        lib.adoptAnnotation("highlight", parse(tombstone));
        QVERIFY(lib.highlights.find("h")->deleted);
        QCOMPARE(lib.annotationJson("highlight:h")->value("deleted"), QJsonValue(true));

        // Replacing keeps the place.
        lib.adoptAnnotation("collection", parse(R"({"id":"c1","name":"A","updated_at":1})"));
        lib.adoptAnnotation("collection", parse(R"({"id":"c2","name":"B","updated_at":1})"));
        lib.adoptAnnotation("collection", parse(R"({"id":"c1","name":"A2","updated_at":2})"));
        QCOMPARE(lib.collections.keys(), (QStringList{"c1", "c2"}));
        QCOMPARE(lib.collections.find("c1")->name, QStringLiteral("A2"));
        // An excerpt carrying only an id fails the read, so adoptAnnotation throws.
        QVERIFY_THROWS_EXCEPTION(JsonReadError,
                                 lib.adoptAnnotation("excerpt", parse(R"({"id":"e"})")));
    }

    void orderedMapKeepsOrder() {
        // Inserting an existing key replaces its value in place, and remove returns false for an
        // absent key.
        OrderedMap<int> map;
        for (int i = 0; i < 100; ++i)
            map.insert(QString::number(i), i);
        map.insert("5", 500);
        for (int i = 0; i < 100; i += 2)
            QVERIFY(map.remove(QString::number(i))); // compacts on the way
        QVERIFY(!map.remove("0"));
        QCOMPARE(map.size(), 50);
        QCOMPARE(map.keys().first(), QStringLiteral("1"));
        QCOMPARE(map.value("5"), 500);
        // After the even keys are removed, the values left between 91 and 99 are 91, 93, 95, 97
        // and 99, so five entries go.
        QCOMPARE(map.removeIf([](int v) { return v > 90 && v < 100; }), 5);
        map.insert("new", -1);
        QStringList expected;
        for (int i = 1; i < 90; i += 2)
            expected.append(QString::number(i));
        expected.append("new");
        // What remains is the odd keys 1 to 89 in insertion order, followed by the newly inserted
        // key at the end.
        QCOMPARE(map.keys(), expected);
        // values() follows key order, so the first value is 1 and the last is the -1 just
        // inserted.
        std::vector<int> values = map.values();
        QCOMPARE(values.front(), 1);
        QCOMPARE(values.back(), -1);
        QVERIFY(!map.find("0"));
    }

    void identityAndClone() {
        // The entry pointer is const, but the LocalArticle it points to is not, so the test can
        // change its fields.
        LocalLibrary lib =
            LocalLibrary::fromJson(parse(R"({"articles":[{"meta":)" + article("a", 1) + "}]}"));
        const LocalArticlePtr entry = *lib.articles.find("a");
        auto sent = std::make_shared<const Progress>(Progress{1, 0, 0.1, 5});
        entry->progress = sent;
        // A newer position made by the user is another object, even with the same values.
        entry->progress = std::make_shared<const Progress>(*sent);
        // Progress is told apart by pointer identity, so a copy with equal values still counts as
        // a different position.
        QVERIFY(entry->progress != sent);
        QCOMPARE(*entry->progress, *sent);

        // clone() makes new entry objects, so the copy holds a different pointer with the same
        // values.
        const LocalLibrary copy = lib.clone();
        QVERIFY(*copy.articles.find("a") != entry);
        QVERIFY((*copy.articles.find("a"))->sameValues(*entry));
        entry->progressDirty = true;
        // Setting the flag on the original leaves the clone unchanged, which shows the entries are
        // not shared.
        QVERIFY(!(*copy.articles.find("a"))->progressDirty);
    }
};

// Runs without a GUI application; the moc include is needed because the Q_OBJECT class is declared
// in this source file.
QTEST_GUILESS_MAIN(TestModels)
#include "tst_models.moc"
