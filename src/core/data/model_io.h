/*
 * Translates each library record between a JSON value and its struct, with one read template and
 * one write template per record, each generic over the JSON view type and the writer. Readers pull
 * fields through jsonread with a JsonPath that grows by key or by index, so an error names the
 * field where it arose. Nested records are read by calling the next reader with a child path.
 * Writers emit every key in a fixed order and write null for absent optionals, which the readers
 * treat as absent again, so a written record reads back equal. readLibrary and writeLibrary sit on
 * top and walk the article, upload and annotation lists.
 */
#pragma once

// Readers and writers of the library records over a JSON view / sink. Shared by the records'
// fromJson/toJson and the library document codec, so both read and write the same document.

#include "data/annotation_io.h"
#include "data/models.h"

#include <cmath>

namespace recordio {

// All four fields go through getters that take no default, unlike the optional and Or getters used
// by the other readers.
template <class Val> Progress readProgress(const Val& value, const JsonPath& path) {
    const auto o = jsonread::asObject(value, path);
    Progress p;
    p.blockIndex = jsonread::int32(o, "block_index", path);
    p.charOffset = jsonread::int32(o, "char_offset", path);
    p.percent = jsonread::number(o, "percent", path);
    p.updatedAt = jsonread::integer(o, "updated_at", path);
    return p;
}

// A missing state leaves notStarted, and unrecognized text also becomes notStarted through
// readingStateFromWire instead of failing, unlike article status; auto defaults to false because
// writeReadingMark writes it only when true.
template <class Val> ReadingMark readReadingMark(const Val& value, const JsonPath& path) {
    const auto o = jsonread::asObject(value, path);
    ReadingMark m;
    if (const auto state = jsonread::optionalString(o, "state", path))
        m.state = readingStateFromWire(*state);
    m.updatedAt = jsonread::integer(o, "updated_at", path);
    m.isAuto = jsonread::boolOr(o, "auto", path, false);
    return m;
}

// An absent status keeps the struct's default of "none"; error and translated_at stay empty when
// absent.
template <class Val> TranslationInfo readTranslationInfo(const Val& value, const JsonPath& path) {
    const auto o = jsonread::asObject(value, path);
    TranslationInfo t;
    if (auto status = jsonread::optionalString(o, "status", path))
        t.status = std::move(*status);
    t.error = jsonread::optionalString(o, "error", path);
    t.translatedAt = jsonread::optionalInteger(o, "translated_at", path);
    return t;
}

template <class Val> Article readArticle(const Val& value, const JsonPath& path) {
    const auto o = jsonread::asObject(value, path);
    Article a;
    a.id = jsonread::string(o, "id", path);
    a.filename = jsonread::string(o, "filename", path);
    a.title = jsonread::optionalString(o, "title", path);
    {
        // The path is built for the status key itself so the unknown-status error names that field
        // rather than the whole article object.
        const JsonPath statusPath(&path, "status");
        const QString status =
            jsonread::asString(jsonread::required(o, "status", path), statusPath);
        const auto known = articleStatusFromWire(status);
        // An unknown status throws instead of falling back, and nothing up the chain here catches
        // it, so one such article makes readLibrary fail for the whole document.
        if (!known)
            throwJsonReadError(statusPath, "unknown article status");
        a.status = *known;
    }
    a.error = jsonread::optionalString(o, "error", path);
    a.errorCode = jsonread::optionalString(o, "error_code", path);
    a.createdAt = jsonread::integer(o, "created_at", path);
    a.convertedAt = jsonread::optionalInteger(o, "converted_at", path);
    // Nested records are read only when present; the writers put null for absent ones, and present
    // treats null like a missing key, so the optional stays empty on the way back.
    if (const auto progress = jsonread::present(o, "progress"))
        a.progress = readProgress(*progress, JsonPath(&path, "progress"));
    a.publisher = jsonread::optionalString(o, "publisher", path);
    a.journal = jsonread::optionalString(o, "journal", path);
    a.topics = jsonread::stringList(o, "topics", path);
    a.coverAt = jsonread::optionalInteger(o, "cover_at", path);
    if (const auto mark = jsonread::present(o, "reading_state"))
        a.readingState = readReadingMark(*mark, JsonPath(&path, "reading_state"));
    if (const auto csl = jsonread::present(o, "csl"))
        a.csl = jsonread::asObject(*csl, JsonPath(&path, "csl")).toCompact();
    // A missing csl_incomplete counts as true, the same as the struct's default.
    a.cslIncomplete = jsonread::boolOr(o, "csl_incomplete", path, true);
    if (const auto translation = jsonread::present(o, "translation"))
        a.translation = readTranslationInfo(*translation, JsonPath(&path, "translation"));
    return a;
}

template <class Val> PendingUpload readPendingUpload(const Val& value, const JsonPath& path) {
    const auto o = jsonread::asObject(value, path);
    PendingUpload u;
    u.path = jsonread::string(o, "path", path);
    u.filename = jsonread::string(o, "filename", path);
    u.error = jsonread::optionalString(o, "error", path);
    return u;
}

template <class Val> LocalArticle readLocalArticle(const Val& value, const JsonPath& path) {
    const auto o = jsonread::asObject(value, path);
    LocalArticle a;
    // meta is required and read with the same reader as a bare server article, under a meta child
    // path.
    a.meta = readArticle(jsonread::required(o, "meta", path), JsonPath(&path, "meta"));
    // progress and mark become new shared pointers to const, so later changes must replace the
    // object rather than edit it.
    if (const auto progress = jsonread::present(o, "progress"))
        a.progress =
            std::make_shared<const Progress>(readProgress(*progress, JsonPath(&path, "progress")));
    a.progressDirty = jsonread::boolOr(o, "progress_dirty", path, false);
    a.downloadedConvertedAt = jsonread::optionalInteger(o, "downloaded_converted_at", path);
    if (const auto mark = jsonread::present(o, "mark"))
        a.mark =
            std::make_shared<const ReadingMark>(readReadingMark(*mark, JsonPath(&path, "mark")));
    a.markDirty = jsonread::boolOr(o, "mark_dirty", path, false);
    a.downloadedCoverAt = jsonread::optionalInteger(o, "downloaded_cover_at", path);
    a.downloadedTranslatedAt = jsonread::optionalInteger(o, "downloaded_translated_at", path);
    return a;
}

// Calls read(element, elementPath) for each element of the list under key; absent or null is
// an empty list.
template <class Obj, class Read>
void readList(const Obj& o, const char* key, const JsonPath& path, Read read) {
    const auto list = jsonread::present(o, key);
    if (!list)
        return;
    const JsonPath listPath(&path, key);
    // index counts elements so each element's path carries its position; for example, the third
    // entry of articles is read under index 2.
    qsizetype index = 0;
    for (const auto element : jsonread::asArray(*list, listPath)) {
        read(element, JsonPath(&listPath, index));
        ++index;
    }
}

template <class Val> LocalLibrary readLibrary(const Val& value, const JsonPath& path) {
    const auto o = jsonread::asObject(value, path);
    LocalLibrary lib;
    // Articles are keyed by their meta id; here and in the lists below the id is copied first so
    // the key is not read from a record that has already been moved into the map.
    readList(o, "articles", path, [&](const auto& element, const JsonPath& at) {
        auto article = std::make_shared<LocalArticle>(readLocalArticle(element, at));
        const QString id = article->meta.id;
        lib.articles.insert(id, std::move(article));
    });
    readList(o, "uploads", path, [&](const auto& element, const JsonPath& at) {
        lib.uploads.append(readPendingUpload(element, at));
    });
    readList(o, "works", path, [&](const auto& element, const JsonPath& at) {
        Work work = readWork(element, at);
        const QString id = work.id;
        lib.works.insert(id, std::move(work));
    });
    readList(o, "excerpts", path, [&](const auto& element, const JsonPath& at) {
        Excerpt excerpt = readExcerpt(element, at);
        const QString id = excerpt.id;
        lib.excerpts.insert(id, std::move(excerpt));
    });
    readList(o, "highlights", path, [&](const auto& element, const JsonPath& at) {
        Highlight highlight = readHighlight(element, at);
        const QString id = highlight.id;
        lib.highlights.insert(id, std::move(highlight));
    });
    readList(o, "collections", path, [&](const auto& element, const JsonPath& at) {
        Collection collection = readCollection(element, at);
        const QString id = collection.id;
        lib.collections.insert(id, std::move(collection));
    });
    readList(o, "dirty_annotations", path, [&](const auto& element, const JsonPath& at) {
        // Each element must be a string and is stored as it stands in the set.
        lib.dirtyAnnotations.insert(jsonread::asString(element, at));
    });
    // A document from before collections existed pulls every annotation again.
    if (o.find("collections"))
        lib.annotationsRev = jsonread::integerOr(o, "annotations_rev", path, 0);
    return lib;
}

// Writes the four fields that readProgress reads without defaults, so its output always reads
// back.
template <class W> void writeProgress(W& w, const Progress& p) {
    w.beginObject();
    w.key("block_index");
    w.integer(p.blockIndex);
    w.key("char_offset");
    w.integer(p.charOffset);
    w.key("percent");
    // A fraction that is not a number would be written as null and make the document
    // unreadable.
    w.number(std::isfinite(p.percent) ? p.percent : 0.0);
    w.key("updated_at");
    w.integer(p.updatedAt);
    w.endObject();
}

// auto is left out when false; readReadingMark's default of false restores it.
template <class W> void writeReadingMark(W& w, const ReadingMark& m) {
    w.beginObject();
    w.key("state");
    w.latin1(toWire(m.state));
    w.key("updated_at");
    w.integer(m.updatedAt);
    if (m.isAuto) {
        w.key("auto");
        w.boolean(true);
    }
    w.endObject();
}

// All three keys are always written; an empty error or time comes out through writeOptionalString
// and writeOptionalInteger.
template <class W> void writeTranslationInfo(W& w, const TranslationInfo& t) {
    w.beginObject();
    w.key("status");
    w.string(t.status);
    w.key("error");
    writeOptionalString(w, t.error);
    w.key("translated_at");
    writeOptionalInteger(w, t.translatedAt);
    w.endObject();
}

// Writes every key, including absent optionals, with the status as its wire name from toWire;
// absent progress, reading_state and csl become null, and readArticle skips them again.
template <class W> void writeArticle(W& w, const Article& a) {
    w.beginObject();
    w.key("id");
    w.string(a.id);
    w.key("filename");
    w.string(a.filename);
    w.key("title");
    writeOptionalString(w, a.title);
    w.key("status");
    w.latin1(toWire(a.status));
    w.key("error");
    writeOptionalString(w, a.error);
    w.key("error_code");
    writeOptionalString(w, a.errorCode);
    w.key("created_at");
    w.integer(a.createdAt);
    w.key("converted_at");
    writeOptionalInteger(w, a.convertedAt);
    w.key("progress");
    if (a.progress)
        writeProgress(w, *a.progress);
    else
        w.null();
    w.key("publisher");
    writeOptionalString(w, a.publisher);
    w.key("journal");
    writeOptionalString(w, a.journal);
    w.key("topics");
    writeStringList(w, a.topics);
    w.key("cover_at");
    writeOptionalInteger(w, a.coverAt);
    w.key("reading_state");
    if (a.readingState)
        writeReadingMark(w, *a.readingState);
    else
        w.null();
    w.key("csl");
    // The compact copy taken by readArticle is written back as an object.
    if (a.csl)
        w.compactObject(*a.csl);
    else
        w.null();
    w.key("csl_incomplete");
    w.boolean(a.cslIncomplete);
    w.key("translation");
    writeTranslationInfo(w, a.translation);
    w.endObject();
}

template <class W> void writePendingUpload(W& w, const PendingUpload& u) {
    w.beginObject();
    w.key("path");
    w.string(u.path);
    w.key("filename");
    w.string(u.filename);
    w.key("error");
    writeOptionalString(w, u.error);
    w.endObject();
}

// Mirrors readLocalArticle: both dirty flags are always written, and absent progress or mark
// becomes null.
template <class W> void writeLocalArticle(W& w, const LocalArticle& a) {
    w.beginObject();
    w.key("meta");
    writeArticle(w, a.meta);
    w.key("progress");
    if (a.progress)
        writeProgress(w, *a.progress);
    else
        w.null();
    w.key("progress_dirty");
    w.boolean(a.progressDirty);
    w.key("downloaded_converted_at");
    writeOptionalInteger(w, a.downloadedConvertedAt);
    w.key("mark");
    if (a.mark)
        writeReadingMark(w, *a.mark);
    else
        w.null();
    w.key("mark_dirty");
    w.boolean(a.markDirty);
    w.key("downloaded_cover_at");
    writeOptionalInteger(w, a.downloadedCoverAt);
    w.key("downloaded_translated_at");
    writeOptionalInteger(w, a.downloadedTranslatedAt);
    w.endObject();
}

// Every list is written even when empty, so readLibrary always finds collections and reads
// annotations_rev back. Articles come out in the map's own order. deletedThisRun and openInReader
// are not written.
template <class W> void writeLibrary(W& w, const LocalLibrary& lib) {
    w.beginObject();
    w.key("articles");
    w.beginArray();
    for (const LocalArticlePtr& article : lib.articles)
        writeLocalArticle(w, *article);
    w.endArray();
    w.key("uploads");
    w.beginArray();
    for (const PendingUpload& upload : lib.uploads)
        writePendingUpload(w, upload);
    w.endArray();
    w.key("works");
    w.beginArray();
    for (const Work& work : lib.works)
        writeWork(w, work);
    w.endArray();
    w.key("excerpts");
    w.beginArray();
    for (const Excerpt& excerpt : lib.excerpts)
        writeExcerpt(w, excerpt);
    w.endArray();
    w.key("highlights");
    w.beginArray();
    for (const Highlight& highlight : lib.highlights)
        writeHighlight(w, highlight);
    w.endArray();
    w.key("collections");
    w.beginArray();
    for (const Collection& collection : lib.collections)
        writeCollection(w, collection);
    w.endArray();
    w.key("dirty_annotations");
    w.beginArray();
    for (const QString& key : lib.dirtyAnnotations)
        w.string(key);
    w.endArray();
    w.key("annotations_rev");
    w.integer(lib.annotationsRev);
    w.endObject();
}

} // namespace recordio
