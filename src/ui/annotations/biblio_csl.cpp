/*
 * Converts between an article's CSL reference data and the four texts and switch of the
 * reference-data dialog, and reads the year field. biblioFieldsFromCsl fills the dialog when it
 * opens. biblioToCsl turns the edited fields back into the CSL object to send, calling
 * biblioParseYear to decide whether a year is written at all.
 */
#include "annotations/biblio_csl.h"

#include <QJsonArray>
#include <QStringList>

BiblioFields biblioFieldsFromCsl(const QJsonObject& csl, const QString& displayTitle) {
    BiblioFields fields;
    QStringList lines;
    // Each author becomes one line, family then given name joined by a comma: family Silva and
    // given Ana give "Silva, Ana". A single part gives just that part, and an author with neither
    // part gives an empty line.
    for (const QJsonValue& value : csl.value(QStringLiteral("author")).toArray()) {
        const QJsonObject author = value.toObject();
        QStringList parts;
        for (const char* key : {"family", "given"}) {
            const QString part = author.value(QLatin1String(key)).toString();
            if (!part.isEmpty())
                parts << part;
        }
        lines << parts.join(QStringLiteral(", "));
    }
    fields.authors = lines.join(QLatin1Char('\n'));
    // Missing keys yield empty arrays, so at(0) gives an undefined value and the year stays empty;
    // for date-parts [[2019, 5]] the first value is 2019.
    const QJsonValue first = csl.value(QStringLiteral("issued"))
                                 .toObject()
                                 .value(QStringLiteral("date-parts"))
                                 .toArray()
                                 .at(0)
                                 .toArray()
                                 .at(0);
    // A number such as 2019.0 is cut to an integer before formatting, giving "2019".
    if (first.isDouble())
        fields.year = QString::number(qint64(first.toDouble()));
    else if (first.isString())
        fields.year = first.toString();
    const QString title = csl.value(QStringLiteral("title")).toString();
    fields.title = title.isEmpty() ? displayTitle : title;
    fields.venue = csl.value(QStringLiteral("container-title")).toString();
    return fields;
}

std::optional<qint64> biblioParseYear(const QString& text) {
    QStringView rest(text);
    bool negative = false;
    // One leading sign is taken off here and applied at the end, so "-0x10" gives -16.
    if (rest.startsWith(QLatin1Char('+')) || rest.startsWith(QLatin1Char('-'))) {
        negative = rest.front() == QLatin1Char('-');
        rest = rest.mid(1);
    }
    int base = 10;
    if (rest.startsWith(QLatin1String("0x")) || rest.startsWith(QLatin1String("0X"))) {
        base = 16;
        rest = rest.mid(2);
    }
    // A bare sign or a bare 0x leaves nothing to read and is rejected.
    if (rest.isEmpty())
        return std::nullopt;
    for (QChar c : rest) {
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        const bool hex = (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                         (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!digit && !(base == 16 && hex))
            return std::nullopt;
    }
    // The character check above already rules out blanks and a second sign; toLongLong still fails
    // beyond the qint64 range, and that also gives none.
    bool ok = false;
    const qint64 value = rest.toString().toLongLong(&ok, base);
    if (!ok)
        return std::nullopt;
    return negative ? -value : value;
}

QJsonObject biblioToCsl(const BiblioFields& fields) {
    QJsonArray authors;
    for (const QString& rawLine : fields.authors.split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty())
            continue;
        QJsonObject author;
        // A line without a comma is a family name alone. Otherwise the text before the first comma
        // is the family and the next piece the given name, so "Silva, Ana" gives family Silva and
        // given Ana, and any later pieces are dropped.
        if (!line.contains(QLatin1Char(','))) {
            author.insert(QStringLiteral("family"), line);
        } else {
            const QStringList pieces = line.split(QLatin1Char(','));
            author.insert(QStringLiteral("family"), pieces.at(0).trimmed());
            author.insert(QStringLiteral("given"), pieces.at(1).trimmed());
        }
        authors.append(author);
    }
    QJsonObject csl;
    const QString title = fields.title.trimmed();
    if (!title.isEmpty())
        csl.insert(QStringLiteral("title"), title);
    if (!authors.isEmpty())
        csl.insert(QStringLiteral("author"), authors);
    // A year is written only when it parses, as the single date part [[year]]; an empty or
    // unreadable year leaves "issued" out.
    if (const std::optional<qint64> year = biblioParseYear(fields.year.trimmed())) {
        const QJsonArray parts{QJsonArray{double(*year)}};
        csl.insert(QStringLiteral("issued"), QJsonObject{{QStringLiteral("date-parts"), parts}});
    }
    const QString venue = fields.venue.trimmed();
    if (!venue.isEmpty())
        csl.insert(QStringLiteral("container-title"), venue);
    if (fields.replace)
        csl.insert(QStringLiteral("_replace"), true);
    return csl;
}
