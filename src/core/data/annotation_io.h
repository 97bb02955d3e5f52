/*
 * Reads and writes the four annotation records and their anchor field by field. The readers are
 * templates over any value and object types the jsonread helpers accept; the writers are templates
 * over any sink with object, array, key, string, latin1, integer, boolean, null and compactObject
 * calls. Each reader turns the value into an object first and then fills a default-built record,
 * so a field it does not read keeps the member default. Each writer emits every field in a fixed
 * key order, so a record always produces the same set of keys.
 */
#pragma once

// Readers and writers of the annotation records over a JSON view / sink (see json_view.h and
// json_builder.h). Shared by the records' fromJson/toJson and the library document codec.

#include "data/annotations.h"
#include "data/json_view.h"

namespace recordio {

// All four anchor fields go through int32 with no fallback value. This differs from the record
// fields read with an Or variant, which pass their own default.
template <class Val> Anchor readAnchor(const Val& value, const JsonPath& path) {
    const auto o = jsonread::asObject(value, path);
    Anchor a;
    a.startBlock = jsonread::int32(o, "start_block", path);
    a.startOffset = jsonread::int32(o, "start_offset", path);
    a.endBlock = jsonread::int32(o, "end_block", path);
    a.endOffset = jsonread::int32(o, "end_offset", path);
    return a;
}

// The anchor is taken through jsonread::required. Its own fields are read under a JsonPath with an
// "anchor" step below the record's path, so their errors name where they sit.
template <class Obj> Anchor readAnchorField(const Obj& o, const JsonPath& path) {
    return readAnchor(jsonread::required(o, "anchor", path), JsonPath(&path, "anchor"));
}

// The defaults passed here are an empty text, created_at 0 and deleted false. The id, article_id
// and updated_at fields have no fallback given.
template <class Val> Highlight readHighlight(const Val& value, const JsonPath& path) {
    const auto o = jsonread::asObject(value, path);
    Highlight h;
    h.id = jsonread::string(o, "id", path);
    h.articleId = jsonread::string(o, "article_id", path);
    h.anchor = readAnchorField(o, path);
    h.text = jsonread::stringOr(o, "text", path, QString());
    h.createdAt = jsonread::integerOr(o, "created_at", path, 0);
    h.updatedAt = jsonread::integer(o, "updated_at", path);
    h.deleted = jsonread::boolOr(o, "deleted", path, false);
    return h;
}

template <class Val> Excerpt readExcerpt(const Val& value, const JsonPath& path) {
    const auto o = jsonread::asObject(value, path);
    Excerpt e;
    e.id = jsonread::string(o, "id", path);
    e.workId = jsonread::string(o, "work_id", path);
    e.articleId = jsonread::string(o, "article_id", path);
    e.anchor = readAnchorField(o, path);
    e.text = jsonread::stringOr(o, "text", path, QString());
    e.comment = jsonread::optionalString(o, "comment", path);
    // The source is converted only when the key is present, and then kept in compact form through
    // toCompact. Without it, source stays an empty CompactJsonObject, which writeExcerpt still
    // writes back.
    if (const auto source = jsonread::present(o, "source"))
        e.source = jsonread::asObject(*source, JsonPath(&path, "source")).toCompact();
    e.createdAt = jsonread::integerOr(o, "created_at", path, 0);
    e.updatedAt = jsonread::integer(o, "updated_at", path);
    e.deleted = jsonread::boolOr(o, "deleted", path, false);
    return e;
}

template <class Val> Work readWork(const Val& value, const JsonPath& path) {
    const auto o = jsonread::asObject(value, path);
    Work w;
    w.id = jsonread::string(o, "id", path);
    w.name = jsonread::stringOr(o, "name", path, QString());
    // A missing style keeps the member default, abnt. Any text that names no known style also
    // becomes abnt, through citationStyleFromWire.
    if (const auto style = jsonread::optionalString(o, "style", path))
        w.style = citationStyleFromWire(*style);
    w.updatedAt = jsonread::integer(o, "updated_at", path);
    w.deleted = jsonread::boolOr(o, "deleted", path, false);
    return w;
}

template <class Val> Collection readCollection(const Val& value, const JsonPath& path) {
    const auto o = jsonread::asObject(value, path);
    Collection c;
    c.id = jsonread::string(o, "id", path);
    c.name = jsonread::stringOr(o, "name", path, QString());
    if (const auto color = jsonread::optionalString(o, "color", path))
        c.color = collectionColorFromWire(*color);
    c.description = jsonread::optionalString(o, "description", path);
    // Work has no created_at field in either direction, while Collection reads one with a fallback
    // of 0.
    c.articleIds = jsonread::stringList(o, "article_ids", path);
    c.createdAt = jsonread::integerOr(o, "created_at", path, 0);
    c.updatedAt = jsonread::integer(o, "updated_at", path);
    c.deleted = jsonread::boolOr(o, "deleted", path, false);
    return c;
}

// An absent value still writes its key, with null, so the keys of a written record are the same
// whether or not the optional is set.
template <class W> void writeOptionalString(W& w, const std::optional<QString>& value) {
    if (value)
        w.string(*value);
    else
        w.null();
}

template <class W> void writeOptionalInteger(W& w, const std::optional<qint64>& value) {
    if (value)
        w.integer(*value);
    else
        w.null();
}

// An empty list is written as an empty array, not as null or an omitted key.
template <class W> void writeStringList(W& w, const QStringList& list) {
    w.beginArray();
    for (const QString& s : list)
        w.string(s);
    w.endArray();
}

// The anchor is written as a nested object, in the same key order that readAnchor expects its
// fields.
template <class W> void writeAnchor(W& w, const Anchor& a) {
    w.beginObject();
    w.key("start_block");
    w.integer(a.startBlock);
    w.key("start_offset");
    w.integer(a.startOffset);
    w.key("end_block");
    w.integer(a.endBlock);
    w.key("end_offset");
    w.integer(a.endOffset);
    w.endObject();
}

template <class W> void writeHighlight(W& w, const Highlight& h) {
    w.beginObject();
    w.key("id");
    w.string(h.id);
    w.key("article_id");
    w.string(h.articleId);
    w.key("anchor");
    writeAnchor(w, h.anchor);
    w.key("text");
    w.string(h.text);
    w.key("created_at");
    w.integer(h.createdAt);
    w.key("updated_at");
    w.integer(h.updatedAt);
    w.key("deleted");
    w.boolean(h.deleted);
    w.endObject();
}

template <class W> void writeExcerpt(W& w, const Excerpt& e) {
    w.beginObject();
    w.key("id");
    w.string(e.id);
    w.key("work_id");
    w.string(e.workId);
    w.key("article_id");
    w.string(e.articleId);
    w.key("anchor");
    writeAnchor(w, e.anchor);
    w.key("text");
    w.string(e.text);
    w.key("comment");
    writeOptionalString(w, e.comment);
    w.key("source");
    // The source is written even when empty. compactObject receives the stored form directly, with
    // no conversion back to QJsonObject here.
    w.compactObject(e.source);
    w.key("created_at");
    w.integer(e.createdAt);
    w.key("updated_at");
    w.integer(e.updatedAt);
    w.key("deleted");
    w.boolean(e.deleted);
    w.endObject();
}

template <class W> void writeWork(W& w, const Work& work) {
    w.beginObject();
    w.key("id");
    w.string(work.id);
    w.key("name");
    w.string(work.name);
    w.key("style");
    // toWire returns a QLatin1StringView, hence latin1. The style is always written even though
    // readWork treats it as optional.
    w.latin1(toWire(work.style));
    w.key("updated_at");
    w.integer(work.updatedAt);
    w.key("deleted");
    w.boolean(work.deleted);
    w.endObject();
}

template <class W> void writeCollection(W& w, const Collection& c) {
    w.beginObject();
    w.key("id");
    w.string(c.id);
    w.key("name");
    w.string(c.name);
    w.key("color");
    w.latin1(toWire(c.color));
    w.key("description");
    writeOptionalString(w, c.description);
    w.key("article_ids");
    writeStringList(w, c.articleIds);
    w.key("created_at");
    w.integer(c.createdAt);
    w.key("updated_at");
    w.integer(c.updatedAt);
    w.key("deleted");
    w.boolean(c.deleted);
    w.endObject();
}

} // namespace recordio
