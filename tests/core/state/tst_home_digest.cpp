/*
 * Tests HomeDigest, which takes a shelf of local articles and a fixed "now" and derives the
 * continue-reading list, the recently-added list, a seven-day summary and a per-article
 * availability. The helpers in the anonymous namespace turn compact Shape rows into LocalArticle
 * objects, with every timestamp counted back from kNow, so each expectation is independent of the
 * real clock. Each data-driven slot feeds a shelf plus either the expected ids in order or the
 * expected counts. The slot then compares what HomeDigest::of reports.
 */
#include "state/home_digest.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A fixed instant in milliseconds, passed as "now" to HomeDigest::of so that every age in the rows
// is measured against the same point.
constexpr qint64 kNow = 1'800'000'000'000;
// One day in milliseconds, 86,400,000; fractional days in the rows are scaled by it.
constexpr qint64 kDay = 24 * 60 * 60 * 1000;

// An article as Home meets it: added `addedDaysAgo`, with a local position and reading state
// set some days ago, and what the server last reported of them.
struct Shape {
    // Used both as the article id and as the name the tests compare results by.
    QString id;
    // Defaults to 30 days so that a row added without an explicit age falls outside the seven-day
    // "added" window.
    double addedDaysAgo = 30;
    // When set, the article gets a local progress stamped this many days ago; when empty, it has
    // no local position at all.
    std::optional<double> positionDaysAgo{};
    // When set, meta.progress carries a server progress at this age, standing for a position read
    // on another device.
    std::optional<double> serverPositionDaysAgo{};
    // Local reading mark; when empty, any state comes only from serverMark.
    std::optional<std::pair<ReadingState, double>> mark{};       // state, days ago
    std::optional<std::pair<ReadingState, double>> serverMark{}; // state, days ago
    // Ready by default, so only the recently-added and availability checks deal with other
    // conversion states.
    ArticleStatus status = ArticleStatus::ready;
};

// Converts a possibly fractional age into an absolute time; for example, 0.5 days gives kNow -
// 43,200,000. The product is truncated toward zero.
qint64 homeDigestAgo(double days) {
    return kNow - qint64(days * double(kDay));
}

// Apart from their timestamps, the local and server progress values are fixed, so the rows differ
// only in recency and reading state.
LocalArticlePtr homeDigestArticle(const Shape& shape) {
    auto local = std::make_shared<LocalArticle>();
    local->meta.id = shape.id;
    // The filename just needs to be distinct per row; HomeDigest is compared by id.
    local->meta.filename = shape.id + u".pdf"_s;
    local->meta.status = shape.status;
    local->meta.createdAt = homeDigestAgo(shape.addedDaysAgo);
    if (shape.positionDaysAgo)
        local->progress = std::make_shared<const Progress>(
            Progress{3, 10, 0.4, homeDigestAgo(*shape.positionDaysAgo)});
    if (shape.serverPositionDaysAgo)
        local->meta.progress = Progress{5, 0, 0.5, homeDigestAgo(*shape.serverPositionDaysAgo)};
    if (shape.mark)
        local->mark = std::make_shared<const ReadingMark>(
            ReadingMark{shape.mark->first, homeDigestAgo(shape.mark->second), false});
    if (shape.serverMark)
        local->meta.readingState =
            ReadingMark{shape.serverMark->first, homeDigestAgo(shape.serverMark->second), false};
    return local;
}

// Keeps row order, so any ordering in a result comes from HomeDigest and not from the input.
std::vector<LocalArticlePtr> homeDigestShelf(const QList<Shape>& shapes) {
    std::vector<LocalArticlePtr> articles;
    for (const Shape& shape : shapes)
        articles.push_back(homeDigestArticle(shape));
    return articles;
}

// Reduces a result list to ids in order so QCOMPARE can print a readable difference.
QStringList homeDigestIds(const std::vector<LocalArticlePtr>& articles) {
    QStringList ids;
    for (const LocalArticlePtr& article : articles)
        ids.append(article->meta.id);
    return ids;
}

} // namespace

// Registration is required before QList<Shape> can be used as a QTest column and read back with
// QFETCH.
Q_DECLARE_METATYPE(QList<Shape>)

class TestHomeDigest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // In the first row, the latest activity wins whether it is a position or a state change. For
    // "old" it is the position at 9 days, for "new" the position at 0.5 days, and for "marked" the
    // state at 2 days, so the order is new, marked, old.
    void continueReading_data() {
        QTest::addColumn<QList<Shape>>("shelf");
        QTest::addColumn<QStringList>("expected");
        const auto reading = ReadingState::reading;
        QTest::newRow("most recently read first, by position or state time")
            << QList<Shape>{{u"old"_s, 30, 9.0, {}, {{reading, 20}}},
                            {u"new"_s, 30, 0.5, {}, {{reading, 20}}},
                            {u"marked"_s, 30, {}, {}, {{reading, 2}}}}
            << QStringList{u"new"_s, u"marked"_s, u"old"_s};
        // "here" last moved 3 days ago locally. "elsewhere" moved 5 days ago locally but 1 day ago
        // on the server, so the server time counts and puts it first.
        QTest::newRow("a position read on another device counts")
            << QList<Shape>{{u"here"_s, 30, 3.0, {}, {{reading, 20}}},
                            {u"elsewhere"_s, 30, 5.0, 1.0, {{reading, 20}}}}
            << QStringList{u"elsewhere"_s, u"here"_s};
        // Only the reading state qualifies: read, want and abandoned rows are dropped despite
        // recent activity, and "never" has no mark at all.
        QTest::newRow("only articles being read")
            << QList<Shape>{{u"read"_s, 30, 1.0, {}, {{ReadingState::read, 1}}},
                            {u"want"_s, 30, {}, {}, {{ReadingState::want, 1}}},
                            {u"abandoned"_s, 30, 1.0, {}, {{ReadingState::abandoned, 1}}},
                            {u"never"_s, 1},
                            {u"reading"_s, 30, 4.0, {}, {{reading, 4}}}}
            << QStringList{u"reading"_s};
        // "server" has no local mark, so the server's reading state applies. "finished here" is
        // locally read 2 days ago, which overrides the server's reading, so it is left out.
        QTest::newRow("the server's state when there is no local one, the local one over it")
            << QList<Shape>{{u"server"_s, 30, {}, {}, {}, {{reading, 1}}},
                            {u"finished here"_s,
                             30,
                             {},
                             {},
                             {{ReadingState::read, 2}},
                             {{reading, 1}}}}
            << QStringList{u"server"_s};
        // Eight reading rows with positions 0 to 7 days old; the six most recent, r0 to r5, are
        // expected in that order.
        QList<Shape> many;
        for (int i = 0; i < 8; ++i)
            many.append({u"r%1"_s.arg(i), 30, double(i), {}, {{reading, 20}}});
        QTest::newRow("six at most")
            << many << QStringList{u"r0"_s, u"r1"_s, u"r2"_s, u"r3"_s, u"r4"_s, u"r5"_s};
    }

    void continueReading() {
        QFETCH(QList<Shape>, shelf);
        QFETCH(QStringList, expected);
        QCOMPARE(homeDigestIds(HomeDigest::of(homeDigestShelf(shelf), kNow).continueReading),
                 expected);
    }

    // The rows are deliberately given out of order and with mixed conversion statuses. The
    // expectation is by creation age alone: a(1), b(2), c(3), d(4), e(5), f(6) days; g at 40 days
    // is the seventh and is not listed.
    void recentlyAddedIsNewestFirstWhateverTheConversion() {
        const auto shelf = homeDigestShelf({{u"b"_s, 2, {}, {}, {}, {}, ArticleStatus::error},
                                            {u"a"_s, 1, {}, {}, {}, {}, ArticleStatus::queued},
                                            {u"g"_s, 40},
                                            {u"c"_s, 3},
                                            {u"d"_s, 4, {}, {}, {}, {}, ArticleStatus::converting},
                                            {u"f"_s, 6},
                                            {u"e"_s, 5}});
        QCOMPARE(homeDigestIds(HomeDigest::of(shelf, kNow).recentlyAdded),
                 (QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s}));
        // An empty shelf yields an empty list rather than failing.
        QVERIFY(HomeDigest::of({}, kNow).recentlyAdded.empty());
    }

    // Statuses and availabilities travel as int columns and are cast back in the test slot. A
    // downloaded copy wins over the status, as the last row shows with an error status. A ready
    // but absent article is "downloading" when online and "notDownloaded" when offline.
    void availability_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("downloaded");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<int>("expected");
        using A = HomeDigest::Availability;
        QTest::newRow("queued") << int(ArticleStatus::queued) << false << false << int(A::queued);
        QTest::newRow("converting")
            << int(ArticleStatus::converting) << false << false << int(A::converting);
        QTest::newRow("failed") << int(ArticleStatus::error) << false << false << int(A::failed);
        QTest::newRow("converted, on its way")
            << int(ArticleStatus::ready) << false << false << int(A::downloading);
        QTest::newRow("converted, offline and not here")
            << int(ArticleStatus::ready) << false << true << int(A::notDownloaded);
        QTest::newRow("here") << int(ArticleStatus::ready) << true << true << int(A::readable);
        QTest::newRow("here, a later conversion failed")
            << int(ArticleStatus::error) << true << false << int(A::readable);
    }

    void availability() {
        QFETCH(int, status);
        QFETCH(bool, downloaded);
        QFETCH(bool, offline);
        QFETCH(int, expected);
        LocalArticle article;
        article.meta.status = ArticleStatus(status);
        if (downloaded)
            article.downloadedConvertedAt = 1;
        QCOMPARE(int(HomeDigest::availability(article, offline)), expected);
    }

    // Rows reach the three counts by separate routes. Read marks at 0.1 and 6.9 days count as
    // finished, but one at 8 days does not. A server read counts unless a newer local mark
    // reopened the article. Opened uses the newer of local and server position, so 10/3 days
    // counts and 12/9 does not. Added covers 0.2 and 6.5 days but not 7.5.
    void week_data() {
        QTest::addColumn<QList<Shape>>("shelf");
        QTest::addColumn<int>("finished");
        QTest::addColumn<int>("opened");
        QTest::addColumn<int>("added");
        const auto read = ReadingState::read;
        QTest::newRow("finished within seven days, not before")
            << QList<Shape>{{u"today"_s, 30, {}, {}, {{read, 0.1}}},
                            {u"six days"_s, 30, {}, {}, {{read, 6.9}}},
                            {u"eight days"_s, 30, {}, {}, {{read, 8}}}}
            << 2 << 0 << 0;
        QTest::newRow("finished on another device; taken back here")
            << QList<Shape>{{u"server"_s, 30, {}, {}, {}, {{read, 1}}},
                            {u"reopened"_s,
                             30,
                             {},
                             {},
                             {{ReadingState::reading, 0.5}},
                             {{read, 1}}}}
            << 1 << 0 << 0;
        QTest::newRow("read on here or elsewhere within seven days")
            << QList<Shape>{{u"here"_s, 30, 2.0},
                            {u"elsewhere"_s, 30, 10.0, 3.0},
                            {u"long ago"_s, 30, 12.0, 9.0}}
            << 0 << 2 << 0;
        QTest::newRow("added within seven days")
            << QList<Shape>{{u"new"_s, 0.2}, {u"week"_s, 6.5}, {u"old"_s, 7.5}} << 0 << 0 << 2;
    }

    void week() {
        QFETCH(QList<Shape>, shelf);
        QFETCH(int, finished);
        QFETCH(int, opened);
        QFETCH(int, added);
        const HomeDigest::Week week = HomeDigest::of(homeDigestShelf(shelf), kNow).week;
        QCOMPARE(week.finished, finished);
        QCOMPARE(week.opened, opened);
        QCOMPARE(week.added, added);
    }
};

// Runs the test class without creating a GUI application.
QTEST_GUILESS_MAIN(TestHomeDigest)
#include "tst_home_digest.moc"
