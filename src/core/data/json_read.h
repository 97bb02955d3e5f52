#pragma once

#include "data/json_read_error.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <optional>

// Small strict readers for JSON answers: each names the key it read in the error it throws.
namespace jsonread {

QJsonObject object(const QJsonValue& value, const QString& path);
QJsonObject parseObject(const QByteArray& text, const QString& what);
QJsonValue parse(const QByteArray& text, const QString& what);

QString requiredString(const QJsonObject& object, const QString& key, const QString& path = {});
std::optional<QString> optionalString(const QJsonObject& object, const QString& key,
                                      const QString& path = {});
// An integer (a JSON number without a fractional part, inside the 53-bit exact range) or null.
std::optional<qint64> optionalInteger(const QJsonObject& object, const QString& key,
                                      const QString& path = {});
qint64 requiredInteger(const QJsonObject& object, const QString& key, const QString& path = {});
bool isInteger(const QJsonValue& value);

} // namespace jsonread
