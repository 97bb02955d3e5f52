#pragma once

// Writing records through a small sink so that one writer per record serves both toJson()
// (this builder, giving a QJsonObject) and the fast encoder of the library document
// (JsonTextWriter). A sink provides beginObject/endObject, beginArray/endArray, key(name) and
// the values null(), string(), latin1(), integer(), number(), boolean(), object(QJsonObject) and
// compactObject().

#include "data/compact_json_object.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <vector>

class QJsonBuilder {
public:
    void beginObject() { m_frames.push_back(Frame{true, {}, {}, {}}); }
    void beginArray() { m_frames.push_back(Frame{false, {}, {}, {}}); }
    void endObject() { close(); }
    void endArray() { close(); }
    void key(const char* name) { m_frames.back().pendingKey = QString::fromLatin1(name); }

    void null() { add(QJsonValue(QJsonValue::Null)); }
    void string(const QString& text) { add(QJsonValue(text)); }
    void latin1(QLatin1StringView text) { add(QJsonValue(QString(text))); }
    void integer(qint64 value) { add(QJsonValue(value)); }
    void number(double value) { add(QJsonValue(value)); }
    void boolean(bool value) { add(QJsonValue(value)); }
    void object(const QJsonObject& value) { add(QJsonValue(value)); }
    void compactObject(const CompactJsonObject& value) { add(QJsonValue(value.object())); }

    // The finished top-level object.
    [[nodiscard]] QJsonObject result() const { return m_result; }

private:
    struct Frame {
        bool isObject;
        QJsonObject object;
        QJsonArray array;
        QString pendingKey;
    };

    void add(QJsonValue value) {
        if (m_frames.empty()) {
            m_result = value.toObject();
            return;
        }
        Frame& top = m_frames.back();
        if (top.isObject)
            top.object.insert(top.pendingKey, value);
        else
            top.array.append(value);
    }

    void close() {
        Frame frame = std::move(m_frames.back());
        m_frames.pop_back();
        add(frame.isObject ? QJsonValue(frame.object) : QJsonValue(frame.array));
    }

    std::vector<Frame> m_frames;
    QJsonObject m_result;
};
