#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <string>

// Answers of the server's search, for a tap to give instead of the real one (the search
// services never run in tests).

// One result: authors, year, venue and page fixed; a DOI and a PDF address when given.
inline QJsonObject searchTestResult(const QString& title, const QString& doi = {},
                                    const QString& pdf = {}) {
    QJsonObject result{{QStringLiteral("title"), title},
                       {QStringLiteral("authors"), QJsonArray{QStringLiteral("Ana Silva")}},
                       {QStringLiteral("year"), 2021},
                       {QStringLiteral("venue"), QStringLiteral("Journal")},
                       {QStringLiteral("url"), QStringLiteral("https://example.org/") + title}};
    result[QStringLiteral("doi")] = doi.isEmpty() ? QJsonValue() : QJsonValue(doi);
    result[QStringLiteral("pdf_url")] = pdf.isEmpty() ? QJsonValue() : QJsonValue(pdf);
    return result;
}

// A page of results and the sources that failed.
inline std::string searchTestPage(const QJsonArray& results, const QStringList& failed = {}) {
    return QJsonDocument(
               QJsonObject{{QStringLiteral("results"), results},
                           {QStringLiteral("failed"), QJsonArray::fromStringList(failed)}})
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

// `count` results titled `prefix` and their number.
inline QJsonArray searchTestResults(int count, const QString& prefix) {
    QJsonArray results;
    for (int i = 0; i < count; ++i)
        results.append(searchTestResult(prefix + QString::number(i)));
    return results;
}
