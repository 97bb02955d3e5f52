/*
 * Typed accessors over QJsonObject that fail loudly. Each reader looks a key up and, when the key
 * is missing or mistyped, throws JsonReadError with a path built by the at overloads; otherwise it
 * returns the converted value. Optional readers treat absence and null alike as no value, while
 * required readers reject null as a wrong type. Integer readers check the target type's range
 * through isInteger before converting, so the cast never wraps.
 */
#pragma once

#include "data/json_read_error.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cmath>
#include <limits>
#include <optional>

// Strict readers for the article files the server converts (content and translation): a value
// of the wrong type fails the whole file with a JsonReadError naming where it was found.
namespace strict_json {

// A JSON number that holds a whole value within [min, max]; "1.0" counts, "1.5" does not.
[[nodiscard]] inline bool isInteger(const QJsonValue& value, qint64 min, qint64 max) {
    if (!value.isDouble())
        return false;
    // toInteger gives its default for a non-whole or out-of-range value, so qint64's minimum
    // serves as a marker. A JSON value equal to that minimum goes on to the double check.
    const qint64 asInteger = value.toInteger(std::numeric_limits<qint64>::min());
    if (asInteger != std::numeric_limits<qint64>::min())
        return asInteger >= min && asInteger <= max;
    // Non-whole numbers such as 1.5 end up here and fail the floor test.
    const double d = value.toDouble();
    return d == std::floor(d) && d >= static_cast<double>(min) && d <= static_cast<double>(max);
}

// Uses the same marker as isInteger. Its callers here run isInteger first, so the double fallback
// meets a whole value.
[[nodiscard]] inline qint64 toInteger(const QJsonValue& value) {
    const qint64 asInteger = value.toInteger(std::numeric_limits<qint64>::min());
    if (asInteger != std::numeric_limits<qint64>::min())
        return asInteger;
    return static_cast<qint64>(value.toDouble());
}

// An empty path gives the bare key, so errors at the root read "blocks" and nested ones read
// "blocks[3].text".
[[nodiscard]] inline QString at(const QString& path, const QString& key) {
    return path.isEmpty() ? key : path + QLatin1Char('.') + key;
}

// For example, at("blocks", 3) gives "blocks[3]".
[[nodiscard]] inline QString at(const QString& path, qsizetype index) {
    return path + QLatin1Char('[') + QString::number(index) + QLatin1Char(']');
}

template <typename Int>
[[nodiscard]] Int requiredInteger(const QJsonObject& object, QLatin1StringView key,
                                  const QString& path) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        throw JsonReadError(at(path, key), QStringLiteral("missing"));
    // Int's own limits bound the range, so 3000000000 read as int throws instead of wrapping.
    if (!isInteger(value, std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max()))
        throw JsonReadError(at(path, key), QStringLiteral("expected an integer"));
    return static_cast<Int>(toInteger(value));
}

template <typename Int>
[[nodiscard]] std::optional<Int> optionalInteger(const QJsonObject& object, QLatin1StringView key,
                                                 const QString& path) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!isInteger(value, std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max()))
        throw JsonReadError(at(path, key), QStringLiteral("expected an integer or null"));
    return static_cast<Int>(toInteger(value));
}

[[nodiscard]] inline QString requiredString(const QJsonObject& object, QLatin1StringView key,
                                            const QString& path) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        throw JsonReadError(at(path, key), QStringLiteral("missing"));
    if (!value.isString())
        throw JsonReadError(at(path, key), QStringLiteral("expected a string"));
    return value.toString();
}

[[nodiscard]] inline std::optional<QString>
optionalString(const QJsonObject& object, QLatin1StringView key, const QString& path) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw JsonReadError(at(path, key), QStringLiteral("expected a string or null"));
    return value.toString();
}

[[nodiscard]] inline QJsonArray requiredArray(const QJsonObject& object, QLatin1StringView key,
                                              const QString& path) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        throw JsonReadError(at(path, key), QStringLiteral("missing"));
    if (!value.isArray())
        throw JsonReadError(at(path, key), QStringLiteral("expected an array"));
    return value.toArray();
}

// Decodes a whole file that must hold one JSON object.
[[nodiscard]] QJsonObject parseObject(const QByteArray& data);

} // namespace strict_json
