/*
 * Builds the short in-text citation for an excerpt from CSL-JSON data and judges whether that data
 * is too thin to cite. shortCitation falls back to a title cut by shortTitle when authorNames
 * finds no usable name. isIncomplete checks only that the keys exist, so author entries without
 * any family or literal name still count as given.
 */
#include "reading/citation.h"

#include <QJsonArray>
#include <QStringList>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kTitleLimit = 40;

// The title cut to at most 40 code units: 38 of them without trailing whitespace, then "…".
QString shortTitle(const QString& title) {
    // A title of exactly 40 units stays whole. A longer one keeps 38 units minus trailing spaces,
    // so with the ellipsis the result is at most 39.
    if (title.size() <= kTitleLimit)
        return title;
    QString cut = title.left(kTitleLimit - 2);
    qsizetype keep = cut.size();
    while (keep > 0 && cut.at(keep - 1).isSpace())
        --keep;
    cut.truncate(keep);
    return cut + QChar(0x2026);
}

// Only issued.date-parts[0][0] holding a JSON number gives a year. A string such as "2021", or any
// other shape, gives none. The cast truncates toward zero.
std::optional<qint64> year(const QJsonObject& csl) {
    const QJsonValue issued = csl.value("issued"_L1);
    if (!issued.isObject())
        return std::nullopt;
    const QJsonValue parts = issued.toObject().value("date-parts"_L1);
    if (!parts.isArray() || parts.toArray().isEmpty())
        return std::nullopt;
    const QJsonValue first = parts.toArray().first();
    if (!first.isArray() || first.toArray().isEmpty())
        return std::nullopt;
    const QJsonValue value = first.toArray().first();
    const double number = value.toDouble(); // 0 for a non-number, which isDouble rules out
    if (!value.isDouble() || !std::isfinite(number) || std::abs(number) > 1e15)
        return std::nullopt;
    return qint64(number);
}

QStringList authorNames(const QJsonObject& csl) {
    QStringList names;
    const QJsonArray authors = csl.value("author"_L1).toArray();
    // The family name comes first, else the literal one. Given names alone are skipped, and
    // non-object entries read as empty objects and add nothing.
    for (const QJsonValue& author : authors) {
        const QJsonObject person = author.toObject();
        QString name;
        if (const QJsonValue family = person.value("family"_L1); family.isString())
            name = family.toString();
        else if (const QJsonValue literal = person.value("literal"_L1); literal.isString())
            name = literal.toString();
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

} // namespace

QString shortCitation(const std::optional<QJsonObject>& csl, CitationStyle style,
                      const std::optional<QString>& fallbackTitle) {
    const QJsonObject data = csl.value_or(QJsonObject());
    const QStringList names = authorNames(data);
    QString authors;
    if (names.isEmpty()) {
        const QJsonValue title = data.value("title"_L1);
        if (title.isString())
            authors = shortTitle(title.toString());
        else if (fallbackTitle)
            authors = shortTitle(*fallbackTitle);
        else
            authors = shortTitle(u"Sem título"_s);
    } else if (style == CitationStyle::abnt) {
        // ABNT lists up to three names joined with "; ". Four or more become the first name plus "
        // et al.".
        authors = names.size() <= 3 ? names.join("; "_L1) : names.first() + " et al."_L1;
    } else if (names.size() == 1) {
        // Other styles show one name alone, two joined by " & ", and three or more as the first
        // plus " et al.".
        authors = names.first();
    } else if (names.size() == 2) {
        authors = names[0] + " & "_L1 + names[1];
    } else {
        authors = names.first() + " et al."_L1;
    }
    const std::optional<qint64> issuedYear = year(data);
    return authors + ", "_L1 + (issuedYear ? QString::number(*issuedYear) : u"s.d."_s);
}

bool isIncomplete(const std::optional<QJsonObject>& csl) {
    if (!csl)
        return true;
    const QJsonValue authors = csl->value("author"_L1);
    if (!authors.isArray() || authors.toArray().isEmpty())
        return true;
    const QJsonValue issued = csl->value("issued"_L1);
    // A null "issued" counts as missing. Any other value, even an object without date-parts,
    // counts as given.
    return issued.isUndefined() || issued.isNull();
}
