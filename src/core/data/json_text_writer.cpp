/*
 * Writes compact JSON straight into a byte buffer that is kept larger than its content. m_size
 * counts the bytes written and m_data points into m_buffer, so m_data is refreshed after every
 * resize. Each value writer reserves its worst-case room with ensure, copies its bytes and appends
 * a comma; close and take remove the comma that ends the last value. encodeLibraryDocument sizes a
 * writer from the library's counts, lets recordio::writeLibrary fill it, and takes the text.
 */
#include "data/json_text_writer.h"

#include <QCborValue>

#include <charconv>
#include <cmath>
#include <cstring>

// Every value is followed by a comma; closing a container takes back the comma after its last
// value. take() drops the comma after the top-level value.

namespace {

// Lower-case hex digit of a value from 0 to 15; 11 gives 'b'.
constexpr char _jsonHexDigit(unsigned v) {
    return char(v < 10 ? '0' + v : 'a' + (v - 10));
}

} // namespace

JsonTextWriter::JsonTextWriter(qsizetype expectedSize)
    : JsonTextWriter(QByteArray(), expectedSize) {}

JsonTextWriter::JsonTextWriter(QByteArray buffer, qsizetype expectedSize)
    : m_buffer(std::move(buffer)) {
    // The buffer's size, not its content, is the writer's room: resizing up to the old capacity
    // puts a reused buffer's memory to work, and 64 bytes is the floor.
    m_buffer.resize(std::max({expectedSize, m_buffer.capacity(), qsizetype(64)}));
    m_data = m_buffer.data();
}

void JsonTextWriter::grow(qsizetype extra) {
    const qsizetype needed = m_size + extra;
    // Doubles the room unless one request needs more, so with 64 bytes, 60 used and 10 asked the
    // buffer grows to 128. m_data is read again because the resize may move the bytes.
    m_buffer.resize(std::max(needed, m_buffer.size() * 2));
    m_data = m_buffer.data();
}

void JsonTextWriter::append(const char* bytes, qsizetype n) {
    ensure(n);
    std::memcpy(m_data + m_size, bytes, std::size_t(n));
    m_size += n;
}

void JsonTextWriter::close(char c) {
    ensure(2);
    // Needs an earlier beginObject or beginArray, so that there is a byte to inspect. An empty
    // container has no comma after its bracket, so "{" closes as "{}"; otherwise the comma after
    // the last member is overwritten by the bracket.
    if (m_data[m_size - 1] == ',')
        --m_size;
    m_data[m_size++] = c;
    m_data[m_size++] = ',';
}

void JsonTextWriter::key(const char* name) {
    const auto n = qsizetype(std::strlen(name));
    // Room for the two quotes and the colon. The name is copied without escaping and no comma
    // follows, since the value written next supplies it.
    ensure(n + 3);
    m_data[m_size++] = '"';
    std::memcpy(m_data + m_size, name, std::size_t(n));
    m_size += n;
    m_data[m_size++] = '"';
    m_data[m_size++] = ':';
}

void JsonTextWriter::null() {
    append("null,", 5);
}

void JsonTextWriter::boolean(bool value) {
    if (value)
        append("true,", 5);
    else
        append("false,", 6);
}

void JsonTextWriter::integer(qint64 value) {
    ensure(24);
    // 22 bytes is more than the 20 characters of the longest qint64 with its sign, so to_chars
    // cannot run out of room.
    const auto result = std::to_chars(m_data + m_size, m_data + m_size + 22, value);
    m_size = result.ptr - m_data;
    m_data[m_size++] = ',';
}

void JsonTextWriter::number(double value) {
    // JSON has no form for NaN or infinity, so they are written as null.
    if (!std::isfinite(value)) {
        null();
        return;
    }
    // The same shortest round-trip form QJsonDocument writes.
    const QByteArray text = QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
    ensure(text.size() + 1);
    std::memcpy(m_data + m_size, text.constData(), std::size_t(text.size()));
    m_size += text.size();
    m_data[m_size++] = ',';
}

void JsonTextWriter::latin1(QLatin1StringView text) {
    // Only used for enumeration names, which never need escaping.
    ensure(text.size() + 3);
    m_data[m_size++] = '"';
    std::memcpy(m_data + m_size, text.data(), std::size_t(text.size()));
    m_size += text.size();
    m_data[m_size++] = '"';
    m_data[m_size++] = ',';
}

void JsonTextWriter::string(QStringView text) {
    // Worst case: six bytes per code unit (\u00XX, or an unpaired surrogate as \uXXXX).
    ensure(text.size() * 6 + 3);
    auto* out = reinterpret_cast<unsigned char*>(m_data + m_size);
    *out++ = '"';
    const char16_t* src = text.utf16();
    const char16_t* const end = src + text.size();
    while (src != end) {
        const char16_t u = *src++;
        if (u < 0x80) {
            if (u >= 0x20 && u != '"' && u != '\\') {
                *out++ = static_cast<unsigned char>(u);
                continue;
            }
            *out++ = '\\';
            switch (u) {
            case '"':
                *out++ = '"';
                break;
            case '\\':
                *out++ = '\\';
                break;
            case '\b':
                *out++ = 'b';
                break;
            case '\f':
                *out++ = 'f';
                break;
            case '\n':
                *out++ = 'n';
                break;
            case '\r':
                *out++ = 'r';
                break;
            case '\t':
                *out++ = 't';
                break;
            default:
                *out++ = 'u';
                *out++ = '0';
                *out++ = '0';
                *out++ = static_cast<unsigned char>(_jsonHexDigit(u >> 4));
                *out++ = static_cast<unsigned char>(_jsonHexDigit(u & 0xf));
            }
        } else if (u < 0x800) {
            *out++ = static_cast<unsigned char>(0xc0 | (u >> 6));
            *out++ = static_cast<unsigned char>(0x80 | (u & 0x3f));
        } else if (u < 0xd800 || u > 0xdfff) {
            *out++ = static_cast<unsigned char>(0xe0 | (u >> 12));
            *out++ = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3f));
            *out++ = static_cast<unsigned char>(0x80 | (u & 0x3f));
        } else if (u < 0xdc00 && src != end && *src >= 0xdc00 && *src <= 0xdfff) {
            // Combines a high and a low surrogate into one code point: D83D followed by DE00 gives
            // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as four UTF-8 bytes.
            const char32_t c = 0x10000 + ((char32_t(u) - 0xd800) << 10) + (char32_t(*src) - 0xdc00);
            ++src;
            *out++ = static_cast<unsigned char>(0xf0 | (c >> 18));
            *out++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3f));
            *out++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3f));
            *out++ = static_cast<unsigned char>(0x80 | (c & 0x3f));
        } else {
            // An unpaired surrogate has no UTF-8 form: keep it as an escape so it reads back.
            *out++ = '\\';
            *out++ = 'u';
            *out++ = static_cast<unsigned char>(_jsonHexDigit((u >> 12) & 0xf));
            *out++ = static_cast<unsigned char>(_jsonHexDigit((u >> 8) & 0xf));
            *out++ = static_cast<unsigned char>(_jsonHexDigit((u >> 4) & 0xf));
            *out++ = static_cast<unsigned char>(_jsonHexDigit(u & 0xf));
        }
    }
    *out++ = '"';
    *out++ = ',';
    // The length is recomputed from the output pointer, because the escapes left the byte count
    // unknown in advance.
    m_size = reinterpret_cast<char*>(out) - m_data;
}

// Members come out in the QJsonObject's own iteration order, and each key goes through string() so
// it is escaped like any value.
void JsonTextWriter::object(const QJsonObject& value) {
    beginObject();
    for (auto it = value.constBegin(); it != value.constEnd(); ++it) {
        string(it.key());
        m_data[m_size - 1] = ':'; // the comma after the key becomes the colon
        this->value(it.value());
    }
    endObject();
}

void JsonTextWriter::compactObject(const CompactJsonObject& value) {
    raw(value.text());
}

// The bytes are copied without checks, so json must already be one complete compact value.
void JsonTextWriter::raw(const QByteArray& json) {
    ensure(json.size() + 1);
    std::memcpy(m_data + m_size, json.constData(), std::size_t(json.size()));
    m_size += json.size();
    m_data[m_size++] = ',';
}

void JsonTextWriter::array(const QJsonArray& value) {
    beginArray();
    for (const QJsonValue& element : value)
        this->value(element);
    endArray();
}

void JsonTextWriter::value(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        null();
        break;
    case QJsonValue::Bool:
        boolean(value.toBool());
        break;
    case QJsonValue::Double: {
        // Integers and reals print differently (1 and 1e+21 forms), as QJsonDocument does.
        const QCborValue cbor = QCborValue::fromJsonValue(value);
        if (cbor.isInteger())
            integer(cbor.toInteger());
        else
            number(value.toDouble());
        break;
    }
    case QJsonValue::String:
        string(value.toString());
        break;
    case QJsonValue::Array:
        array(value.toArray());
        break;
    case QJsonValue::Object:
        object(value.toObject());
        break;
    }
}

QByteArray JsonTextWriter::take() {
    // Drops the comma after the last top-level value, then hands over the buffer cut to its used
    // length. grow(64) gives the emptied writer fresh room so it can be used again.
    if (m_size > 0 && m_data[m_size - 1] == ',')
        --m_size;
    m_buffer.truncate(m_size);
    QByteArray out = std::move(m_buffer);
    m_buffer = QByteArray();
    m_data = nullptr;
    m_size = 0;
    grow(64);
    return out;
}

#include "data/library_codec.h"
#include "data/model_io.h"

// With 100 articles, 50 highlights and 10 excerpts the first guess is 4096 + 300000 + 24000 =
// 328096 bytes; the writer still grows if the text needs more.
QByteArray encodeLibraryDocument(const LocalLibrary& library, QByteArray buffer) {
    // About 3 KB per article is typical; a good first guess saves regrowing a large buffer.
    JsonTextWriter writer(std::move(buffer),
                          4096 + library.articles.size() * 3000 +
                              (library.highlights.size() + library.excerpts.size()) * 400);
    recordio::writeLibrary(writer, library);
    return writer.take();
}
