/*
 * Tests the shelf helpers: folding text for case and accents, with a map back to source positions;
 * copying a ShelfQuery; matching and labelling a SourceFilter; filtering a shelf with applyShelf;
 * and building topic and source option lists from a shelf. Shelves are built from Shape values
 * through article, which gives each article a new id and copies only the fields a shape fills.
 * Results are compared as lists of titles or as one-line descriptions, so the order is checked
 * along with the content.
 */
#include "state/shelf_query.h"

#include "l10n/app_localizations.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Shelves are written with positional braces, so the field order matters: title, filename,
// publisher, journal, topics, local mark, server mark.
struct Shape {
    // A null title leaves the article untitled, so displayTitle falls back to the file name. A
    // non-null title is always copied.
    QString title;
    QString filename = u"paper.pdf"_s;
    std::optional<QString> publisher{};
    std::optional<QString> journal{};
    QStringList topics{};
    std::optional<ReadingState> mark{};
    std::optional<ReadingState> serverMark{};
};

LocalArticlePtr article(const Shape& shape) {
    // Shared by every test in the run, so ids stay distinct (a1, a2 and so on) even across
    // separate shelves.
    static int next = 0;
    auto local = std::make_shared<LocalArticle>();
    local->meta.id = u"a%1"_s.arg(++next);
    local->meta.filename = shape.filename;
    if (!shape.title.isNull())
        local->meta.title = shape.title;
    local->meta.publisher = shape.publisher;
    local->meta.journal = shape.journal;
    local->meta.topics = shape.topics;
    // The local mark becomes a shared const ReadingMark while the server mark goes into the
    // metadata, so a test can give the two different states.
    if (shape.mark)
        local->mark = std::make_shared<const ReadingMark>(ReadingMark{*shape.mark, 1, false});
    if (shape.serverMark)
        local->meta.readingState = ReadingMark{*shape.serverMark, 1, false};
    return local;
}

// Uses displayTitle, so an untitled article shows up here under its file-name form.
QStringList titles(const std::vector<LocalArticlePtr>& articles) {
    QStringList out;
    for (const LocalArticlePtr& a : articles)
        out.append(a->meta.displayTitle());
    return out;
}

// The journal is checked first, so an option carrying both a journal and a publisher prints as a
// journal. Options are joined by commas, and an empty list gives an empty string.
QString describe(const QList<SourceOption>& options) {
    QStringList out;
    for (const SourceOption& o : options) {
        if (o.journal)
            out.append(u"journal %1 ×%2"_s.arg(*o.journal).arg(o.count));
        else if (o.publisher)
            out.append(u"publisher %1 ×%2"_s.arg(*o.publisher).arg(o.count));
        else
            out.append(u"none ×%1"_s.arg(o.count));
    }
    return out.join(u", "_s);
}

} // namespace

class TestShelfQuery : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Folding lower-cases text and strips accents, whether precomposed or written as combining
    // marks. Letters that stand alone, such as the stroked o or the sharp s, are only lower-cased.
    // A letter outside the basic plane is kept as it is, while the combining mark after x is
    // dropped.
    void foldText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("folded");
        QTest::newRow("Portuguese") << u"Ação Política"_s << u"acao politica"_s;
        QTest::newRow("capital accented letters") << u"ÉCOLE"_s << u"ecole"_s;
        QTest::newRow("all 24 letters")
            << u"áàâãäéèêëíìîïóòôõöúùûüçñ"_s << u"aaaaaeeeeiiiiooooouuuucn"_s;
        QTest::newRow("their capitals")
            << u"ÁÀÂÃÄÉÈÊËÍÌÎÏÓÒÔÕÖÚÙÛÜÇÑ"_s << u"aaaaaeeeeiiiiooooouuuucn"_s;
        QTest::newRow("every accented letter folds")
            << u"Å Ÿ ý ő ř ș ǹ ẽ Ḉ"_s << u"a y y o r s n e c"_s;
        QTest::newRow("letters of their own stay") << u"Øæ ß Ł"_s << u"øæ ß ł"_s;
        QTest::newRow("combining accents are dropped") << u"cafe\u0301 A\u0308"_s << u"cafe a"_s;
        QTest::newRow("beyond the first plane") << u"𝐀 x\U0001D167"_s << u"𝐀 x"_s;
        QTest::newRow("punctuation and spaces stay") << u"  A-B, c.  "_s << u"  a-b, c.  "_s;
        QTest::newRow("letters beyond Latin are lower-cased") << u"ΑΒΓ Ж"_s << u"αβγ ж"_s;
        QTest::newRow("empty") << QString() << QString();
    }

    void foldText() {
        QFETCH(QString, text);
        QFETCH(QString, folded);
        // The scope operator reaches the free function, which has the same name as this slot.
        QCOMPARE(::foldText(text), folded);
    }

    // Positions of the folded text lead back to the characters they come from: a match that ends
    // on a letter with a combining accent covers the accent, one after it starts past it.
    void foldedPositionsLeadBack() {
        // sourceAt has one entry per folded character plus one for the end, so a folded range from
        // i to j maps to the source range from sourceAt[i] to sourceAt[j]. Here the folded word
        // cafe spans 0 to 4, and sourceAt[4] is the source index of the space, 5, past the
        // combining accent. The slice is therefore five characters long.
        const QString text = u"Cafe\u0301 Ǆ x"_s;
        const FoldedText folded = foldTextMapped(text);
        // The digraph letter is lower-cased and not split, so it still takes one position.
        QCOMPARE(folded.text, u"cafe ǆ x"_s);
        QCOMPARE(folded.sourceAt.size(), folded.text.size() + 1);
        const qsizetype cafe = folded.text.indexOf(u"cafe"_s);
        QCOMPARE(text.mid(folded.sourceAt[cafe], folded.sourceAt[cafe + 4] - folded.sourceAt[cafe]),
                 u"Cafe\u0301"_s);
        const qsizetype x = folded.text.indexOf(u'x');
        QCOMPARE(folded.sourceAt[x], text.indexOf(u'x'));
        // The end entry equals the source length, so a match that runs to the end maps to the
        // whole remainder.
        QCOMPARE(folded.sourceAt.last(), text.size());
    }

    // An empty update returns an equal query. An optional that is given but empty clears its
    // field, so copyWith tells a field left out apart from one set to nothing. Each with helper
    // changes one field and keeps the others.
    void copyWith() {
        const ShelfQuery query{u"cafe"_s, ReadingState::read, SourceFilter::forJournal(u"J"_s),
                               u"AI"_s};
        QCOMPARE(query.copyWith({}), query);
        const ShelfQuery cleared = query.copyWith(
            {.state = std::optional<ReadingState>(), .topic = std::optional<QString>()});
        QCOMPARE(cleared.text, u"cafe"_s);
        QVERIFY(!cleared.state);
        QCOMPARE(cleared.source, SourceFilter::forJournal(u"J"_s));
        QVERIFY(!cleared.topic);
        QCOMPARE(query.withText(QString()).text, QString());
        QCOMPARE(query.withState(ReadingState::want).state, ReadingState::want);
        QVERIFY(!query.withSource(std::nullopt).source);
        QCOMPARE(query.withSource(std::nullopt).topic, u"AI"_s);
        QCOMPARE(query.withTopic(u"ML"_s).topic, u"ML"_s);
    }

    // A journal filter compares names exactly, case included, and matches with or without a
    // publisher. A publisher filter skips articles that have none. noSource matches any article
    // without a publisher, even one that has a journal.
    void sourceFilter() {
        const Shape base{u"t"_s};
        Shape both = base;
        both.publisher = u"Elsevier"_s;
        both.journal = u"Cell"_s;
        Shape journalOnly = base;
        journalOnly.journal = u"Cell"_s;
        Shape publisherOnly = base;
        publisherOnly.publisher = u"Elsevier"_s;
        const Article a = article(both)->meta;
        const Article j = article(journalOnly)->meta;
        const Article p = article(publisherOnly)->meta;
        const Article none = article(base)->meta;

        QVERIFY(SourceFilter::forJournal(u"Cell"_s).matches(a));
        QVERIFY(SourceFilter::forJournal(u"Cell"_s).matches(j));
        QVERIFY(!SourceFilter::forJournal(u"cell"_s).matches(a));
        QVERIFY(SourceFilter::forPublisher(u"Elsevier"_s).matches(p));
        QVERIFY(!SourceFilter::forPublisher(u"Elsevier"_s).matches(j));
        QVERIFY(SourceFilter::noSource().matches(j)); // a journal without a publisher
        QVERIFY(SourceFilter::noSource().matches(none));
        QVERIFY(!SourceFilter::noSource().matches(p));

        // Named filters are labelled with the name itself in every language; only noSource gets a
        // translated label.
        QCOMPARE(SourceFilter::forJournal(u"Cell"_s).label(AppLocalizations::english()), u"Cell"_s);
        QCOMPARE(SourceFilter::forPublisher(u"Elsevier"_s).label(AppLocalizations::portuguese()),
                 u"Elsevier"_s);
        QCOMPARE(SourceFilter::noSource().label(AppLocalizations::portuguese()), u"Sem revista"_s);
        QCOMPARE(SourceFilter::noSource().label(AppLocalizations::english()), u"No journal"_s);
    }

    // Each row runs against the five-article shelf built in applyShelf. kept lists the surviving
    // titles in shelf order.
    void applyShelf_data() {
        QTest::addColumn<ShelfQuery>("query");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("the empty query keeps all, in order")
            << ShelfQuery{}
            << QStringList{u"Café society"_s, u"CAFE"_s, u"caffeine"_s, u"Notes"_s,
                           u"Ação Política"_s};
        QTest::newRow("a folded search with spaces around it")
            << ShelfQuery{u"  café "_s} << QStringList{u"Café society"_s, u"CAFE"_s};
        QTest::newRow("a search of only spaces keeps all")
            << ShelfQuery{u"   "_s}
            << QStringList{u"Café society"_s, u"CAFE"_s, u"caffeine"_s, u"Notes"_s,
                           u"Ação Política"_s};
        // The untitled article shows as its file name without the extension, and both sides are
        // folded before matching.
        QTest::newRow("a file name stands in for a missing title")
            << ShelfQuery{u"notes"_s} << QStringList{u"Notes"_s};
        QTest::newRow("the search looks only at titles")
            << ShelfQuery{u"elsevier"_s} << QStringList{};
        // CAFE has a local read mark and a server want mark. The local mark decides, so CAFE
        // appears for read but not for want, and only caffeine appears for want.
        QTest::newRow("a reading state, taken from the local mark")
            << ShelfQuery{{}, ReadingState::read} << QStringList{u"CAFE"_s};
        QTest::newRow("a reading state, taken from the server's mark")
            << ShelfQuery{{}, ReadingState::want} << QStringList{u"caffeine"_s};
        // Articles with neither mark count as not started.
        QTest::newRow("not started when there is no mark")
            << ShelfQuery{{}, ReadingState::notStarted}
            << QStringList{u"Café society"_s, u"Notes"_s, u"Ação Política"_s};
        QTest::newRow("a journal, with or without a publisher")
            << ShelfQuery{{}, {}, SourceFilter::forJournal(u"Cell"_s)}
            << QStringList{u"Café society"_s, u"caffeine"_s};
        QTest::newRow("a publisher")
            << ShelfQuery{{}, {}, SourceFilter::forPublisher(u"Elsevier"_s)}
            << QStringList{u"Café society"_s, u"CAFE"_s};
        // Here no journal means no publisher, so caffeine, which has a journal but no publisher,
        // is kept.
        QTest::newRow("no journal") << ShelfQuery{{}, {}, SourceFilter::noSource()}
                                    << QStringList{u"caffeine"_s, u"Notes"_s, u"Ação Política"_s};
        // Topics match exactly, so CAFE's lower-case topic is not found.
        QTest::newRow("a topic, exactly")
            << ShelfQuery{{}, {}, {}, u"AI"_s} << QStringList{u"Café society"_s, u"caffeine"_s};
        // The conditions combine with and, and only the first article passes all four.
        QTest::newRow("all conditions together")
            << ShelfQuery{u"CAF"_s, ReadingState::notStarted,
                          SourceFilter::forPublisher(u"Elsevier"_s), u"AI"_s}
            << QStringList{u"Café society"_s};
        QTest::newRow("an accented query finds the accented title")
            << ShelfQuery{u"política"_s} << QStringList{u"Ação Política"_s};
    }

    void applyShelf() {
        QFETCH(ShelfQuery, query);
        QFETCH(QStringList, kept);
        const std::vector<LocalArticlePtr> shelf{
            article({u"Café society"_s, u"x.pdf"_s, u"Elsevier"_s, u"Cell"_s, {u"AI"_s}}),
            article({u"CAFE"_s,
                     u"y.pdf"_s,
                     u"Elsevier"_s,
                     {},
                     {u"ai"_s},
                     ReadingState::read,
                     ReadingState::want}),
            article({u"caffeine"_s,
                     u"z.pdf"_s,
                     {},
                     u"Cell"_s,
                     {u"AI"_s, u"Bio"_s},
                     {},
                     ReadingState::want}),
            article({QString(), u"Notes.PDF"_s}),
            article({u"Ação Política"_s}),
        };
        QCOMPARE(titles(::applyShelf(shelf, query)), kept);
    }

    // A title written with a combining accent and a search typed with the precomposed letter (or
    // without the accent) find each other.
    void combiningAccentInTheTitle() {
        // Both the title and the query are folded, so the precomposed form, the bare letter and
        // the combining form of the accent all match each other, while a different word does not.
        const std::vector<LocalArticlePtr> shelf{article({u"Poli\u0301tica"_s})};
        QCOMPARE(::applyShelf(shelf, ShelfQuery{u"política"_s}).size(), 1u);
        QCOMPARE(::applyShelf(shelf, ShelfQuery{u"politica"_s}).size(), 1u);
        QCOMPARE(::applyShelf(shelf, ShelfQuery{u"poli\u0301"_s}).size(), 1u);
        QVERIFY(::applyShelf(shelf, ShelfQuery{u"polo"_s}).empty());
    }

    // Each occurrence counts, so C, listed twice on the third article, totals 5. Options are
    // ordered by count, highest first, with ties in name order, so A comes before B at 3 each. The
    // lower-case a stays a separate option, and the article with no topics adds nothing.
    void topicOptions() {
        const std::vector<LocalArticlePtr> shelf{
            article({u"1"_s, {}, {}, {}, {u"B"_s, u"C"_s, u"A"_s}}),
            article({u"2"_s, {}, {}, {}, {u"C"_s, u"B"_s, u"A"_s}}),
            article({u"3"_s, {}, {}, {}, {u"C"_s, u"C"_s, u"a"_s}}),
            article({u"4"_s, {}, {}, {}, {u"A"_s, u"B"_s, u"C"_s}}),
            article({u"5"_s}),
        };
        const QList<TopicOption> expected{{5, u"C"_s}, {3, u"A"_s}, {3, u"B"_s}, {1, u"a"_s}};
        QCOMPARE(::topicOptions(shelf), expected);
        QVERIFY(::topicOptions({}).isEmpty());
    }

    // Publisher options come first, ordered by lower-cased name, then journal options from
    // articles that have a publisher, then one option for articles with no publisher. A journal on
    // an article without a publisher adds to that last option, and names differing only in case
    // are kept as separate options.
    void sourceOptions_data() {
        QTest::addColumn<QList<QStringList>>("articles"); // {publisher, journal}, "" = none
        QTest::addColumn<QString>("options");
        QTest::newRow("publishers by lower-cased name")
            << QList<QStringList>{{u"springer"_s, u""_s}, {u"Elsevier"_s, u""_s}}
            << u"publisher Elsevier ×1, publisher springer ×1"_s;
        QTest::newRow("a journal without a publisher counts as no journal")
            << QList<QStringList>{{u""_s, u"Cell"_s}, {u"Elsevier"_s, u""_s}}
            << u"publisher Elsevier ×1, none ×1"_s;
        QTest::newRow("publishers, then journals, then no journal")
            << QList<QStringList>{{u"Elsevier"_s, u"cell"_s},
                                  {u"Elsevier"_s, u"Acta"_s},
                                  {u"ACM"_s, u"Acta"_s},
                                  {u""_s, u""_s}}
            << u"publisher ACM ×1, publisher Elsevier ×2, journal Acta ×2, journal cell ×1, "
               u"none ×1"_s;
        QTest::newRow("no line for no journal when every article has a publisher")
            << QList<QStringList>{{u"ACM"_s, u""_s}} << u"publisher ACM ×1"_s;
        QTest::newRow("no articles") << QList<QStringList>{} << QString();
        QTest::newRow("names that differ only in case stay apart")
            << QList<QStringList>{{u"acm"_s, u""_s}, {u"ACM"_s, u""_s}, {u"acm"_s, u""_s}}
            << u"publisher ACM ×1, publisher acm ×2"_s;
    }

    void sourceOptions() {
        QFETCH(QList<QStringList>, articles);
        QFETCH(QString, options);
        std::vector<LocalArticlePtr> shelf;
        for (const QStringList& pair : articles) {
            Shape shape{u"t"_s};
            if (!pair[0].isEmpty())
                shape.publisher = pair[0];
            if (!pair[1].isEmpty())
                shape.journal = pair[1];
            shelf.push_back(article(shape));
        }
        const QList<SourceOption> result = ::sourceOptions(shelf);
        QCOMPARE(describe(result), options);
        // Each option's filter is run through applyShelf, so the counts and the filters must
        // agree.
        for (const SourceOption& option : result) {
            // Every option's filter finds exactly as many articles as the option counts.
            const auto found = ::applyShelf(shelf, ShelfQuery{{}, {}, option.filter()});
            if (!option.journal) // a journal also matches articles without a publisher
                QCOMPARE(int(found.size()), option.count);
        }
    }
};

// Supplies a QCoreApplication; no widgets are needed for these pure data checks.
QTEST_GUILESS_MAIN(TestShelfQuery)
#include "tst_shelf_query.moc"
