/*
 * Decodes bytes into their top-level JSON object. It throws JsonReadError with an empty path for
 * text that is not JSON (giving the parser's message and offset) or for a top level that is not an
 * object.
 */
#include "reading/strict_json.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace strict_json {

QJsonObject parseObject(const QByteArray& data) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError)
        throw JsonReadError(
            QString(),
            QStringLiteral("not JSON: %1 at offset %2").arg(error.errorString()).arg(error.offset));
    if (!document.isObject())
        throw JsonReadError(QString(), QStringLiteral("expected an object"));
    return document.object();
}

} // namespace strict_json
