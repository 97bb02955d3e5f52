#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One article found in the external sources.
struct SearchResult {
    QString title;
    QStringList authors;
    std::optional<qint64> year;
    std::optional<QString> venue;
    std::optional<QString> doi;
    std::optional<QString> url;
    std::optional<QString> pdfUrl;

    static SearchResult fromJson(const QJsonObject& json);
};

// One page of results, with the sources that failed for the query.
struct SearchPage {
    QList<SearchResult> results;
    QStringList failed;

    static SearchPage fromJson(const QJsonObject& json);
};
