/*
 * Builds a LocalLibrary deterministically from one seeded generator. Every random choice, from
 * article ids to the annotation revision, is drawn from the same Gen in a fixed order. So the same
 * shape and seed give the same library, and adding, removing or reordering one draw shifts every
 * value after it. Articles are made first and their ids kept, so excerpts, highlights and
 * collections can point at them.
 */
#include "support/library_generator.h"

#include <QJsonArray>
#include <QRandomGenerator>

namespace {

// The word pool mixes plain ASCII words with accented and non-Latin ones, so even output without
// awkward text holds multi-byte UTF-8.
const QStringList kWords = {
    "analysis",  "protein", "network", "learning", "ecology",    "transport", "quantum",
    "soil",      "model",   "urban",   "climate",  "neural",     "growth",    "evidence",
    "coração",   "ação",    "música",  "über",     "naïve",      "Øresund",   "日本語",
    "statistic", "cell",    "policy",  "river",    "simulation", "genome",    "matrix"};

class Gen {
public:
    Gen(quint32 seed, bool awkward) : m_rng(seed), m_awkward(awkward) {}

    // Answers 0 to n-1. For example, below(4) gives 0–3, so below(4) == 0 is a one-in-four chance;
    // every odds test below uses this pattern.
    int below(int n) { return int(m_rng.bounded(quint32(n))); }
    // The bounded draw is 0 to 1999999999 and is multiplied by 100. Values therefore lie between
    // 1600000000000 and 1799999999900 and are always multiples of 100.
    qint64 time() { return 1600000000000 + qint64(m_rng.bounded(quint32(2000000000))) * 100; }

    QString words(int n) {
        QString out;
        for (int i = 0; i < n; ++i) {
            if (i)
                out += QLatin1Char(' ');
            out += kWords[below(int(kWords.size()))];
        }
        // With awkward text on, one call in three appends awkward() directly after the last word,
        // with no space. words(0) then answers only those characters; otherwise it answers an
        // empty string.
        if (m_awkward && below(3) == 0)
            out += awkward();
        return out;
    }

    // A piece of text with characters from every class that needs care when escaping.
    QString awkward() {
        static const QList<QString> pieces = {
            QStringLiteral("\"quoted\""),  QStringLiteral("back\\slash"),
            QStringLiteral("a/b"),         QString(QChar(0)),
            QString(QChar(0x1f)),          QStringLiteral("\t\n\r\b\f"),
            QString(QChar(0x7f)),          QString(QChar(0x80)),
            QString(QChar(0x7ff)),         QString(QChar(0x800)),
            QString(QChar(0xfffd)),        QString(QChar(0xffff)),
            QString(QChar(0x2028)),        QStringLiteral("😀"),
            QString(QChar(0xd800)),        QString(QChar(0xdfff)),
            QStringLiteral("\u00e9\u0301")};
        QString out;
        // Takes one to four pieces, and the same piece may repeat.
        const int n = 1 + below(4);
        for (int i = 0; i < n; ++i)
            out += pieces[below(int(pieces.size()))];
        return out;
    }

    // Answers nothing one time in four, which leaves optional fields unset.
    std::optional<QString> maybe(const QString& text) {
        return below(4) == 0 ? std::nullopt : std::optional<QString>(text);
    }

    QJsonObject csl(const QString& title) {
        QJsonArray authors;
        for (int i = 0; i < 5; ++i)
            authors.append(QJsonObject{{"family", words(1)}, {"given", words(1)}});
        // Worked values: draws of 234 and 56 give the DOI "10.1234/56". The page start is 0–299
        // and the end is 300–329, so the end always comes after the start. The year is 1990–2024
        // and the month 1–12. The score is a fraction from below(1000)/7.0 half the time and an
        // integer otherwise, so both JSON number forms appear.
        return QJsonObject{
            {"type", "article-journal"},
            {"title", title},
            {"author", authors},
            {"container-title", words(3)},
            {"DOI", QStringLiteral("10.%1/%2").arg(1000 + below(9000)).arg(below(1000000))},
            {"volume", QString::number(below(80))},
            {"page", QStringLiteral("%1-%2").arg(below(300)).arg(300 + below(30))},
            {"issued",
             QJsonObject{{"date-parts", QJsonArray{QJsonArray{1990 + below(35), 1 + below(12)}}}}},
            {"abstract", words(40)},
            {"score", below(2) ? QJsonValue(below(1000) / 7.0) : QJsonValue(below(100))}};
    }

    Anchor anchor() {
        const int start = below(200);
        // The third value is the first plus 0 to 2, so it is never below the first.
        return Anchor{start, below(500), start + below(3), below(500)};
    }

private:
    QRandomGenerator m_rng;
    bool m_awkward;
};

} // namespace

LocalLibrary generateLibrary(const LibraryShape& shape, quint32 seed) {
    Gen g(seed, shape.awkwardText);
    LocalLibrary lib;
    QStringList articleIds;
    for (int i = 0; i < shape.articles; ++i) {
        auto a = std::make_shared<LocalArticle>();
        Article& m = a->meta;
        // The index i keeps ids unique, and the random suffix varies them between seeds, e.g.
        // "art-3-4711".
        m.id = QStringLiteral("art-%1-%2").arg(i).arg(g.below(100000));
        m.filename = g.words(2) + QStringLiteral(".pdf");
        m.title = g.maybe(g.words(8));
        // Picks one of the first four ArticleStatus enumerators. The error text and code are set
        // only for the error status, and convertedAt only for ready.
        m.status = static_cast<ArticleStatus>(g.below(4));
        if (m.status == ArticleStatus::error) {
            m.error = g.words(3);
            m.errorCode = QStringLiteral("pdf_read_failed");
        }
        m.createdAt = g.time();
        if (m.status == ArticleStatus::ready)
            m.convertedAt = g.time();
        if (g.below(2))
            m.progress = Progress{g.below(300), g.below(800), g.below(101) / 100.0, g.time()};
        m.publisher = g.maybe(g.words(2));
        m.journal = g.maybe(g.words(3));
        for (int t = g.below(5); t > 0; --t)
            m.topics.append(g.words(1));
        if (g.below(2))
            m.coverAt = g.time();
        if (g.below(2))
            m.readingState =
                ReadingMark{static_cast<ReadingState>(g.below(5)), g.time(), g.below(2) == 0};
        // Nine articles in ten get CSL data, titled with the title, or with the file name when
        // there is no title.
        if (g.below(10))
            m.csl = g.csl(m.title.value_or(m.filename));
        m.cslIncomplete = g.below(3) == 0;
        const QStringList statuses = {"none", "queued", "translating", "ready", "error"};
        m.translation.status = statuses[g.below(5)];
        if (m.translation.status == "ready")
            m.translation.translatedAt = g.time();
        if (m.translation.status == "error")
            m.translation.error = g.words(2);
        if (g.below(2)) {
            a->progress = std::make_shared<const Progress>(
                Progress{g.below(300), g.below(800), g.below(1001) / 1000.0, g.time()});
            a->progressDirty = g.below(2);
        }
        // A downloaded conversion exists only when the server has one, in three cases of four, and
        // it carries the same value, so that download is current.
        if (m.convertedAt && g.below(4))
            a->downloadedConvertedAt = m.convertedAt;
        if (g.below(2)) {
            a->mark = std::make_shared<const ReadingMark>(
                ReadingMark{static_cast<ReadingState>(g.below(5)), g.time(), g.below(2) == 0});
            a->markDirty = g.below(2);
        }
        if (m.coverAt && g.below(2))
            a->downloadedCoverAt = m.coverAt;
        if (m.translation.translatedAt && g.below(2))
            a->downloadedTranslatedAt = m.translation.translatedAt;
        articleIds.append(m.id);
        lib.articles.insert(m.id, std::move(a));
    }
    // Answers "none" when there are no articles, so annotations and collections then name an id
    // that is absent from lib.articles. Repeated draws can name the same article twice.
    auto someArticle = [&] {
        return articleIds.isEmpty() ? QStringLiteral("none")
                                    : articleIds[g.below(int(articleIds.size()))];
    };
    // Half of the uploads carry a "file_too_large" error.
    for (int i = 0; i < shape.uploads; ++i)
        lib.uploads.append(PendingUpload{
            QStringLiteral("/library/uploads/%1.pdf").arg(g.time()), g.words(2) + ".pdf",
            g.below(2) ? std::nullopt : std::optional<QString>("file_too_large")});
    QStringList workIds;
    for (int i = 0; i < shape.works; ++i) {
        // Braced initializers evaluate their elements left to right, so the draws within one
        // initializer keep a fixed order and the seed stays reproducible.
        Work w{QStringLiteral("work-%1").arg(i), g.words(3), static_cast<CitationStyle>(g.below(3)),
               g.time(), g.below(10) == 0};
        workIds.append(w.id);
        lib.works.insert(w.id, w);
    }
    for (int i = 0; i < shape.excerpts; ++i) {
        const QString articleId = someArticle();
        // The lookup finds nothing only for the "none" id; the source then stays an empty object.
        const LocalArticlePtr* article = lib.articles.find(articleId);
        QJsonObject source;
        if (article) {
            source.insert("title", (*article)->meta.displayTitle());
            source.insert("csl", (*article)->meta.csl ? QJsonValue((*article)->meta.csl->object())
                                                      : QJsonValue(QJsonValue::Null));
        }
        // "w" stands in as the work id when the shape has no works.
        Excerpt e{QStringLiteral("ex-%1").arg(i),
                  workIds.isEmpty() ? QStringLiteral("w") : workIds[g.below(int(workIds.size()))],
                  articleId,
                  g.anchor(),
                  g.words(25),
                  g.maybe(g.words(10)),
                  source,
                  g.time(),
                  g.time(),
                  g.below(20) == 0};
        lib.excerpts.insert(e.id, e);
        // One excerpt in five is marked as having unsynced changes; highlights use the same odds.
        if (g.below(5) == 0)
            lib.dirtyAnnotations.insert(e.key());
    }
    for (int i = 0; i < shape.highlights; ++i) {
        Highlight h{QStringLiteral("hl:%1").arg(i),
                    someArticle(),
                    g.anchor(),
                    g.words(12),
                    g.time(),
                    g.time(),
                    g.below(20) == 0};
        lib.highlights.insert(h.id, h);
        if (g.below(5) == 0)
            lib.dirtyAnnotations.insert(h.key());
    }
    for (int i = 0; i < shape.collections; ++i) {
        Collection c{QStringLiteral("col-%1").arg(i),
                     g.words(2),
                     static_cast<CollectionColor>(g.below(6)),
                     g.maybe(g.words(6)),
                     {},
                     g.time(),
                     g.time(),
                     false};
        // Adds 0 to 19 article ids, and duplicates are possible.
        for (int k = g.below(20); k > 0; --k)
            c.articleIds.append(someArticle());
        lib.collections.insert(c.id, c);
    }
    lib.annotationsRev = g.below(100000);
    return lib;
}
