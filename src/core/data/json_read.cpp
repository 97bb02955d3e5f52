/*
 * Strict readers that turn JSON text and values into objects, strings and integers, throwing
 * JsonReadError that names where the fault is instead of returning a default. parse and
 * parseObject check the text, object checks a value's type, and each field reader looks up one key
 * and reports it, joined onto the caller's path, in its error.
 */
#include "data/json_read.h"

#include <QJsonDocument>

#include <cmath>

namespace jsonread {

namespace {

// Builds the dotted error path: an empty path gives the bare key, so join("", "meta") is "meta"
// and join("meta", "status") is "meta.status".
QString join(const QString& path, const QString& key) {
    return path.isEmpty() ? key : path + QLatin1Char('.') + key;
}

} // namespace

QJsonObject object(const QJsonValue& value, const QString& path) {
    if (!value.isObject())
        throw JsonReadError(path, QStringLiteral("expected an object"));
    return value.toObject();
}

QJsonValue parse(const QByteArray& text, const QString& what) {
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        throw JsonReadError(what, QStringLiteral("not JSON: ") + error.errorString());
    if (document.isObject())
        return document.object();
    if (document.isArray())
        return document.array();
    // Reached only when parsing reported no error yet the document holds neither an object nor an
    // array.
    throw JsonReadError(what, QStringLiteral("not a JSON object or list"));
}

QJsonObject parseObject(const QByteArray& text, const QString& what) {
    return object(parse(text, what), what);
}

bool isInteger(const QJsonValue& value) {
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    // 9007199254740992 is 2^53, the edge of the range where every integer is exact in a double, so
    // 3.0 passes while 3.5, infinity and 1e300 are refused.
    return std::isfinite(d) && std::floor(d) == d && std::fabs(d) <= 9007199254740992.0;
}

QString requiredString(const QJsonObject& object, const QString& key, const QString& path) {
    const auto value = object.value(key);
    if (!value.isString())
        throw JsonReadError(join(path, key), QStringLiteral("expected a string"));
    return value.toString();
}

std::optional<QString> optionalString(const QJsonObject& object, const QString& key,
                                      const QString& path) {
    const auto value = object.value(key);
    // Absent and null both read as no value; any other non-string is an error rather than an empty
    // string.
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw JsonReadError(join(path, key), QStringLiteral("expected a string or null"));
    return value.toString();
}

std::optional<qint64> optionalInteger(const QJsonObject& object, const QString& key,
                                      const QString& path) {
    const auto value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!isInteger(value))
        throw JsonReadError(join(path, key), QStringLiteral("expected an integer or null"));
    // The cast is exact because isInteger has already limited the value to whole numbers within
    // 2^53.
    return static_cast<qint64>(value.toDouble());
}

qint64 requiredInteger(const QJsonObject& object, const QString& key, const QString& path) {
    const auto value = object.value(key);
    if (!isInteger(value))
        throw JsonReadError(join(path, key), QStringLiteral("expected an integer"));
    return static_cast<qint64>(value.toDouble());
}

} // namespace jsonread
