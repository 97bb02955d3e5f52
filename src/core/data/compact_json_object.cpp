/*
 * Keeps a JSON object as compact text in one immutable State shared by every copy. It parses that
 * text into a QJsonObject only on the first read and caches the result in the state's mutable
 * field.
 */
#include "data/compact_json_object.h"

#include "data/json_text_writer.h"

#include <QJsonDocument>

CompactJsonObject::CompactJsonObject() {
    // One shared "{}" state serves every default object, so equality between them takes the
    // pointer shortcut.
    static const auto empty =
        std::make_shared<const State>(State{QByteArrayLiteral("{}"), QJsonObject()});
    m_state = empty;
}

CompactJsonObject::CompactJsonObject(const QJsonObject& object) {
    JsonTextWriter writer(256);
    writer.object(object);
    m_state = std::make_shared<const State>(State{writer.take(), object});
}

CompactJsonObject CompactJsonObject::fromCompactText(QByteArray text) {
    return CompactJsonObject(std::make_shared<const State>(State{std::move(text), std::nullopt}));
}

QJsonObject CompactJsonObject::object() const {
    // Text from fromCompactText arrives unparsed; text that does not parse yields an empty object.
    if (!m_state->parsed)
        m_state->parsed = QJsonDocument::fromJson(m_state->text).object();
    return *m_state->parsed;
}

bool CompactJsonObject::isEmpty() const {
    return m_state->text == "{}";
}
