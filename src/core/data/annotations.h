#pragma once

// The user's own annotations kept in the library beside the articles: highlights, excerpts
// gathered into works, and collections of articles. The same JSON form is used in
// "library.json", in uploads and in the server's answers. A deletion is a record with
// `deleted` set and a newer `updatedAt` (a tombstone), never a removal.

#include "data/compact_json_object.h"
#include "data/enums.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// The first value whose name equals the text; otherwise the default (abnt, teal).
[[nodiscard]] CitationStyle citationStyleFromWire(QStringView text);
[[nodiscard]] CollectionColor collectionColorFromWire(QStringView text);
[[nodiscard]] QLatin1StringView toWire(CitationStyle style);
[[nodiscard]] QLatin1StringView toWire(CollectionColor color);

// A span of an article's text in block coordinates of its content: block indexes from 0,
// offsets in UTF-16 code units, the end exclusive.
struct Anchor {
    int startBlock = 0;
    int startOffset = 0;
    int endBlock = 0;
    int endOffset = 0;

    static Anchor fromJson(const QJsonObject& json);
    [[nodiscard]] QJsonObject toJson() const;
    bool operator==(const Anchor&) const = default;
};

struct Highlight {
    QString id{};
    QString articleId{};
    Anchor anchor{};
    QString text{};
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    bool deleted = false;

    static Highlight fromJson(const QJsonObject& json);
    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] QString key() const;
    bool operator==(const Highlight&) const = default;
};

struct Excerpt {
    QString id{};
    QString workId{};
    QString articleId{};
    Anchor anchor{};
    QString text{};
    std::optional<QString> comment{};
    // The article's bibliographic data as it was when the excerpt was saved: "title" and "csl".
    CompactJsonObject source{};
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    bool deleted = false;

    static Excerpt fromJson(const QJsonObject& json);
    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] QString key() const;
    bool operator==(const Excerpt&) const = default;
};

// A reference project: excerpts with comments, cited in one style.
struct Work {
    QString id{};
    QString name{};
    CitationStyle style = CitationStyle::abnt;
    qint64 updatedAt = 0;
    bool deleted = false;

    static Work fromJson(const QJsonObject& json);
    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] QString key() const;
    bool operator==(const Work&) const = default;
};

struct Collection {
    QString id{};
    QString name{};
    CollectionColor color = CollectionColor::teal;
    std::optional<QString> description{};
    QStringList articleIds{}; // the user's order; duplicates are not prevented here
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    bool deleted = false;

    static Collection fromJson(const QJsonObject& json);
    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] QString key() const;
    bool operator==(const Collection&) const = default;
};

// Annotation keys name a record by kind and id: "highlight:" + id, "excerpt:" + id,
// "work:" + id, "collection:" + id.
namespace AnnotationKind {
inline constexpr QLatin1StringView highlight{"highlight"};
inline constexpr QLatin1StringView excerpt{"excerpt"};
inline constexpr QLatin1StringView work{"work"};
inline constexpr QLatin1StringView collection{"collection"};
} // namespace AnnotationKind

[[nodiscard]] QString annotationKey(const QString& kind, const QString& id);

struct AnnotationKeyParts {
    QString kind{};
    QString id{};
    bool operator==(const AnnotationKeyParts&) const = default;
};

// The text before the first colon and the text after it (ids may contain colons). A text
// without a colon gives that text as the kind and an empty id.
[[nodiscard]] AnnotationKeyParts splitAnnotationKey(QStringView key);
