/*
 * Implements the record methods declared beside it: the wire names of the two enums, the fromJson
 * and toJson pairs, and the library's clone, sort and annotation lookups. Each fromJson wraps its
 * object in a QJsonValueView with an empty root path and calls the matching recordio reader. Each
 * toJson feeds the matching recordio writer into a QJsonBuilder, so these methods and the library
 * document codec share one format.
 */
#include "data/models.h"

#include "data/json_builder.h"
#include "data/model_io.h"

#include <algorithm>
#include <array>

namespace {

// Position in the array is the enum value. articleStatusFromWire casts the index, so "ready" at
// index 2 becomes ArticleStatus value 2, and toWire indexes back; the order must therefore follow
// the ArticleStatus enumerators.
constexpr std::array<QLatin1StringView, 4> _statusNames{
    QLatin1StringView("queued"), QLatin1StringView("converting"), QLatin1StringView("ready"),
    QLatin1StringView("error")};
// The same index-to-enum rule holds for ReadingState, with not_started at index 0.
constexpr std::array<QLatin1StringView, 5> _stateNames{
    QLatin1StringView("not_started"), QLatin1StringView("want"), QLatin1StringView("reading"),
    QLatin1StringView("read"), QLatin1StringView("abandoned")};

// Runs a recordio writer into a fresh builder and returns the object it built.
template <class W, class R> QJsonObject _buildRecord(W write, const R& record) {
    QJsonBuilder builder;
    write(builder, record);
    return builder.result();
}

// Equal when both are null or both point at equal values; one null and one set is unequal.
template <class T>
bool _samePointee(const std::shared_ptr<const T>& a, const std::shared_ptr<const T>& b) {
    if (!a || !b)
        return !a && !b;
    return *a == *b;
}

} // namespace

// Linear scan over the four names; the index of the match is the enum value, and no match gives
// nullopt.
std::optional<ArticleStatus> articleStatusFromWire(QStringView text) {
    for (std::size_t i = 0; i < _statusNames.size(); ++i) {
        if (text == _statusNames[i])
            return static_cast<ArticleStatus>(i);
    }
    return std::nullopt;
}

ReadingState readingStateFromWire(QStringView text) {
    for (std::size_t i = 0; i < _stateNames.size(); ++i) {
        if (text == _stateNames[i])
            return static_cast<ReadingState>(i);
    }
    // Unknown or empty text falls back to notStarted, unlike article status, which has no
    // fallback.
    return ReadingState::notStarted;
}

QLatin1StringView toWire(ArticleStatus status) {
    // at() throws std::out_of_range for a value past the table instead of reading beyond it.
    return _statusNames.at(static_cast<std::size_t>(status));
}

QLatin1StringView toWire(ReadingState state) {
    return _stateNames.at(static_cast<std::size_t>(state));
}

// The empty JsonPath makes this object the root of any error path; the other fromJson methods do
// the same.
Progress Progress::fromJson(const QJsonObject& json) {
    return recordio::readProgress(QJsonValueView(json), JsonPath());
}

QJsonObject Progress::toJson() const {
    return _buildRecord(recordio::writeProgress<QJsonBuilder>, *this);
}

ReadingMark ReadingMark::fromJson(const QJsonObject& json) {
    return recordio::readReadingMark(QJsonValueView(json), JsonPath());
}

QJsonObject ReadingMark::toJson() const {
    return _buildRecord(recordio::writeReadingMark<QJsonBuilder>, *this);
}

bool TranslationInfo::isReady() const {
    return status == QLatin1StringView("ready");
}

bool TranslationInfo::isWorking() const {
    // Only these two texts count as in progress; none, ready, error and any other text do not.
    return status == QLatin1StringView("queued") || status == QLatin1StringView("translating");
}

TranslationInfo TranslationInfo::fromJson(const QJsonObject& json) {
    return recordio::readTranslationInfo(QJsonValueView(json), JsonPath());
}

QJsonObject TranslationInfo::toJson() const {
    return _buildRecord(recordio::writeTranslationInfo<QJsonBuilder>, *this);
}

QString Article::displayTitle() const {
    // A title made only of blanks counts as missing. For example, the filename "Notes.PDF" gives
    // "Notes", because the suffix test ignores case and chopped(4) drops the four characters of
    // the extension.
    if (title && !title->trimmed().isEmpty())
        return *title;
    if (filename.endsWith(QLatin1StringView(".pdf"), Qt::CaseInsensitive))
        return filename.chopped(4);
    return filename;
}

Article Article::fromJson(const QJsonObject& json) {
    return recordio::readArticle(QJsonValueView(json), JsonPath());
}

QJsonObject Article::toJson() const {
    return _buildRecord(recordio::writeArticle<QJsonBuilder>, *this);
}

PendingUpload PendingUpload::fromJson(const QJsonObject& json) {
    return recordio::readPendingUpload(QJsonValueView(json), JsonPath());
}

QJsonObject PendingUpload::toJson() const {
    return _buildRecord(recordio::writePendingUpload<QJsonBuilder>, *this);
}

ReadingState LocalArticle::effectiveReadingState() const {
    // The local mark takes precedence over meta.readingState even when both are set.
    if (mark)
        return mark->state;
    if (meta.readingState)
        return meta.readingState->state;
    return ReadingState::notStarted;
}

LocalArticle LocalArticle::fromJson(const QJsonObject& json) {
    return recordio::readLocalArticle(QJsonValueView(json), JsonPath());
}

QJsonObject LocalArticle::toJson() const {
    return _buildRecord(recordio::writeLocalArticle<QJsonBuilder>, *this);
}

bool LocalArticle::sameValues(const LocalArticle& other) const {
    // meta is compared with Article's defaulted ==, and progress and mark through _samePointee, so
    // separately loaded copies of one article compare equal.
    return meta == other.meta && _samePointee(progress, other.progress) &&
           progressDirty == other.progressDirty &&
           downloadedConvertedAt == other.downloadedConvertedAt && _samePointee(mark, other.mark) &&
           markDirty == other.markDirty && downloadedCoverAt == other.downloadedCoverAt &&
           downloadedTranslatedAt == other.downloadedTranslatedAt;
}

// Each article gets a new shared_ptr holding a copy, so edits through the clone's pointers never
// reach this library. The other members are copied by value, including the two sets that are not
// persisted.
LocalLibrary LocalLibrary::clone() const {
    LocalLibrary copy;
    copy.articles.reserve(articles.size());
    for (auto it = articles.begin(); it != articles.end(); ++it)
        copy.articles.insert(it.key(), std::make_shared<LocalArticle>(*it.value()));
    copy.uploads = uploads;
    copy.works = works;
    copy.excerpts = excerpts;
    copy.highlights = highlights;
    copy.collections = collections;
    copy.dirtyAnnotations = dirtyAnnotations;
    copy.annotationsRev = annotationsRev;
    copy.deletedThisRun = deletedThisRun;
    copy.openInReader = openInReader;
    return copy;
}

std::vector<LocalArticlePtr> LocalLibrary::sorted() const {
    std::vector<LocalArticlePtr> out = articles.values();
    // stable_sort keeps articles with equal createdAt in the order articles.values() returned
    // them.
    std::stable_sort(out.begin(), out.end(),
                     [](const LocalArticlePtr& a, const LocalArticlePtr& b) {
                         return a->meta.createdAt > b->meta.createdAt;
                     });
    return out;
}

std::optional<QJsonObject> LocalLibrary::annotationJson(const QString& key) const {
    // The key's kind picks the map and its id looks up the record; an unknown kind or a missing id
    // gives nullopt.
    const AnnotationKeyParts parts = splitAnnotationKey(key);
    if (parts.kind == AnnotationKind::work) {
        if (const Work* work = works.find(parts.id))
            return work->toJson();
    } else if (parts.kind == AnnotationKind::excerpt) {
        if (const Excerpt* excerpt = excerpts.find(parts.id))
            return excerpt->toJson();
    } else if (parts.kind == AnnotationKind::highlight) {
        if (const Highlight* highlight = highlights.find(parts.id))
            return highlight->toJson();
    } else if (parts.kind == AnnotationKind::collection) {
        if (const Collection* collection = collections.find(parts.id))
            return collection->toJson();
    }
    return std::nullopt;
}

void LocalLibrary::adoptAnnotation(const QString& kind, const QJsonObject& object) {
    // Each branch parses first, so a bad record throws before anything is stored; the id is copied
    // before the record is moved into insert.
    if (kind == AnnotationKind::work) {
        Work work = Work::fromJson(object);
        const QString id = work.id;
        works.insert(id, std::move(work));
    } else if (kind == AnnotationKind::excerpt) {
        Excerpt excerpt = Excerpt::fromJson(object);
        const QString id = excerpt.id;
        excerpts.insert(id, std::move(excerpt));
    } else if (kind == AnnotationKind::highlight) {
        Highlight highlight = Highlight::fromJson(object);
        const QString id = highlight.id;
        highlights.insert(id, std::move(highlight));
    } else if (kind == AnnotationKind::collection) {
        Collection collection = Collection::fromJson(object);
        const QString id = collection.id;
        collections.insert(id, std::move(collection));
    }
}

LocalLibrary LocalLibrary::fromJson(const QJsonObject& json) {
    return recordio::readLibrary(QJsonValueView(json), JsonPath());
}

QJsonObject LocalLibrary::toJson() const {
    return _buildRecord(recordio::writeLibrary<QJsonBuilder>, *this);
}
