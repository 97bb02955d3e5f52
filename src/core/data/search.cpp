/*
 * Reads a search answer from JSON. SearchPage::fromJson requires a "results" list, reads each
 * element as an object through SearchResult::fromJson, and then collects the "failed" strings. Any
 * field of the wrong shape throws JsonReadError with a path naming where it was found.
 */
#include "data/search.h"

#include "data/json_read.h"

#include <QJsonArray>

namespace {

// A list of strings or null (empty); anything else is the wrong shape.
QStringList _searchStrings(const QJsonObject& json, const QString& key, const QString& path) {
    const auto value = json.value(key);
    // A missing key and a null value both give an empty list, so callers cannot tell them apart.
    if (value.isUndefined() || value.isNull())
        return {};
    if (!value.isArray())
        throw JsonReadError(path + QLatin1Char('.') + key, QStringLiteral("expected a list"));
    QStringList list;
    const auto array = value.toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
        // The error path for key "authors" at index 1 reads "result.authors[1]".
        if (!array.at(i).isString())
            throw JsonReadError(QStringLiteral("%1.%2[%3]").arg(path, key).arg(i),
                                QStringLiteral("expected a string"));
        list.append(array.at(i).toString());
    }
    return list;
}

} // namespace

SearchResult SearchResult::fromJson(const QJsonObject& json) {
    const QString path = QStringLiteral("result");
    SearchResult result;
    result.title =
        jsonread::optionalString(json, QStringLiteral("title"), path).value_or(QString());
    result.authors = _searchStrings(json, QStringLiteral("authors"), path);
    result.year = jsonread::optionalInteger(json, QStringLiteral("year"), path);
    result.venue = jsonread::optionalString(json, QStringLiteral("venue"), path);
    result.doi = jsonread::optionalString(json, QStringLiteral("doi"), path);
    result.url = jsonread::optionalString(json, QStringLiteral("url"), path);
    result.pdfUrl = jsonread::optionalString(json, QStringLiteral("pdf_url"), path);
    (void)_searchStrings(json, QStringLiteral("sources"), path); // checked, not used
    return result;
}

SearchPage SearchPage::fromJson(const QJsonObject& json) {
    const auto results = json.value(QStringLiteral("results"));
    // Unlike "failed", "results" may not be missing or null; both throw here.
    if (!results.isArray())
        throw JsonReadError(QStringLiteral("results"), QStringLiteral("expected a list"));
    SearchPage page;
    const auto array = results.toArray();
    for (qsizetype i = 0; i < array.size(); ++i)
        page.results.append(SearchResult::fromJson(
            jsonread::object(array.at(i), QStringLiteral("results[%1]").arg(i))));
    // A bad element here is reported as "page.failed[i]".
    page.failed = _searchStrings(json, QStringLiteral("failed"), QStringLiteral("page"));
    return page;
}
