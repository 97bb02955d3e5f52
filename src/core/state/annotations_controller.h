#pragma once

#include "data/annotations.h"
#include "data/models.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QRandomGenerator>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class LibraryController;

// The one place through which the screens read and change the user's annotations: highlights,
// excerpts, works (reference projects that gather excerpts) and collections of articles. It
// owns no records: they live in the LocalLibrary of the library controller, beside the set of
// dirty annotation keys that the sync uploads.
//
// Every change replaces one record in its map by a new record (keeping its place), adds the
// record's annotation key to the dirty set and asks the library controller to persist and sync;
// the library controller then notifies at once, which this controller passes on as changed().
// Records are never removed here: deleting sets the deleted flag and a new update time.
// Commands that find nothing to change (an unknown or deleted id, a blank name where one is
// required) neither write nor mark nor notify. No operation throws.
class AnnotationsController : public QObject {
    Q_OBJECT

public:
    // Microseconds since the Unix epoch.
    using Clock = std::function<qint64()>;

    // The library controller must outlive this controller.
    explicit AnnotationsController(LibraryController* library, QObject* parent = nullptr);

    // The library whose annotations these are.
    [[nodiscard]] LibraryController* library() const { return m_library; }
    ~AnnotationsController() override;

    [[nodiscard]] LibraryController& libraryController() const { return *m_library; }

    // Queries: fresh lists of record values.

    // The article's highlights that are not deleted, in the library's order.
    [[nodiscard]] QList<Highlight> highlightsOf(const QString& articleId) const;
    // The article's excerpts that are not deleted and whose work exists and is not deleted, in
    // reading order.
    [[nodiscard]] QList<Excerpt> excerptsInArticle(const QString& articleId) const;
    // The work's excerpts that are not deleted, from any article, in reading order (excerpts of
    // several articles are interleaved by position).
    [[nodiscard]] QList<Excerpt> excerptsOf(const QString& workId) const;
    // The works that are not deleted, by name compared in lower case.
    [[nodiscard]] QList<Work> works() const;
    // The work, or none when it is missing or deleted.
    [[nodiscard]] std::optional<Work> work(const QString& workId) const;
    // The collections that are not deleted, by folded name.
    [[nodiscard]] QList<Collection> collections() const;
    // The collection's articles that are on the shelf, newest first; empty for a missing or
    // deleted collection.
    [[nodiscard]] std::vector<LocalArticlePtr> articlesIn(const QString& collectionId) const;
    // articlesIn of every collection that is not deleted, by collection id, in one pass over
    // the shelf (views of many collections at once).
    [[nodiscard]] QHash<QString, std::vector<LocalArticlePtr>> articlesInEach() const;

    // Commands.

    Highlight addHighlight(const QString& articleId, const Anchor& anchor, const QString& text);
    // Also for a highlight already removed: its update time moves and it is sent again.
    void removeHighlight(const QString& highlightId);
    // The comment is trimmed (blank means none). The source keeps the article's display title
    // and bibliographic data as the library holds them now (null when it has no such article).
    // The work id is not checked.
    Excerpt saveExcerpt(const Anchor& anchor, const QString& articleId, const QString& text,
                        const QString& workId,
                        const std::optional<QString>& comment = std::nullopt);
    // Trimmed; a blank comment removes it.
    void setComment(const QString& excerptId, const QString& comment);
    // Marks the excerpt deleted; its comment is kept.
    void deleteExcerpt(const QString& excerptId);
    // The name is trimmed; an empty name is accepted.
    Work createWork(const QString& name, CitationStyle style);
    // A blank name changes nothing.
    void renameWork(const QString& workId, const QString& name);
    void setStyle(const QString& workId, CitationStyle style);
    // Deletes the work's excerpts in reading order, then the work.
    void deleteWork(const QString& workId);
    // Answers the new collection's id. A blank description means none.
    QString createCollection(const QString& name, CollectionColor color,
                             const QStringList& articleIds,
                             const std::optional<QString>& description = std::nullopt);
    // A blank name keeps the old name (colour and description still change); a blank
    // description removes it; the articles are kept.
    void updateCollection(const QString& collectionId, const QString& name, CollectionColor color,
                          const std::optional<QString>& description);
    // A blank name changes nothing.
    void renameCollection(const QString& collectionId, const QString& name);
    void setCollectionArticles(const QString& collectionId, const QStringList& articleIds);
    void deleteCollection(const QString& collectionId);
    // For every collection: a chosen one without the article gets it at its end, one not
    // chosen loses every occurrence of it; the others are not touched.
    void addToCollections(const QString& articleId, const QSet<QString>& chosenCollectionIds);

    // Stops passing on the library controller's notifications.
    void dispose();
    [[nodiscard]] bool isDisposed() const { return m_disposed; }

    // A new record id: the time in microseconds in base 36, "-", the random number in base 36.
    [[nodiscard]] static QString newId(qint64 micros, quint32 random);
    // Replaces the system clock (for tests).
    void setClock(Clock clock) { m_clock = std::move(clock); }

Q_SIGNALS:
    void changed();

private:
    [[nodiscard]] LocalLibrary& _lib() const;
    [[nodiscard]] qint64 _nowMicros() const;
    [[nodiscard]] qint64 _now() const; // ms since the epoch, rounded down
    [[nodiscard]] QString _newId();
    [[nodiscard]] std::optional<Collection> _collection(const QString& collectionId) const;

    // Each builds the new record from the old one, stores it in place and marks its key.
    void _putExcerpt(const Excerpt& old, bool deleted, const std::optional<QString>& comment = {},
                     bool clearComment = false);
    void _putWork(const Work& old, bool deleted, const std::optional<QString>& name = {},
                  std::optional<CitationStyle> style = {});
    struct CollectionChange {
        std::optional<QString> name{};
        std::optional<CollectionColor> color{};
        std::optional<QString> description{};
        bool clearDescription = false;
        std::optional<QStringList> articleIds{};
        bool deleted = false;
    };
    void _putCollection(const Collection& old, const CollectionChange& change);
    // Adds the key to the dirty set and asks the library controller to notify, save and sync.
    void _changed(const QString& key);

    LibraryController* m_library;
    QRandomGenerator m_random;
    Clock m_clock;
    QMetaObject::Connection m_forward;
    bool m_disposed = false;
};
