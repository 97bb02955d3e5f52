#pragma once

// Reading JSON records through a small view so that one reader per record serves both the
// QJsonObject interface of the records and the fast reader of the library document. A view
// type provides: isNull/isString/isBool/isNumber/isObject/isArray, string(), boolean(),
// integer(qint64&) (false unless the number is integral and fits in 64 bits), number(),
// object() and array() (views), toQJson(). An object view provides find(key) (the last member
// of that name, as a JSON parser keeps it), toQJson() and toCompact(); an array view is
// iterable.

#include "data/compact_json_object.h"
#include "data/json_read_error.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

// Where a value sits in a document, kept as a chain on the stack and only turned into text
// ("articles[3].meta.status") when something is wrong.
class JsonPath {
public:
    JsonPath() = default;
    JsonPath(const JsonPath* parent, const char* key) : m_parent(parent), m_key(key) {}
    JsonPath(const JsonPath* parent, qsizetype index) : m_parent(parent), m_index(index) {}

    [[nodiscard]] QString toString() const {
        QString out = m_parent ? m_parent->toString() : QString();
        if (m_key) {
            if (!out.isEmpty())
                out += QLatin1Char('.');
            out += QLatin1String(m_key);
        } else if (m_index >= 0) {
            out += QLatin1Char('[') + QString::number(m_index) + QLatin1Char(']');
        }
        return out;
    }

private:
    const JsonPath* m_parent = nullptr;
    const char* m_key = nullptr;
    qsizetype m_index = -1;
};

[[noreturn]] inline void throwJsonReadError(const JsonPath& path, const char* message) {
    throw JsonReadError(path.toString(), QString::fromLatin1(message));
}

// A double that stands for an integer: finite, without fraction, inside the 64-bit range.
[[nodiscard]] inline bool integralDouble(double d, qint64& out) {
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 ||
        d >= 9223372036854775808.0)
        return false;
    out = static_cast<qint64>(d);
    return true;
}

class QJsonObjectView;
class QJsonArrayView;

class QJsonValueView {
public:
    explicit QJsonValueView(QJsonValue value) : m_value(std::move(value)) {}

    [[nodiscard]] bool isNull() const { return m_value.isNull() || m_value.isUndefined(); }
    [[nodiscard]] bool isString() const { return m_value.isString(); }
    [[nodiscard]] bool isBool() const { return m_value.isBool(); }
    [[nodiscard]] bool isNumber() const { return m_value.isDouble(); }
    [[nodiscard]] bool isObject() const { return m_value.isObject(); }
    [[nodiscard]] bool isArray() const { return m_value.isArray(); }
    [[nodiscard]] QString string() const { return m_value.toString(); }
    [[nodiscard]] bool boolean() const { return m_value.toBool(); }
    [[nodiscard]] bool integer(qint64& out) const {
        // toInteger answers the default for a value that is not integral: ask with two.
        const qint64 a = m_value.toInteger(0);
        const qint64 b = m_value.toInteger(1);
        if (a != b)
            return false;
        out = a;
        return true;
    }
    [[nodiscard]] double number() const { return m_value.toDouble(); }
    [[nodiscard]] inline QJsonObjectView object() const;
    [[nodiscard]] inline QJsonArrayView array() const;
    [[nodiscard]] QJsonValue toQJson() const { return m_value; }

private:
    QJsonValue m_value;
};

class QJsonObjectView {
public:
    explicit QJsonObjectView(QJsonObject object) : m_object(std::move(object)) {}

    [[nodiscard]] std::optional<QJsonValueView> find(std::string_view key) const {
        const auto it =
            m_object.constFind(QLatin1StringView(key.data(), static_cast<qsizetype>(key.size())));
        if (it == m_object.constEnd())
            return std::nullopt;
        return QJsonValueView(it.value());
    }
    [[nodiscard]] QJsonObject toQJson() const { return m_object; }
    [[nodiscard]] CompactJsonObject toCompact() const { return CompactJsonObject(m_object); }

private:
    QJsonObject m_object;
};

class QJsonArrayView {
public:
    explicit QJsonArrayView(QJsonArray array) : m_array(std::move(array)) {}

    class Iterator {
    public:
        Iterator(QJsonArray::const_iterator it) : m_it(it) {}
        QJsonValueView operator*() const { return QJsonValueView(*m_it); }
        Iterator& operator++() {
            ++m_it;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return m_it != other.m_it; }

    private:
        QJsonArray::const_iterator m_it;
    };
    [[nodiscard]] Iterator begin() const { return Iterator(m_array.constBegin()); }
    [[nodiscard]] Iterator end() const { return Iterator(m_array.constEnd()); }
    [[nodiscard]] qsizetype size() const { return m_array.size(); }

private:
    QJsonArray m_array;
};

inline QJsonObjectView QJsonValueView::object() const {
    return QJsonObjectView(m_value.toObject());
}
inline QJsonArrayView QJsonValueView::array() const {
    return QJsonArrayView(m_value.toArray());
}

// Field readers shared by every record. "Required" rejects absent and null; "optional" gives
// nothing for absent and null; the others give a default for absent and null. A value of the
// wrong type is always an error, so a record never silently turns into something else.
namespace jsonread {

template <class Obj> auto required(const Obj& object, const char* key, const JsonPath& path) {
    auto value = object.find(key);
    if (!value || value->isNull())
        throwJsonReadError(JsonPath(&path, key), "required value missing");
    return *value;
}

template <class Obj>
auto present(const Obj& object, const char* key) -> decltype(object.find(key)) {
    auto value = object.find(key);
    if (value && value->isNull())
        return std::nullopt;
    return value;
}

template <class Val> QString asString(const Val& value, const JsonPath& path) {
    if (!value.isString())
        throwJsonReadError(path, "expected a string");
    return value.string();
}

template <class Val> qint64 asInteger(const Val& value, const JsonPath& path) {
    qint64 out = 0;
    if (!value.isNumber() || !value.integer(out))
        throwJsonReadError(path, "expected an integer");
    return out;
}

template <class Val> int asInt(const Val& value, const JsonPath& path) {
    const qint64 out = asInteger(value, path);
    if (out < std::numeric_limits<int>::min() || out > std::numeric_limits<int>::max())
        throwJsonReadError(path, "integer out of range");
    return static_cast<int>(out);
}

template <class Val> double asNumber(const Val& value, const JsonPath& path) {
    if (!value.isNumber())
        throwJsonReadError(path, "expected a number");
    return value.number();
}

template <class Val> bool asBool(const Val& value, const JsonPath& path) {
    if (!value.isBool())
        throwJsonReadError(path, "expected a boolean");
    return value.boolean();
}

template <class Val> auto asObject(const Val& value, const JsonPath& path) {
    if (!value.isObject())
        throwJsonReadError(path, "expected an object");
    return value.object();
}

template <class Val> auto asArray(const Val& value, const JsonPath& path) {
    if (!value.isArray())
        throwJsonReadError(path, "expected a list");
    return value.array();
}

template <class Obj> QString string(const Obj& object, const char* key, const JsonPath& path) {
    return asString(required(object, key, path), JsonPath(&path, key));
}

template <class Obj>
QString stringOr(const Obj& object, const char* key, const JsonPath& path,
                 const QString& fallback) {
    const auto value = present(object, key);
    return value ? asString(*value, JsonPath(&path, key)) : fallback;
}

template <class Obj>
std::optional<QString> optionalString(const Obj& object, const char* key, const JsonPath& path) {
    const auto value = present(object, key);
    if (!value)
        return std::nullopt;
    return asString(*value, JsonPath(&path, key));
}

template <class Obj> qint64 integer(const Obj& object, const char* key, const JsonPath& path) {
    return asInteger(required(object, key, path), JsonPath(&path, key));
}

template <class Obj>
qint64 integerOr(const Obj& object, const char* key, const JsonPath& path, qint64 fallback) {
    const auto value = present(object, key);
    return value ? asInteger(*value, JsonPath(&path, key)) : fallback;
}

template <class Obj>
std::optional<qint64> optionalInteger(const Obj& object, const char* key, const JsonPath& path) {
    const auto value = present(object, key);
    if (!value)
        return std::nullopt;
    return asInteger(*value, JsonPath(&path, key));
}

template <class Obj> int int32(const Obj& object, const char* key, const JsonPath& path) {
    return asInt(required(object, key, path), JsonPath(&path, key));
}

template <class Obj> double number(const Obj& object, const char* key, const JsonPath& path) {
    return asNumber(required(object, key, path), JsonPath(&path, key));
}

template <class Obj>
bool boolOr(const Obj& object, const char* key, const JsonPath& path, bool fallback) {
    const auto value = present(object, key);
    return value ? asBool(*value, JsonPath(&path, key)) : fallback;
}

// A list of strings; absent or null reads as empty.
template <class Obj>
QStringList stringList(const Obj& object, const char* key, const JsonPath& path) {
    QStringList out;
    const auto value = present(object, key);
    if (!value)
        return out;
    const JsonPath listPath(&path, key);
    const auto array = asArray(*value, listPath);
    out.reserve(array.size());
    qsizetype index = 0;
    for (const auto element : array) {
        out.append(asString(element, JsonPath(&listPath, index)));
        ++index;
    }
    return out;
}

} // namespace jsonread
