#include "data/json_text.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// One value as compact JSON text; a one-element array lets QJsonDocument encode scalars too.
QByteArray _encode(const QJsonValue& value) {
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

} // namespace

QByteArray orderedJsonObject(const JsonMembers& members) {
    QByteArray text = "{";
    for (const auto& [key, value] : members) {
        if (text.size() > 1)
            text += ',';
        text += _encode(key) + ':' + _encode(value);
    }
    return text + '}';
}
