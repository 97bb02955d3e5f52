#pragma once

// A streaming writer of compact JSON text, byte for byte what QJsonDocument::toJson(Compact)
// writes for the same values (escapes, number forms), but several times faster and writing
// object keys in the order given. Used for the library document, which is encoded on the
// event loop after every edit. It is a sink for the record writers (json_builder.h).

#include "data/compact_json_object.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

class JsonTextWriter {
public:
    explicit JsonTextWriter(qsizetype expectedSize = 4096);
    // Writes into buffer's memory (its content is dropped): reusing the memory of an earlier
    // document spares the system the work of handing out tens of megabytes again.
    JsonTextWriter(QByteArray buffer, qsizetype expectedSize);

    void beginObject() { put('{'); }
    void endObject() { close('}'); }
    void beginArray() { put('['); }
    void endArray() { close(']'); }
    // name is a plain ASCII key without characters that need escaping.
    void key(const char* name);

    void null();
    void string(QStringView text);
    void latin1(QLatin1StringView text);
    void integer(qint64 value);
    void number(double value);
    void boolean(bool value);
    void object(const QJsonObject& value);
    void compactObject(const CompactJsonObject& value);
    // Text that is already one compact JSON value.
    void raw(const QByteArray& json);
    void array(const QJsonArray& value);
    void value(const QJsonValue& value);

    // The text written so far; the writer is empty afterwards.
    [[nodiscard]] QByteArray take();

private:
    void ensure(qsizetype extra) {
        if (m_size + extra > m_buffer.size())
            grow(extra);
    }
    void grow(qsizetype extra);
    void put(char c) {
        ensure(1);
        m_data[m_size++] = c;
    }
    void close(char c);
    void append(const char* bytes, qsizetype n);

    QByteArray m_buffer;
    char* m_data = nullptr;
    qsizetype m_size = 0;
};
