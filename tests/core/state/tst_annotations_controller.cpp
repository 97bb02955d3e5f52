/*
 * Tests AnnotationsController, which reads and edits highlights, works, excerpts and collections
 * held in a LibraryController's library. The rig points the API at a closed local port with a
 * fixed clock, so sync passes end offline and leave the dirty keys as each command set them.
 * seed() fills the library directly with records of every kind, some deleted, and three articles
 * with different creation times. Tests cover id format and time rounding, query filtering and
 * ordering, and the JSON fields each command changes. They also check the dirty keys it marks and
 * their persistence across a reload, plus signal forwarding until dispose.
 */
#include "data/api_client.h"
#include "data/local_store.h"
#include "state/annotations_controller.h"
#include "state/library_controller.h"
#include "support/await.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace {

using AnnotationsAction = std::function<void(AnnotationsController&)>;

// The 999 µs past a whole millisecond checks rounding, and every timestamp written by a command
// must equal kNowMs.
constexpr qint64 kNowMicros = 1718000000000999; // 1718000000000 ms, rounded down
constexpr qint64 kNowMs = 1718000000000;
// Seeded records carry this older time, so a command's new updated_at shows up as a changed JSON
// field.
constexpr qint64 kEarlier = 1000;

// A base URL on 127.0.0.1 where nothing listens: every pass ends offline at once, so the dirty
// keys stay as the commands left them.
QUrl annotationsTestClosedUrl() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        qFatal("cannot find a free port");
    const quint16 port = probe.serverPort();
    // The probe is closed before returning, which releases the port; only its number goes into the
    // URL.
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

Anchor annotationsTestAnchor(int startBlock, int startOffset) {
    // The span runs from offset to offset + 4 inside one block. Reading order is by block first,
    // then offset.
    return Anchor{startBlock, startOffset, startBlock, startOffset + 4};
}

// Only id, file name (id + ".pdf") and createdAt are set; articlesIn orders articles newest first
// by createdAt.
LocalArticlePtr annotationsTestArticle(const QString& id, qint64 createdAt) {
    auto local = std::make_shared<LocalArticle>();
    local->meta.id = id;
    local->meta.filename = id + QStringLiteral(".pdf");
    local->meta.createdAt = createdAt;
    return local;
}

struct AnnotationsRig {
    QTemporaryDir dir;
    LocalStore store{dir.path() + QStringLiteral("/library")};
    std::unique_ptr<LibraryController> library;
    std::unique_ptr<AnnotationsController> controller;
    qint64 micros = kNowMicros;

    AnnotationsRig() {
        // The client aims at the closed port with a token, so any pass that starts fails offline
        // instead of reaching a server.
        auto api = std::make_shared<ApiClient>(annotationsTestClosedUrl(), QStringLiteral("tok"));
        library = std::make_unique<LibraryController>(api, &store);
        // The library is initialised before the controller is built over it.
        await(library->init());
        controller = std::make_unique<AnnotationsController>(library.get());
        // The clock reads rig.micros, so a test can set the time before a command and know every
        // id and timestamp it produces.
        controller->setClock([this] { return micros; });
    }
    // Settles in the destructor body, before any member is destroyed, so no pass is still running
    // when the library and store go.
    ~AnnotationsRig() { settle(); }

    LocalLibrary& lib() { return library->library(); }
    void settle() {
        // Waits repeatedly, up to 10 seconds each time, because another pass may have started by
        // the time one ends.
        while (library && library->runningSync())
            await(library->runningSync()->waitFor(10s));
    }
    LocalLibrary reloaded() {
        settle();
        // A second LocalStore on the same root reads what reached the disk, not the in-memory
        // library.
        LocalStore other(store.root());
        return await(other.load());
    }

    // Articles a1 (oldest) to a3 (newest) and records of every kind, some deleted, put in
    // place without marking anything.
    void seed() {
        // Inserted as a1, a3, a2 with creation times 100, 300, 200, so newest-first order cannot
        // come from insertion order.
        lib().articles.insert(QStringLiteral("a1"), annotationsTestArticle("a1", 100));
        lib().articles.insert(QStringLiteral("a3"), annotationsTestArticle("a3", 300));
        lib().articles.insert(QStringLiteral("a2"), annotationsTestArticle("a2", 200));

        putWork("w1", "Thesis", false);
        putWork("w2", "Old", true);
        // Arguments are id, work, article, block, offset, comment and deleted. e2 sits in a2 at
        // block 0 offset 5, e3 in a1 at block 0 offset 9, and e1 in a1 at block 2.
        putExcerpt("e1", "w1", "a1", 2, 0, std::nullopt, false);
        putExcerpt("e2", "w1", "a2", 0, 5, std::nullopt, false);
        putExcerpt("e3", "w1", "a1", 0, 9, QStringLiteral("kept"), false);
        putExcerpt("e4", "w1", "a1", 1, 0, QStringLiteral("gone"), true);
        putExcerpt("e5", "w2", "a1", 0, 1, std::nullopt, false); // its work was deleted
        putExcerpt("e6", "w9", "a1", 0, 2, std::nullopt, false); // its work never arrived
        // h1 is at block 3 and h4 at block 0, both in a1; h2 is deleted and h3 belongs to a2.
        putHighlight("h1", "a1", 3, false);
        putHighlight("h2", "a1", 1, true);
        putHighlight("h3", "a2", 0, false);
        putHighlight("h4", "a1", 0, false);
        putCollection("c1", "Zeta", {"a2"}, false);
        // c2 lists a1 twice; the duplicate and addToCollections rows rely on this.
        putCollection("c2", "\u00c1gua", {"a1", "a3", "a1"}, false);
        putCollection("c3", "beta", {"a3"}, false);
        // c4 is deleted, so queries leave it out and commands on it change nothing.
        putCollection("c4", "Deleted", {"a1"}, true);
    }
    void putWork(const char* id, const char* name, bool deleted) {
        Work work;
        work.id = QString::fromLatin1(id);
        work.name = QString::fromUtf8(name);
        work.updatedAt = kEarlier;
        work.deleted = deleted;
        lib().works.insert(work.id, work);
    }
    void putExcerpt(const char* id, const char* workId, const char* articleId, int block,
                    int offset, std::optional<QString> comment, bool deleted) {
        Excerpt excerpt;
        excerpt.id = QString::fromLatin1(id);
        excerpt.workId = QString::fromLatin1(workId);
        excerpt.articleId = QString::fromLatin1(articleId);
        excerpt.anchor = annotationsTestAnchor(block, offset);
        excerpt.text = QStringLiteral("text");
        excerpt.comment = std::move(comment);
        excerpt.createdAt = kEarlier;
        excerpt.updatedAt = kEarlier;
        excerpt.deleted = deleted;
        lib().excerpts.insert(excerpt.id, excerpt);
    }
    void putHighlight(const char* id, const char* articleId, int block, bool deleted) {
        Highlight highlight;
        highlight.id = QString::fromLatin1(id);
        highlight.articleId = QString::fromLatin1(articleId);
        highlight.anchor = annotationsTestAnchor(block, 0);
        highlight.createdAt = kEarlier;
        highlight.updatedAt = kEarlier;
        highlight.deleted = deleted;
        lib().highlights.insert(highlight.id, highlight);
    }
    void putCollection(const char* id, const char* name, const QStringList& articleIds,
                       bool deleted) {
        Collection collection;
        collection.id = QString::fromLatin1(id);
        collection.name = QString::fromUtf8(name);
        collection.articleIds = articleIds;
        collection.createdAt = kEarlier;
        collection.updatedAt = kEarlier;
        collection.deleted = deleted;
        lib().collections.insert(collection.id, collection);
    }
};

// Keeps the ids in the order given, so a comparison checks order as well as membership.
QStringList annotationsTestIds(const QList<Excerpt>& excerpts) {
    QStringList ids;
    for (const Excerpt& excerpt : excerpts)
        ids.append(excerpt.id);
    return ids;
}
template <class Record> QStringList annotationsTestIdsOf(const QList<Record>& records) {
    QStringList ids;
    for (const Record& record : records)
        ids.append(record.id);
    return ids;
}

// Concatenates the keys of all four maps. Comparing this list before and after a command shows
// that no record was added, removed or moved.
QStringList annotationsTestMapOrder(const LocalLibrary& library) {
    return library.works.keys() + library.excerpts.keys() + library.highlights.keys() +
           library.collections.keys();
}

} // namespace

// Registers the std::function type, so it can be a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(AnnotationsAction)

class TestAnnotationsController : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void newIdWritesTimeAndRandomInBase36_data();
    void newIdWritesTimeAndRandomInBase36();
    void idsAreFreshAndTimesAreRoundedDown_data();
    void idsAreFreshAndTimesAreRoundedDown();
    void queries();
    void articlesInFollowsTheShelf();
    void commandsChangeMarkAndPersist_data();
    void commandsChangeMarkAndPersist();
    void creatingRecords();
    void saveExcerptKeepsTheArticleSource_data();
    void saveExcerptKeepsTheArticleSource();
    void deleteWorkHidesItsExcerpts();
    void notificationsAreForwardedUntilDisposed();
};

// An id is the time in base 36, a dash, then the random number in base 36. Time 35 and random 35
// give "z-z", time 36 gives "10", and zeros give "0-0". The last row uses the largest quint32 as
// the random part.
void TestAnnotationsController::newIdWritesTimeAndRandomInBase36_data() {
    QTest::addColumn<qint64>("micros");
    QTest::addColumn<quint32>("random");
    QTest::addColumn<QString>("id");
    QTest::newRow("a day in 2024")
        << qint64(1718000000000000) << quint32(123456789) << QStringLiteral("gwzaayjym8-21i3v9");
    QTest::newRow("zeros") << qint64(0) << quint32(0) << QStringLiteral("0-0");
    QTest::newRow("largest random number")
        << qint64(36) << quint32(4294967295u) << QStringLiteral("10-1z141z3");
    QTest::newRow("last digit is z") << qint64(35) << quint32(35) << QStringLiteral("z-z");
}

void TestAnnotationsController::newIdWritesTimeAndRandomInBase36() {
    QFETCH(qint64, micros);
    QFETCH(quint32, random);
    QFETCH(QString, id);
    QCOMPARE(AnnotationsController::newId(micros, random), id);
}

// Microseconds are rounded down to milliseconds, not toward zero. So -1 µs gives -1 ms, -1000
// gives -1, -1001 gives -2, and 1718000000000999 gives kNowMs.
void TestAnnotationsController::idsAreFreshAndTimesAreRoundedDown_data() {
    QTest::addColumn<qint64>("micros");
    QTest::addColumn<qint64>("ms");
    QTest::newRow("just before the next millisecond") << qint64(1718000000000999) << kNowMs;
    QTest::newRow("a whole millisecond") << qint64(1718000000001000) << qint64(1718000000001);
    QTest::newRow("just before the epoch") << qint64(-1) << qint64(-1);
    QTest::newRow("a whole millisecond before the epoch") << qint64(-1000) << qint64(-1);
    QTest::newRow("between milliseconds before the epoch") << qint64(-1001) << qint64(-2);
}

void TestAnnotationsController::idsAreFreshAndTimesAreRoundedDown() {
    QFETCH(qint64, micros);
    QFETCH(qint64, ms);
    AnnotationsRig rig;
    rig.micros = micros;
    // Two highlights at the same clock reading; an empty Anchor and empty text are accepted.
    const Highlight first = rig.controller->addHighlight(QStringLiteral("a1"), Anchor{}, {});
    const Highlight second = rig.controller->addHighlight(QStringLiteral("a1"), Anchor{}, {});
    QCOMPARE(first.createdAt, ms);
    QCOMPARE(first.updatedAt, ms);
    // Shape and prefix are checked only from zero on. QString::number writes a negative time in
    // base 36 with a leading minus, which the pattern does not allow.
    if (micros >= 0) {
        static const QRegularExpression shape(QStringLiteral("^[0-9a-z]+-[0-9a-z]+$"));
        QVERIFY2(shape.match(first.id).hasMatch(), qPrintable(first.id));
        QVERIFY(first.id.startsWith(QString::number(micros, 36) + QLatin1Char('-')));
    }
    // Same clock reading: the random part tells them apart.
    QVERIFY(first.id != second.id);
}

void TestAnnotationsController::queries() {
    AnnotationsRig rig;
    rig.seed();
    AnnotationsController& c = *rig.controller;

    // The deleted h2 and a2's h3 are left out.
    QCOMPARE(annotationsTestIdsOf(c.highlightsOf(QStringLiteral("a1"))), (QStringList{"h1", "h4"}));
    QVERIFY(c.highlightsOf(QStringLiteral("a9")).isEmpty());
    // Reading order; excerpts of a deleted or missing work are left out.
    QCOMPARE(annotationsTestIds(c.excerptsInArticle(QStringLiteral("a1"))),
             (QStringList{"e3", "e1"}));
    // A work's excerpts from several articles are interleaved by position.
    QCOMPARE(annotationsTestIds(c.excerptsOf(QStringLiteral("w1"))),
             (QStringList{"e2", "e3", "e1"}));
    // Another device deleted the work, but the excerpt itself is not deleted.
    QCOMPARE(annotationsTestIds(c.excerptsOf(QStringLiteral("w2"))), QStringList{"e5"});
    // w9 was never in the library, yet excerptsOf still returns its excerpt e6.
    QCOMPARE(annotationsTestIds(c.excerptsOf(QStringLiteral("w9"))), QStringList{"e6"});

    QVERIFY(c.work(QStringLiteral("w1")).has_value());
    QCOMPARE(c.work(QStringLiteral("w1"))->name, QStringLiteral("Thesis"));
    // A deleted work gives no value, just as a missing one does.
    QVERIFY(!c.work(QStringLiteral("w2")).has_value());
    QVERIFY(!c.work(QStringLiteral("w9")).has_value());

    rig.putWork("w3", "gamma", false);
    rig.putWork("w4", "alpha", false);
    rig.putWork("w5", "Beta", false);
    // The deleted w2 is left out, and names are ordered without regard to case: alpha, Beta,
    // gamma, Thesis.
    QCOMPARE(annotationsTestIdsOf(c.works()), (QStringList{"w4", "w5", "w3", "w1"}));

    // Folded names: "Água" sorts as "agua", before "beta" and "Zeta".
    QCOMPARE(annotationsTestIdsOf(c.collections()), (QStringList{"c2", "c3", "c1"}));
}

void TestAnnotationsController::articlesInFollowsTheShelf() {
    AnnotationsRig rig;
    rig.seed();
    AnnotationsController& c = *rig.controller;
    // c5 mixes in "gone", an id with no article in the library.
    rig.putCollection("c5", "Mixed", {"a1", "gone", "a2", "a3"}, false);

    // Answered one collection at a time and for all of them at once, alike.
    auto ids = [&](const char* collection) {
        const QString id = QString::fromLatin1(collection);
        QStringList out;
        for (const LocalArticlePtr& article : c.articlesIn(id))
            out.append(article->meta.id);
        QStringList each;
        for (const LocalArticlePtr& article : c.articlesInEach().value(id))
            each.append(article->meta.id);
        if (each != out)
            qWarning() << "articlesInEach differs for" << id << each << out;
        // Returns a marker when the two answers disagree, so the QCOMPARE fails and shows it.
        return each == out ? out : QStringList{QStringLiteral("<differs>")};
    };
    // Newest first; ids of articles that are not in the library are skipped.
    QCOMPARE(ids("c5"), (QStringList{"a3", "a2", "a1"}));
    // A duplicate id gives the article once.
    QCOMPARE(ids("c2"), (QStringList{"a3", "a1"}));
    // deletedThisRun hides a2 from both answers without changing c5's list.
    rig.lib().deletedThisRun.insert(QStringLiteral("a2"));
    QCOMPARE(ids("c5"), (QStringList{"a3", "a1"}));
    // The deleted c4 yields nothing. The unknown c9 yields nothing and has no entry in the map.
    QVERIFY(ids("c4").isEmpty());
    QVERIFY(ids("c9").isEmpty());
    QVERIFY(!c.articlesInEach().contains(QStringLiteral("c9")));
}

void TestAnnotationsController::commandsChangeMarkAndPersist_data() {
    QTest::addColumn<AnnotationsAction>("action");
    QTest::addColumn<QString>("key");         // the record to look at
    QTest::addColumn<QJsonObject>("changes"); // its JSON values expected to change
    QTest::addColumn<QStringList>("marked");  // the dirty keys, in order

    const QJsonValue now(kNowMs);
    const QJsonValue null(QJsonValue::Null);
    auto row = [](const char* name, AnnotationsAction action, const char* key, QJsonObject changes,
                  QStringList marked) {
        QTest::newRow(name) << action << QString::fromLatin1(key) << changes << marked;
    };
    // Builds a QJsonObject from name and value pairs, so each row's changes fit on one line.
    auto obj = [](std::initializer_list<std::pair<QString, QJsonValue>> values) {
        QJsonObject out;
        for (const auto& [name, value] : values)
            out.insert(name, value);
        return out;
    };
    const QString u = QStringLiteral("updated_at");
    const QString d = QStringLiteral("deleted");

    row("remove highlight", [](auto& c) { c.removeHighlight("h1"); }, "highlight:h1",
        obj({{u, now}, {d, true}}), {"highlight:h1"});
    // h2 is already deleted, so only updated_at moves, yet the record is still marked.
    row("remove a removed highlight: time moves, marked again",
        [](auto& c) { c.removeHighlight("h2"); }, "highlight:h2", obj({{u, now}}),
        {"highlight:h2"});
    // An unknown id changes nothing, marks nothing, emits nothing and writes no file.
    row("remove unknown highlight", [](auto& c) { c.removeHighlight("h9"); }, "highlight:h9", {},
        {});

    row("comment is trimmed", [](auto& c) { c.setComment("e1", " note "); }, "excerpt:e1",
        obj({{u, now}, {"comment", "note"}}), {"excerpt:e1"});
    // A blank comment is stored as JSON null.
    row("blank comment removes it", [](auto& c) { c.setComment("e3", "   "); }, "excerpt:e3",
        obj({{u, now}, {"comment", null}}), {"excerpt:e3"});
    row("comment of a deleted excerpt", [](auto& c) { c.setComment("e4", "x"); }, "excerpt:e4", {},
        {});
    // The tombstone keeps its comment; only updated_at and deleted change.
    row("delete excerpt keeps its comment", [](auto& c) { c.deleteExcerpt("e3"); }, "excerpt:e3",
        obj({{u, now}, {d, true}}), {"excerpt:e3"});
    row("delete a deleted excerpt", [](auto& c) { c.deleteExcerpt("e4"); }, "excerpt:e4", {}, {});

    row("rename work trims", [](auto& c) { c.renameWork("w1", "  Dissertation "); }, "work:w1",
        obj({{u, now}, {"name", "Dissertation"}}), {"work:w1"});
    row("rename work to blanks", [](auto& c) { c.renameWork("w1", "  "); }, "work:w1", {}, {});
    row("rename deleted work", [](auto& c) { c.renameWork("w2", "New"); }, "work:w2", {}, {});
    row("set style", [](auto& c) { c.setStyle("w1", CitationStyle::apa); }, "work:w1",
        obj({{u, now}, {"style", "apa"}}), {"work:w1"});
    row("set style of a deleted work", [](auto& c) { c.setStyle("w2", CitationStyle::ieee); },
        "work:w2", {}, {});
    // e2, e3 and e1 are marked in the order excerptsOf gives them, then the work itself. e4 is
    // already deleted and is not marked again.
    row("delete work: excerpts in reading order, then the work",
        [](auto& c) { c.deleteWork("w1"); }, "work:w1", obj({{u, now}, {d, true}}),
        {"excerpt:e2", "excerpt:e3", "excerpt:e1", "work:w1"});
    row("delete a deleted work", [](auto& c) { c.deleteWork("w2"); }, "work:w2", {}, {});

    row("update collection trims",
        [](auto& c) { c.updateCollection("c1", " Omega ", CollectionColor::orange, " about "); },
        "collection:c1",
        obj({{u, now}, {"name", "Omega"}, {"color", "orange"}, {"description", "about"}}),
        {"collection:c1"});
    // The blank name is kept out, so only the color and updated_at change.
    row("update collection with a blank name keeps the name",
        [](auto& c) { c.updateCollection("c1", " ", CollectionColor::pink, std::nullopt); },
        "collection:c1", obj({{u, now}, {"color", "pink"}}), {"collection:c1"});
    row("update a deleted collection",
        [](auto& c) { c.updateCollection("c4", "X", CollectionColor::pink, std::nullopt); },
        "collection:c4", {}, {});
    row("rename collection trims", [](auto& c) { c.renameCollection("c3", " Gamma"); },
        "collection:c3", obj({{u, now}, {"name", "Gamma"}}), {"collection:c3"});
    row("rename collection to the empty text", [](auto& c) { c.renameCollection("c3", ""); },
        "collection:c3", {}, {});
    // Duplicates and their order are stored exactly as given.
    row("set collection articles",
        [](auto& c) {
            c.setCollectionArticles("c3", {"a2", "a1", "a2"});
        },
        "collection:c3", obj({{u, now}, {"article_ids", QJsonArray{"a2", "a1", "a2"}}}),
        {"collection:c3"});
    row("set articles of an unknown collection",
        [](auto& c) { c.setCollectionArticles("c9", {"a1"}); }, "collection:c9", {}, {});
    row("delete collection", [](auto& c) { c.deleteCollection("c2"); }, "collection:c2",
        obj({{u, now}, {d, true}}), {"collection:c2"});
    row("delete a deleted collection", [](auto& c) { c.deleteCollection("c4"); }, "collection:c4",
        {}, {});

    // Collections in folded-name order: c2 "Água" (a1 twice), c3 "beta" (no a1), c1 "Zeta".
    row("add to collections: every occurrence leaves, the chosen one gets it at its end",
        [](auto& c) { c.addToCollections("a1", {"c1"}); }, "collection:c2",
        obj({{u, now}, {"article_ids", QJsonArray{"a3"}}}), {"collection:c2", "collection:c1"});
    // c2 already holds a1 and is chosen, so only c1 changes.
    row("add to collections: appended at the end",
        [](auto& c) {
            c.addToCollections("a1", {"c1", "c2"});
        },
        "collection:c1", obj({{u, now}, {"article_ids", QJsonArray{"a2", "a1"}}}),
        {"collection:c1"});
    // a3 is already in c2 and c3, and c4 is deleted, so nothing changes.
    row("add to collections: nothing to change",
        [](auto& c) {
            c.addToCollections("a3", {"c2", "c3", "c4"});
        },
        "collection:c4", {}, {});
}

void TestAnnotationsController::commandsChangeMarkAndPersist() {
    QFETCH(AnnotationsAction, action);
    QFETCH(QString, key);
    QFETCH(QJsonObject, changes);
    QFETCH(QStringList, marked);

    AnnotationsRig rig;
    rig.seed();
    // Snapshot taken before the command. An unknown key gives no value before and must give none
    // after.
    const std::optional<QJsonObject> before = rig.lib().annotationJson(key);
    const QStringList order = annotationsTestMapOrder(rig.lib());
    QSignalSpy spy(rig.controller.get(), &AnnotationsController::changed);

    action(*rig.controller);

    // At least one notification per marked record, at once (the start of a pass notifies
    // too); none when nothing changed.
    QVERIFY(spy.count() >= marked.size());
    if (marked.isEmpty())
        QCOMPARE(spy.count(), 0);
    // Dirty keys are compared in the order they were marked.
    QCOMPARE(rig.lib().dirtyAnnotations.values(), marked);
    // Records are replaced in place, never removed or moved.
    QCOMPARE(annotationsTestMapOrder(rig.lib()), order);
    const std::optional<QJsonObject> after = rig.lib().annotationJson(key);
    if (before) {
        // The expected record is the old JSON with each changed field overwritten; every other
        // field must be identical.
        QJsonObject expected = *before;
        for (auto it = changes.begin(); it != changes.end(); ++it)
            expected.insert(it.key(), it.value());
        QVERIFY(after.has_value());
        QCOMPARE(*after, expected);
    } else {
        QVERIFY(!after.has_value());
    }

    // When nothing is marked, no library file exists even after the passes settle, so a no-op
    // command writes nothing.
    if (marked.isEmpty()) {
        rig.settle();
        QVERIFY2(!QFile::exists(rig.store.libraryFile()), "nothing is written");
        return;
    }
    // After a reload from disk, both the dirty keys and the record's JSON must match the in-memory
    // state.
    const LocalLibrary saved = rig.reloaded();
    QCOMPARE(saved.dirtyAnnotations.values(), marked);
    QCOMPARE(saved.annotationJson(key), after);
}

void TestAnnotationsController::creatingRecords() {
    AnnotationsRig rig;
    rig.seed();
    AnnotationsController& c = *rig.controller;
    QSignalSpy spy(&c, &AnnotationsController::changed);

    const Anchor anchor{1, 2, 3, 4};
    const Highlight highlight = c.addHighlight(QStringLiteral("a1"), anchor, QStringLiteral("hi"));
    QCOMPARE(highlight.articleId, QStringLiteral("a1"));
    QCOMPARE(highlight.anchor, anchor);
    QCOMPARE(highlight.text, QStringLiteral("hi"));
    QCOMPARE(highlight.createdAt, kNowMs);
    QCOMPARE(highlight.updatedAt, kNowMs);
    QVERIFY(!highlight.deleted);
    // The new highlight is the last key of the map.
    QCOMPARE(rig.lib().highlights.keys().last(), highlight.id);

    const Work thesis = c.createWork(QStringLiteral(" Thesis "), CitationStyle::ieee);
    QCOMPARE(thesis.name, QStringLiteral("Thesis"));
    QCOMPARE(thesis.style, CitationStyle::ieee);
    QCOMPARE(thesis.updatedAt, kNowMs);
    // A blank name gives an empty name, but the work is still created and can be looked up.
    const Work unnamed = c.createWork(QStringLiteral("  "), CitationStyle::abnt);
    QCOMPARE(unnamed.name, QString());
    QVERIFY(c.work(unnamed.id).has_value());

    QStringList members{QStringLiteral("a2"), QStringLiteral("a2")};
    const QString withDescription =
        c.createCollection(QStringLiteral(" Reading list "), CollectionColor::green, members,
                           QStringLiteral(" for June "));
    const QString withoutDescription = c.createCollection(
        QStringLiteral("Other"), CollectionColor::blue, {}, QStringLiteral("   "));
    // Appending after creation does not reach the stored collection.
    members.append(QStringLiteral("a3")); // the collection keeps its own copy
    const Collection* made = rig.lib().collections.find(withDescription);
    QVERIFY(made);
    QCOMPARE(made->name, QStringLiteral("Reading list"));
    QCOMPARE(made->color, CollectionColor::green);
    QCOMPARE(made->description, std::optional<QString>(QStringLiteral("for June")));
    QCOMPARE(made->articleIds, (QStringList{"a2", "a2"}));
    QCOMPARE(made->createdAt, kNowMs);
    QCOMPARE(made->updatedAt, kNowMs);
    QVERIFY(!made->deleted);
    // A blank description is stored as no value.
    QVERIFY(!rig.lib().collections.find(withoutDescription)->description);

    // Keys appear in creation order; collections are keyed as "collection:" followed by their id.
    const QStringList expected{highlight.key(), thesis.key(), unnamed.key(),
                               QStringLiteral("collection:") + withDescription,
                               QStringLiteral("collection:") + withoutDescription};
    QCOMPARE(rig.lib().dirtyAnnotations.values(), expected);
    QVERIFY(spy.count() >= expected.size());

    const LocalLibrary saved = rig.reloaded();
    QCOMPARE(saved.dirtyAnnotations.values(), expected);
    QCOMPARE(saved.highlights.value(highlight.id), highlight);
    QCOMPARE(saved.works.value(thesis.id), thesis);
    QCOMPARE(*saved.collections.find(withDescription), *made);
}

void TestAnnotationsController::saveExcerptKeepsTheArticleSource_data() {
    QTest::addColumn<QString>("articleId");
    QTest::addColumn<std::optional<QString>>("comment");
    QTest::addColumn<QJsonObject>("source");
    QTest::addColumn<std::optional<QString>>("storedComment");

    // The expected source of an excerpt is an object holding the article's title and csl.
    QJsonObject csl;
    csl.insert(QStringLiteral("title"), QStringLiteral("A paper"));
    csl.insert(QStringLiteral("DOI"), QStringLiteral("10.1/x"));
    QJsonObject withCsl;
    withCsl.insert(QStringLiteral("title"), QStringLiteral("Reading habits"));
    withCsl.insert(QStringLiteral("csl"), csl);
    QJsonObject withoutCsl;
    // a2 has no title set. Its file name is "a2.pdf", and its source title is expected to be "a2".
    withoutCsl.insert(QStringLiteral("title"), QStringLiteral("a2")); // the file name
    withoutCsl.insert(QStringLiteral("csl"), QJsonValue::Null);
    QJsonObject missing;
    missing.insert(QStringLiteral("title"), QJsonValue::Null);
    missing.insert(QStringLiteral("csl"), QJsonValue::Null);
    const std::optional<QString> none;

    QTest::newRow("article with bibliographic data")
        << QStringLiteral("a1") << std::optional<QString>(QStringLiteral(" why ")) << withCsl
        << std::optional<QString>(QStringLiteral("why"));
    QTest::newRow("article without bibliographic data, blank comment")
        << QStringLiteral("a2") << std::optional<QString>(QStringLiteral("  ")) << withoutCsl
        << none;
    // For an article not in the library, both fields are null, yet the excerpt is still saved.
    QTest::newRow("article not in the library, no comment")
        << QStringLiteral("a9") << none << missing << none;
}

void TestAnnotationsController::saveExcerptKeepsTheArticleSource() {
    QFETCH(QString, articleId);
    QFETCH(std::optional<QString>, comment);
    QFETCH(QJsonObject, source);
    QFETCH(std::optional<QString>, storedComment);

    AnnotationsRig rig;
    rig.seed();
    // a1 takes its title and csl from the row. In the rows with a null csl, toObject gives an
    // empty object, and those rows save to another article anyway.
    LocalArticle& a1 = *rig.lib().articles.value(QStringLiteral("a1"));
    a1.meta.title = QStringLiteral("Reading habits");
    a1.meta.csl = CompactJsonObject(source.value(QStringLiteral("csl")).toObject());

    const Anchor anchor{0, 1, 2, 3};
    const Excerpt excerpt = rig.controller->saveExcerpt(anchor, articleId, QStringLiteral("quote"),
                                                        QStringLiteral("w9"), comment);
    QCOMPARE(excerpt.articleId, articleId);
    // w9 does not exist, and the id is stored as given.
    QCOMPARE(excerpt.workId, QStringLiteral("w9")); // not checked
    QCOMPARE(excerpt.anchor, anchor);
    QCOMPARE(excerpt.text, QStringLiteral("quote"));
    // The comment is trimmed, and a blank one becomes no value.
    QCOMPARE(excerpt.comment, storedComment);
    QCOMPARE(excerpt.source.object(), source);
    QCOMPARE(excerpt.createdAt, kNowMs);
    QCOMPARE(excerpt.updatedAt, kNowMs);
    QVERIFY(!excerpt.deleted);
    QCOMPARE(rig.lib().excerpts.value(excerpt.id), excerpt);
    // Only the new excerpt is marked.
    QCOMPARE(rig.lib().dirtyAnnotations.values(), QStringList{excerpt.key()});
    QCOMPARE(rig.reloaded().excerpts.value(excerpt.id).source.object(), source);
}

void TestAnnotationsController::deleteWorkHidesItsExcerpts() {
    AnnotationsRig rig;
    rig.seed();
    rig.controller->deleteWork(QStringLiteral("w1"));
    // All of a1's remaining excerpts are now deleted or belong to a deleted or missing work, so
    // nothing is left.
    QVERIFY(rig.controller->excerptsInArticle(QStringLiteral("a1")).isEmpty());
    QVERIFY(rig.controller->excerptsOf(QStringLiteral("w1")).isEmpty());
    QVERIFY(!rig.controller->work(QStringLiteral("w1")));
    // Tombstones stay in the library; the comment travels with the tombstone.
    QCOMPARE(rig.lib().excerpts.find(QStringLiteral("e3"))->comment,
             std::optional<QString>(QStringLiteral("kept")));
}

void TestAnnotationsController::notificationsAreForwardedUntilDisposed() {
    AnnotationsRig rig;
    rig.seed();
    QSignalSpy spy(rig.controller.get(), &AnnotationsController::changed);

    // A change made through the library controller reaches the annotations' listeners too.
    rig.library->sync();
    // Starting a pass notifies at once, before any waiting.
    QCOMPARE(spy.count(), 1);
    rig.settle();
    const int afterPass = int(spy.count());
    QVERIFY(afterPass > 1); // the pass's end notified as well

    rig.controller->dispose();
    QVERIFY(rig.controller->isDisposed());
    // After dispose, the command still applies and marks the record, but no signal is emitted.
    rig.controller->removeHighlight(QStringLiteral("h1"));
    rig.settle();
    QCOMPARE(spy.count(), afterPass);
    // The command itself still went through.
    QVERIFY(rig.lib().highlights.find(QStringLiteral("h1"))->deleted);
    QCOMPARE(rig.lib().dirtyAnnotations.values(), QStringList{"highlight:h1"});
}

QTEST_GUILESS_MAIN(TestAnnotationsController)
#include "tst_annotations_controller.moc"
