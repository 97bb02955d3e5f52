#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>

#include <memory>

// A JSON object of free form (bibliographic CSL data, an excerpt's source) kept as its compact
// text, exactly as QJsonDocument::toJson(Compact) writes it, and turned into a QJsonObject
// only when someone reads it. Loading and saving a large library then copies text instead of
// building and walking thousands of small objects. Copies share the text.
class CompactJsonObject {
public:
    CompactJsonObject();                          // {}
    CompactJsonObject(const QJsonObject& object); // NOLINT: stands in for a QJsonObject

    // text must be the compact form of an object as QJsonDocument writes it (keys sorted,
    // Qt's escapes and number forms); the library document reader makes it so.
    static CompactJsonObject fromCompactText(QByteArray text);

    [[nodiscard]] QJsonObject object() const;
    operator QJsonObject() const { return object(); } // NOLINT
    [[nodiscard]] QJsonValue value(const QString& key) const { return object().value(key); }
    [[nodiscard]] bool contains(const QString& key) const { return object().contains(key); }
    [[nodiscard]] bool isEmpty() const;
    [[nodiscard]] const QByteArray& text() const { return m_state->text; }

    bool operator==(const CompactJsonObject& other) const {
        return m_state == other.m_state || m_state->text == other.m_state->text;
    }

private:
    struct State {
        QByteArray text;
        mutable std::optional<QJsonObject> parsed; // filled on first read
    };
    explicit CompactJsonObject(std::shared_ptr<const State> state) : m_state(std::move(state)) {}
    std::shared_ptr<const State> m_state;
};
