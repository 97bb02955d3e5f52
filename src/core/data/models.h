#pragma once

// The shared records of the library: the server's article, the local state kept beside it,
// reading progress and marks, translation status, staged uploads and the whole library,
// which is also the document kept as "library.json".

#include "data/annotations.h"
#include "data/enums.h"
#include "data/ordered_map.h"

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// Unknown status texts make the article unreadable, so this answers nothing for them.
[[nodiscard]] std::optional<ArticleStatus> articleStatusFromWire(QStringView text);
// The first state whose wire value equals the text, else notStarted.
[[nodiscard]] ReadingState readingStateFromWire(QStringView text);
[[nodiscard]] QLatin1StringView toWire(ArticleStatus status);
[[nodiscard]] QLatin1StringView toWire(ReadingState state); // notStarted is "not_started"

// A reading position: a block of the content and an offset in it, with the fraction read.
struct Progress {
    int blockIndex = 0;
    int charOffset = 0;
    double percent = 0.0; // 0.0 … 1.0
    qint64 updatedAt = 0; // ms since the epoch

    static Progress fromJson(const QJsonObject& json);
    [[nodiscard]] QJsonObject toJson() const;
    bool operator==(const Progress&) const = default;
};

// A reading state set at a time, by the user or (auto) by the reading-state rule.
struct ReadingMark {
    ReadingState state = ReadingState::notStarted;
    qint64 updatedAt = 0;
    bool isAuto = false; // "auto" on the wire; written only when true

    static ReadingMark fromJson(const QJsonObject& json);
    [[nodiscard]] QJsonObject toJson() const;
    bool operator==(const ReadingMark&) const = default;
};

struct TranslationInfo {
    QString status = QStringLiteral("none"); // none, queued, translating, ready, error
    std::optional<QString> error{};
    std::optional<qint64> translatedAt{};

    [[nodiscard]] bool isReady() const;
    [[nodiscard]] bool isWorking() const; // queued or translating

    static TranslationInfo fromJson(const QJsonObject& json);
    [[nodiscard]] QJsonObject toJson() const;
    bool operator==(const TranslationInfo&) const = default;
};

// The server's record of one article. Replaced whole on every mirror, never edited.
struct Article {
    QString id{};
    QString filename{};
    std::optional<QString> title{};
    ArticleStatus status = ArticleStatus::queued;
    std::optional<QString> error{};
    // The code behind `error` ("pdf_read_failed", …), which the app words in its own language.
    std::optional<QString> errorCode{};
    qint64 createdAt = 0;
    std::optional<qint64> convertedAt{};
    std::optional<Progress> progress{};
    std::optional<QString> publisher{};
    std::optional<QString> journal{};
    QStringList topics{};
    std::optional<qint64> coverAt{};
    std::optional<ReadingMark> readingState{};
    std::optional<CompactJsonObject> csl{};
    bool cslIncomplete = true;
    TranslationInfo translation{};

    // The title when it has more than blanks; otherwise the file name without ".pdf".
    [[nodiscard]] QString displayTitle() const;

    static Article fromJson(const QJsonObject& json);
    [[nodiscard]] QJsonObject toJson() const;
    bool operator==(const Article&) const = default;
};

// A file copied into the library's "uploads" directory, waiting to be uploaded (or failed for
// good when error is set).
struct PendingUpload {
    QString path{};     // the staged copy
    QString filename{}; // the name the user's file had
    std::optional<QString> error{};

    static PendingUpload fromJson(const QJsonObject& json);
    [[nodiscard]] QJsonObject toJson() const;
    bool operator==(const PendingUpload&) const = default;
};

// The local state of one article. Mutable: the sync pass and the controllers change it in
// place. progress and mark are replaced as whole objects, so the sync pass can tell the object
// it sent from a newer one by comparing the pointers.
struct LocalArticle {
    Article meta{};
    std::shared_ptr<const Progress> progress{};
    bool progressDirty = false;
    std::optional<qint64> downloadedConvertedAt{};
    std::shared_ptr<const ReadingMark> mark{};
    bool markDirty = false;
    std::optional<qint64> downloadedCoverAt{};
    std::optional<qint64> downloadedTranslatedAt{};

    // The mark's state, else the server's reading state, else notStarted.
    [[nodiscard]] ReadingState effectiveReadingState() const;
    [[nodiscard]] bool isDownloaded() const { return downloadedConvertedAt.has_value(); }

    static LocalArticle fromJson(const QJsonObject& json);
    [[nodiscard]] QJsonObject toJson() const;
    // Same values (progress and mark compared by value, not by identity).
    [[nodiscard]] bool sameValues(const LocalArticle& other) const;
};

using LocalArticlePtr = std::shared_ptr<LocalArticle>;

// The whole local library, one per signed-in library. Articles are held by pointer so that
// "still the same entry of the library" is a pointer comparison. Not copyable (a copy would
// share the articles); clone() makes an independent one.
class LocalLibrary {
public:
    OrderedMap<LocalArticlePtr> articles;
    QList<PendingUpload> uploads;
    OrderedMap<Work> works;
    OrderedMap<Excerpt> excerpts;
    OrderedMap<Highlight> highlights;
    OrderedMap<Collection> collections;
    OrderedSet dirtyAnnotations;
    qint64 annotationsRev = 0;
    // Not persisted: articles deleted by this program since it started, and articles open in
    // the reader.
    QSet<QString> deletedThisRun;
    QSet<QString> openInReader;

    LocalLibrary() = default;
    LocalLibrary(LocalLibrary&&) = default;
    LocalLibrary& operator=(LocalLibrary&&) = default;
    LocalLibrary(const LocalLibrary&) = delete;
    LocalLibrary& operator=(const LocalLibrary&) = delete;

    [[nodiscard]] LocalLibrary clone() const;

    // The articles, newest first by creation time.
    [[nodiscard]] std::vector<LocalArticlePtr> sorted() const;

    // The JSON of the record named by an annotation key; none when it is missing or the kind
    // is not one of the four.
    [[nodiscard]] std::optional<QJsonObject> annotationJson(const QString& key) const;
    // Stores a record of the given kind (read from object, extra keys ignored) under its id,
    // replacing what was there; other kinds are ignored. Throws JsonReadError on a bad record.
    void adoptAnnotation(const QString& kind, const QJsonObject& object);

    static LocalLibrary fromJson(const QJsonObject& json);
    [[nodiscard]] QJsonObject toJson() const;
};
