/*
 * Implements the annotation queries and commands over the records held in the library controller's
 * LocalLibrary. Queries copy matching non-deleted records into fresh lists, sorted stably so that
 * ties keep the library's order. Commands build a new record (an id from the clock and a securely
 * seeded random number, times in milliseconds), store it under its id and end in _changed, which
 * marks the record's key dirty and starts a detached save and sync. The changed() signal comes
 * from the library controller through a forwarding connection that dispose() cuts.
 */
#include "state/annotations_controller.h"

#include "platform/detached_task.h"
#include "state/library_controller.h"
#include "state/shelf_query.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QtDebug>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <chrono>
#include <exception>

namespace {

// Excerpts in reading order: by start block, then start offset (the article is not looked at).
bool annotationsControllerByReading(const Excerpt& a, const Excerpt& b) {
    // Excerpts of different articles are compared only by position, so equal positions compare
    // equal and the stable sort keeps them in library order.
    if (a.anchor.startBlock != b.anchor.startBlock)
        return a.anchor.startBlock < b.anchor.startBlock;
    return a.anchor.startOffset < b.anchor.startOffset;
}

// A trimmed text, or none when nothing but blanks is left.
std::optional<QString> annotationsControllerTrimmedOrNone(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    // Trimming first makes a text of only blanks count as none.
    QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

} // namespace

AnnotationsController::AnnotationsController(LibraryController* library, QObject* parent)
    : QObject(parent), m_library(library), m_random(QRandomGenerator::securelySeeded()) {
    Q_ASSERT(library);
    // The connection is kept so that dispose() can cut exactly this forwarding.
    m_forward =
        connect(library, &LibraryController::changed, this, &AnnotationsController::changed);
}

AnnotationsController::~AnnotationsController() = default;

void AnnotationsController::dispose() {
    // Only the flag and the forwarding change; commands still write, save and sync after
    // dispose().
    m_disposed = true;
    disconnect(m_forward);
}

LocalLibrary& AnnotationsController::_lib() const {
    return m_library->library();
}

qint64 AnnotationsController::_nowMicros() const {
    // A clock set by setClock replaces the system time for both ids and record times.
    if (m_clock)
        return m_clock();
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

qint64 AnnotationsController::_now() const {
    // Division truncates toward zero, so for negative times one is subtracted: -1500 µs gives -1 -
    // 1 = -2 ms, while 1500 µs gives 1 ms.
    const qint64 micros = _nowMicros();
    // Towards minus infinity, also for times before the epoch.
    return micros / 1000 - (micros % 1000 < 0 ? 1 : 0);
}

QString AnnotationsController::newId(qint64 micros, quint32 random) {
    // Base 36 uses digits and lowercase letters: micros 36 with random 35 gives "10-z".
    return QString::number(micros, 36) + QLatin1Char('-') + QString::number(random, 36);
}

QString AnnotationsController::_newId() {
    // The id takes raw microseconds rather than _now(), so ids made within one millisecond still
    // differ in their time part.
    return newId(_nowMicros(), m_random.generate());
}

// Queries

QList<Highlight> AnnotationsController::highlightsOf(const QString& articleId) const {
    QList<Highlight> out;
    // Deleted highlights stay in the map as records and are skipped here.
    for (const Highlight& highlight : _lib().highlights) {
        if (!highlight.deleted && highlight.articleId == articleId)
            out.append(highlight);
    }
    return out;
}

namespace {

// Sorted as pointers, copied once in order: moving whole records through the sort's merge trips
// GCC 12's uninitialised-value analysis on their optional texts.
template <typename T, typename Less> QList<T> _stableSorted(QList<const T*> found, Less less) {
    // Only the pointers move during the sort; each record is copied once afterwards, in sorted
    // order.
    std::stable_sort(found.begin(), found.end(),
                     [&less](const T* a, const T* b) { return less(*a, *b); });
    QList<T> out;
    out.reserve(found.size());
    for (const T* record : found)
        out.append(*record);
    return out;
}

} // namespace

QList<Excerpt> AnnotationsController::excerptsInArticle(const QString& articleId) const {
    const LocalLibrary& library = _lib();
    QList<const Excerpt*> found;
    for (const Excerpt& excerpt : library.excerpts) {
        if (excerpt.deleted || excerpt.articleId != articleId)
            continue;
        const Work* work = library.works.find(excerpt.workId);
        // An excerpt whose work is missing from the library is hidden, as are those of deleted
        // works.
        if (work && !work->deleted)
            found.append(&excerpt);
    }
    return _stableSorted(std::move(found), annotationsControllerByReading);
}

QList<Excerpt> AnnotationsController::excerptsOf(const QString& workId) const {
    QList<const Excerpt*> found;
    for (const Excerpt& excerpt : _lib().excerpts) {
        if (!excerpt.deleted && excerpt.workId == workId)
            found.append(&excerpt);
    }
    return _stableSorted(std::move(found), annotationsControllerByReading);
}

QList<Work> AnnotationsController::works() const {
    QList<const Work*> found;
    for (const Work& work : _lib().works) {
        if (!work.deleted)
            found.append(&work);
    }
    return _stableSorted(std::move(found), [](const Work& a, const Work& b) {
        // Names differing only in case compare equal and keep their library order.
        return a.name.toLower() < b.name.toLower();
    });
}

std::optional<Work> AnnotationsController::work(const QString& workId) const {
    const Work* work = _lib().works.find(workId);
    if (!work || work->deleted)
        return std::nullopt;
    return *work;
}

QList<Collection> AnnotationsController::collections() const {
    QList<std::pair<QString, const Collection*>> keyed;
    for (const Collection& collection : _lib().collections) {
        if (!collection.deleted)
            keyed.append({foldText(collection.name), &collection});
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<Collection> out;
    out.reserve(keyed.size());
    for (const auto& [key, collection] : keyed)
        out.append(*collection);
    return out;
}

std::optional<Collection> AnnotationsController::_collection(const QString& collectionId) const {
    const Collection* collection = _lib().collections.find(collectionId);
    if (!collection || collection->deleted)
        return std::nullopt;
    return *collection;
}

std::vector<LocalArticlePtr> AnnotationsController::articlesIn(const QString& collectionId) const {
    const std::optional<Collection> collection = _collection(collectionId);
    if (!collection)
        return {};
    const LocalLibrary& library = _lib();
    // A set makes each membership test a lookup and collapses duplicate ids, so an article appears
    // at most once, in the order of library.sorted().
    const QSet<QString> members(collection->articleIds.cbegin(), collection->articleIds.cend());
    std::vector<LocalArticlePtr> out;
    for (const LocalArticlePtr& article : library.sorted()) {
        const QString& id = article->meta.id;
        // Articles deleted during this run are left out even while they are still in the sorted
        // list.
        if (members.contains(id) && !library.deletedThisRun.contains(id))
            out.push_back(article);
    }
    return out;
}

QHash<QString, std::vector<LocalArticlePtr>> AnnotationsController::articlesInEach() const {
    const LocalLibrary& library = _lib();
    QStringList ids;
    std::vector<std::vector<LocalArticlePtr>> lists;
    // Which collections hold each article (once per collection, however often it is listed).
    QHash<QString, QList<qsizetype>> holders;
    for (const Collection& collection : library.collections) {
        if (collection.deleted)
            continue;
        // ids and lists grow together, so an index names the same collection in both.
        const qsizetype index = ids.size();
        ids.append(collection.id);
        lists.emplace_back();
        for (const QString& id : collection.articleIds) {
            QList<qsizetype>& holding = holders[id];
            // Indexes are appended in ascending order, so comparing with the last one drops
            // repeats within a collection: collection 0 listing a, a and collection 1 listing a
            // give holders[a] = [0, 1].
            if (holding.isEmpty() || holding.last() != index)
                holding.append(index);
        }
    }
    // One pass over the shelf fills every list, so each list keeps the order of library.sorted().
    for (const LocalArticlePtr& article : library.sorted()) {
        const QString& id = article->meta.id;
        const auto found = holders.constFind(id);
        if (found == holders.constEnd() || library.deletedThisRun.contains(id))
            continue;
        for (const qsizetype index : *found)
            lists[std::size_t(index)].push_back(article);
    }
    QHash<QString, std::vector<LocalArticlePtr>> out;
    out.reserve(ids.size());
    for (qsizetype i = 0; i < ids.size(); ++i)
        out.insert(ids[i], std::move(lists[std::size_t(i)]));
    return out;
}

// Commands

Highlight AnnotationsController::addHighlight(const QString& articleId, const Anchor& anchor,
                                              const QString& text) {
    Highlight highlight;
    highlight.id = _newId();
    highlight.articleId = articleId;
    highlight.anchor = anchor;
    highlight.text = text;
    // One clock reading gives both times, so a new highlight's update time equals its creation
    // time.
    highlight.createdAt = _now();
    highlight.updatedAt = highlight.createdAt;
    _lib().highlights.insert(highlight.id, highlight);
    _changed(highlight.key());
    return highlight;
}

void AnnotationsController::removeHighlight(const QString& highlightId) {
    const Highlight* old = _lib().highlights.find(highlightId);
    if (!old)
        return;
    // The removed highlight stays in the map with the deleted flag and a fresh update time, so the
    // deletion itself is synced.
    Highlight removed = *old;
    removed.updatedAt = _now();
    removed.deleted = true;
    _lib().highlights.insert(removed.id, removed);
    _changed(removed.key());
}

Excerpt AnnotationsController::saveExcerpt(const Anchor& anchor, const QString& articleId,
                                           const QString& text, const QString& workId,
                                           const std::optional<QString>& comment) {
    // The references fall back on this copy once the article has left the library.
    QJsonObject source;
    // Both keys start as JSON null so the source always holds them, even when the library has no
    // such article.
    source.insert(QStringLiteral("title"), QJsonValue::Null);
    source.insert(QStringLiteral("csl"), QJsonValue::Null);
    if (const LocalArticlePtr* article = _lib().articles.find(articleId)) {
        source.insert(QStringLiteral("title"), (*article)->meta.displayTitle());
        if ((*article)->meta.csl)
            source.insert(QStringLiteral("csl"), (*article)->meta.csl->object());
    }

    Excerpt excerpt;
    excerpt.id = _newId();
    excerpt.workId = workId;
    excerpt.articleId = articleId;
    excerpt.anchor = anchor;
    excerpt.text = text;
    excerpt.comment = annotationsControllerTrimmedOrNone(comment);
    // The source is frozen at save time; later changes to the article do not reach it.
    excerpt.source = CompactJsonObject(source);
    excerpt.createdAt = _now();
    excerpt.updatedAt = excerpt.createdAt;
    _lib().excerpts.insert(excerpt.id, excerpt);
    _changed(excerpt.key());
    return excerpt;
}

void AnnotationsController::setComment(const QString& excerptId, const QString& comment) {
    const Excerpt* old = _lib().excerpts.find(excerptId);
    if (!old || old->deleted)
        return;
    const std::optional<QString> trimmed = annotationsControllerTrimmedOrNone(comment);
    // A blank comment becomes none and clearComment is set, so _putExcerpt removes it; otherwise
    // the trimmed text replaces the old one.
    _putExcerpt(Excerpt(*old), false, trimmed, !trimmed);
}

void AnnotationsController::deleteExcerpt(const QString& excerptId) {
    const Excerpt* old = _lib().excerpts.find(excerptId);
    if (!old || old->deleted)
        return;
    // No comment change is passed, so the comment survives the deletion.
    _putExcerpt(Excerpt(*old), true);
}

Work AnnotationsController::createWork(const QString& name, CitationStyle style) {
    Work work;
    work.id = _newId();
    work.name = name.trimmed();
    work.style = style;
    work.updatedAt = _now();
    _lib().works.insert(work.id, work);
    _changed(work.key());
    return work;
}

void AnnotationsController::renameWork(const QString& workId, const QString& name) {
    // work() treats a deleted work as missing, so renaming never touches a deleted work.
    const std::optional<Work> old = work(workId);
    const QString trimmed = name.trimmed();
    if (!old || trimmed.isEmpty())
        return;
    _putWork(*old, false, trimmed);
}

void AnnotationsController::setStyle(const QString& workId, CitationStyle style) {
    if (const std::optional<Work> old = work(workId))
        _putWork(*old, false, std::nullopt, style);
}

void AnnotationsController::deleteWork(const QString& workId) {
    const std::optional<Work> old = work(workId);
    if (!old)
        return;
    // excerptsOf answers copies, so deleting while iterating leaves the loop intact; each deletion
    // marks its own key and starts its own save and sync.
    for (const Excerpt& excerpt : excerptsOf(workId))
        deleteExcerpt(excerpt.id);
    // The work is deleted only after all its excerpts.
    _putWork(*old, true);
}

QString AnnotationsController::createCollection(const QString& name, CollectionColor color,
                                                const QStringList& articleIds,
                                                const std::optional<QString>& description) {
    Collection collection;
    collection.id = _newId();
    collection.name = name.trimmed();
    collection.color = color;
    collection.description = annotationsControllerTrimmedOrNone(description);
    // The ids are stored as given: their order and any duplicates are kept.
    collection.articleIds = articleIds;
    collection.createdAt = _now();
    collection.updatedAt = collection.createdAt;
    _lib().collections.insert(collection.id, collection);
    _changed(collection.key());
    return collection.id;
}

void AnnotationsController::updateCollection(const QString& collectionId, const QString& name,
                                             CollectionColor color,
                                             const std::optional<QString>& description) {
    const std::optional<Collection> old = _collection(collectionId);
    if (!old)
        return;
    CollectionChange change;
    const QString trimmed = name.trimmed();
    if (!trimmed.isEmpty())
        change.name = trimmed;
    // The colour is always replaced, whatever the name.
    change.color = color;
    change.description = annotationsControllerTrimmedOrNone(description);
    // A blank description sets clearDescription, so an update always either replaces the
    // description or removes it.
    change.clearDescription = !change.description;
    _putCollection(*old, change);
}

void AnnotationsController::renameCollection(const QString& collectionId, const QString& name) {
    const std::optional<Collection> old = _collection(collectionId);
    const QString trimmed = name.trimmed();
    if (!old || trimmed.isEmpty())
        return;
    CollectionChange change;
    change.name = trimmed;
    _putCollection(*old, change);
}

void AnnotationsController::setCollectionArticles(const QString& collectionId,
                                                  const QStringList& articleIds) {
    const std::optional<Collection> old = _collection(collectionId);
    if (!old)
        return;
    CollectionChange change;
    change.articleIds = articleIds;
    _putCollection(*old, change);
}

void AnnotationsController::deleteCollection(const QString& collectionId) {
    const std::optional<Collection> old = _collection(collectionId);
    if (!old)
        return;
    CollectionChange change;
    change.deleted = true;
    _putCollection(*old, change);
}

void AnnotationsController::addToCollections(const QString& articleId,
                                             const QSet<QString>& chosenCollectionIds) {
    // collections() answers copies, so the updates below leave the loop intact; each changed
    // collection is written and synced on its own.
    for (const Collection& collection : collections()) {
        const bool chosen = chosenCollectionIds.contains(collection.id);
        const bool holds = collection.articleIds.contains(articleId);
        if (chosen && !holds) {
            // A chosen collection gets the article appended at the end of its list.
            setCollectionArticles(collection.id, collection.articleIds + QStringList{articleId});
        } else if (!chosen && holds) {
            QStringList kept = collection.articleIds;
            // removeAll drops every occurrence, so an article listed twice is removed completely.
            kept.removeAll(articleId);
            setCollectionArticles(collection.id, kept);
        }
    }
}

// The change protocol

void AnnotationsController::_putExcerpt(const Excerpt& old, bool deleted,
                                        const std::optional<QString>& comment, bool clearComment) {
    Excerpt next = old;
    // clearComment wins over a given comment.
    if (clearComment)
        next.comment.reset();
    else if (comment)
        next.comment = comment;
    next.updatedAt = _now();
    // The flag is taken from the argument, not kept from the old record.
    next.deleted = deleted;
    _lib().excerpts.insert(next.id, next);
    _changed(next.key());
}

void AnnotationsController::_putWork(const Work& old, bool deleted,
                                     const std::optional<QString>& name,
                                     std::optional<CitationStyle> style) {
    Work next = old;
    if (name)
        next.name = *name;
    if (style)
        next.style = *style;
    next.updatedAt = _now();
    next.deleted = deleted;
    _lib().works.insert(next.id, next);
    _changed(next.key());
}

void AnnotationsController::_putCollection(const Collection& old, const CollectionChange& change) {
    Collection next = old;
    if (change.name)
        next.name = *change.name;
    if (change.color)
        next.color = *change.color;
    if (change.clearDescription)
        next.description.reset();
    else if (change.description)
        next.description = change.description;
    if (change.articleIds)
        next.articleIds = *change.articleIds;
    next.updatedAt = _now();
    // change.deleted defaults to false, so every other change writes a collection that is not
    // deleted.
    next.deleted = change.deleted;
    _lib().collections.insert(next.id, next);
    _changed(next.key());
}

void AnnotationsController::_changed(const QString& key) {
    // The key is added before the save starts, so the detached sync already sees it.
    _lib().dirtyAnnotations.insert(key);
    // Notifies at once (the screens rebuild), then saves and syncs in the background.
    // The save and the sync run on after the command returned.
    runDetached(m_library->persistAndSync(), "Saving the annotations failed");
}
