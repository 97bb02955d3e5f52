/*
 * Gives the annotation records their JSON forms by running the templated readers and writers of
 * annotation_io.h over Qt's JSON types, with a root path and a QJsonBuilder. It also maps citation
 * styles and collection colours to and from their wire names, and builds and splits the kind:id
 * keys that name records.
 */
#include "data/annotations.h"

#include "data/annotation_io.h"
#include "data/json_builder.h"

#include <array>

namespace {

// Each name's position is its enum value, both in the casts and in toWire's lookup. The enum order
// and these arrays must change together; an enum value past the array's end makes toWire's at()
// throw std::out_of_range.
constexpr std::array<QLatin1StringView, 3> _styleNames{
    QLatin1StringView("abnt"), QLatin1StringView("apa"), QLatin1StringView("ieee")};
constexpr std::array<QLatin1StringView, 6> _colorNames{
    QLatin1StringView("teal"), QLatin1StringView("orange"), QLatin1StringView("pink"),
    QLatin1StringView("blue"), QLatin1StringView("purple"), QLatin1StringView("green")};

// write is a writer from annotation_io.h instantiated for QJsonBuilder, passed as a function
// pointer. The record is written into a fresh builder, whose result is the returned object.
template <class W, class R> QJsonObject _buildAnnotation(W write, const R& record) {
    QJsonBuilder builder;
    write(builder, record);
    return builder.result();
}

} // namespace

// The comparison is exact and case-sensitive. "apa" finds index 1 and becomes that style, while
// "APA" or an empty text falls through to abnt.
CitationStyle citationStyleFromWire(QStringView text) {
    for (std::size_t i = 0; i < _styleNames.size(); ++i) {
        if (text == _styleNames[i])
            return static_cast<CitationStyle>(i);
    }
    return CitationStyle::abnt;
}

CollectionColor collectionColorFromWire(QStringView text) {
    for (std::size_t i = 0; i < _colorNames.size(); ++i) {
        if (text == _colorNames[i])
            return static_cast<CollectionColor>(i);
    }
    return CollectionColor::teal;
}

QLatin1StringView toWire(CitationStyle style) {
    return _styleNames.at(static_cast<std::size_t>(style));
}

QLatin1StringView toWire(CollectionColor color) {
    return _colorNames.at(static_cast<std::size_t>(color));
}

// Starting from an empty root JsonPath makes error paths name fields from the top of this object.
Anchor Anchor::fromJson(const QJsonObject& json) {
    return recordio::readAnchor(QJsonValueView(json), JsonPath());
}

QJsonObject Anchor::toJson() const {
    return _buildAnnotation(recordio::writeAnchor<QJsonBuilder>, *this);
}

Highlight Highlight::fromJson(const QJsonObject& json) {
    return recordio::readHighlight(QJsonValueView(json), JsonPath());
}

QJsonObject Highlight::toJson() const {
    return _buildAnnotation(recordio::writeHighlight<QJsonBuilder>, *this);
}

QString Highlight::key() const {
    return annotationKey(AnnotationKind::highlight, id);
}

Excerpt Excerpt::fromJson(const QJsonObject& json) {
    return recordio::readExcerpt(QJsonValueView(json), JsonPath());
}

QJsonObject Excerpt::toJson() const {
    return _buildAnnotation(recordio::writeExcerpt<QJsonBuilder>, *this);
}

QString Excerpt::key() const {
    return annotationKey(AnnotationKind::excerpt, id);
}

Work Work::fromJson(const QJsonObject& json) {
    return recordio::readWork(QJsonValueView(json), JsonPath());
}

QJsonObject Work::toJson() const {
    return _buildAnnotation(recordio::writeWork<QJsonBuilder>, *this);
}

QString Work::key() const {
    return annotationKey(AnnotationKind::work, id);
}

Collection Collection::fromJson(const QJsonObject& json) {
    return recordio::readCollection(QJsonValueView(json), JsonPath());
}

QJsonObject Collection::toJson() const {
    return _buildAnnotation(recordio::writeCollection<QJsonBuilder>, *this);
}

QString Collection::key() const {
    return annotationKey(AnnotationKind::collection, id);
}

// Example: annotationKey("work", "w1") gives "work:w1". The record key() methods pass their
// AnnotationKind name, which converts to QString here.
QString annotationKey(const QString& kind, const QString& id) {
    return kind + QLatin1Char(':') + id;
}

AnnotationKeyParts splitAnnotationKey(QStringView key) {
    // Only the first colon splits. A key ":x" gives an empty kind and the id "x".
    const qsizetype colon = key.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return {key.toString(), QString()};
    return {key.left(colon).toString(), key.mid(colon + 1).toString()};
}
