#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// The four texts and the switch of the reference-data dialog.
struct BiblioFields {
    QString authors; // one author per line: "Family, Given" or "Family"
    QString year;
    QString title;
    QString venue;
    bool replace = false; // discard the other automatic data

    bool operator==(const BiblioFields&) const = default;
};

// The dialog's first values from an article's CSL: the authors' family and given names, the
// first date part of "issued", the CSL title (else the article's display title) and the
// container title.
[[nodiscard]] BiblioFields biblioFieldsFromCsl(const QJsonObject& csl, const QString& displayTitle);

// The CSL object the dialog sends: "title", "author", "issued", "container-title" and
// "_replace", each only when given.
[[nodiscard]] QJsonObject biblioToCsl(const BiblioFields& fields);

// A year as the dialog reads it: optionally signed decimal digits, or a 0x hexadecimal literal;
// none for anything else (surrounding blanks are the caller's to trim).
[[nodiscard]] std::optional<qint64> biblioParseYear(const QString& text);
