// The only source file that includes simdjson (it compiles slowly).

#include "data/library_codec.h"
#include "data/model_io.h"

#include <QJsonDocument>

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

// The padding promised to callers of decodeLibraryDocument must cover what simdjson may read past
// the end of the text, or the no-copy parse below could read outside the buffer.
static_assert(kJsonReadPadding >= simdjson::SIMDJSON_PADDING);

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Converts by the explicit length, so the text needs no terminating NUL.
QString _qString(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Declared ahead because objects and values convert each other recursively.
QJsonValue _toQJson(element value);

// QJsonObject::insert replaces an existing key, so for repeated keys the last one in the text
// wins, as with QJsonDocument.
QJsonObject _toQJsonObject(simdjson::dom::object object) {
    QJsonObject out;
    for (const auto field : object)
        out.insert(_qString(field.key), _toQJson(field.value));
    return out;
}

// Gives the QJsonValue that QJsonDocument would have produced for the same text, so records
// converted through toQJson look the same whichever parser read them. The get() calls cannot fail
// because the type was just checked, which is why their codes are ignored.
QJsonValue _toQJson(element value) {
    switch (value.type()) {
    case element_type::OBJECT: {
        simdjson::dom::object object;
        [[maybe_unused]] const auto code = value.get(object);
        return _toQJsonObject(object);
    }
    case element_type::ARRAY: {
        simdjson::dom::array array;
        [[maybe_unused]] const auto code = value.get(array);
        QJsonArray out;
        for (const element item : array)
            out.append(_toQJson(item));
        return out;
    }
    case element_type::STRING:
        return _qString(value.get_string().value_unsafe());
    case element_type::INT64:
        return QJsonValue(qint64(value.get_int64().value_unsafe()));
    case element_type::UINT64:
        // Beyond the signed range QJsonDocument keeps a real number too.
        return QJsonValue(double(value.get_uint64().value_unsafe()));
    // When integralDouble reports a whole value, the integer form is kept, the same rule the
    // compact writer applies below.
    case element_type::DOUBLE: {
        const double real = value.get_double().value_unsafe();
        qint64 whole = 0;
        return integralDouble(real, whole) ? QJsonValue(whole) : QJsonValue(real);
    }
    case element_type::BOOL:
        return QJsonValue(value.get_bool().value_unsafe());
    // Falls out of the switch to the shared Null return.
    case element_type::NULL_VALUE:
        break;
    }
    return QJsonValue(QJsonValue::Null);
}

// The compact text QJsonDocument would write for a value it had parsed from the same JSON:
// object keys sorted as its parser sorts them with the last of repeated keys kept, Qt's escapes
// (UTF-8 kept as is) and Qt's number forms.
// QJsonDocument's parser orders keys by code point, which is the byte order of their UTF-8.
bool _keyLess(std::string_view a, std::string_view b) {
    return a < b;
}

// Copies runs of bytes that need no escape with one append each; run marks where the pending run
// starts. Only bytes below 0x20, the quote and the backslash are escaped, so UTF-8 bytes from 0x80
// and 0x7f pass through unchanged.
void _writeCompactString(QByteArray& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.append('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        // Flushes the bytes before the one being escaped; run then skips past it.
        out.append(text.data() + run, qsizetype(i - run));
        run = i + 1;
        out.append('\\');
        switch (c) {
        case '"':
            out.append('"');
            break;
        case '\\':
            out.append('\\');
            break;
        case '\b':
            out.append('b');
            break;
        case '\f':
            out.append('f');
            break;
        case '\n':
            out.append('n');
            break;
        case '\r':
            out.append('r');
            break;
        case '\t':
            out.append('t');
            break;
        default:
            out.append("u00", 3);
            out.append(hex[c >> 4]);
            out.append(hex[c & 0xf]);
        }
    }
    // The final run after the last escape, or the whole text when nothing needed escaping.
    out.append(text.data() + run, qsizetype(text.size() - run));
    out.append('"');
}

void _writeCompactValue(QByteArray& out, element value);

// Keys already in strictly ascending order are written as read, without sorting. Equal neighbours
// also count as out of order, so repeated keys go through the removal below.
void _writeCompactObject(QByteArray& out, simdjson::dom::object object) {
    struct Member {
        std::string_view key;
        element value;
    };
    std::vector<Member> members;
    members.reserve(object.size());
    bool ordered = true;
    for (const auto field : object) {
        if (!members.empty() && !_keyLess(members.back().key, field.key))
            ordered = false;
        members.push_back(Member{field.key, field.value});
    }
    // stable_sort keeps repeated keys in text order, so the last of each run is the last in the
    // text: keys b, a, b sort to a, b (first), b (second), and the loop keeps a and b (second).
    if (!ordered) {
        std::stable_sort(members.begin(), members.end(),
                         [](const Member& a, const Member& b) { return _keyLess(a.key, b.key); });
        // Of repeated keys the last one stays.
        std::vector<Member> kept;
        kept.reserve(members.size());
        // A member is dropped when the next one has the same key.
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i + 1 < members.size() && members[i + 1].key == members[i].key)
                continue;
            kept.push_back(members[i]);
        }
        members = std::move(kept);
    }
    out.append('{');
    bool first = true;
    for (const Member& member : members) {
        if (!first)
            out.append(',');
        first = false;
        _writeCompactString(out, member.key);
        out.append(':');
        _writeCompactValue(out, member.value);
    }
    out.append('}');
}

void _writeCompactValue(QByteArray& out, element value) {
    switch (value.type()) {
    case element_type::OBJECT: {
        simdjson::dom::object object;
        [[maybe_unused]] const auto code = value.get(object);
        _writeCompactObject(out, object);
        return;
    }
    case element_type::ARRAY: {
        simdjson::dom::array array;
        [[maybe_unused]] const auto code = value.get(array);
        out.append('[');
        bool first = true;
        for (const element item : array) {
            if (!first)
                out.append(',');
            first = false;
            _writeCompactValue(out, item);
        }
        out.append(']');
        return;
    }
    case element_type::STRING:
        _writeCompactString(out, value.get_string().value_unsafe());
        return;
    case element_type::INT64: {
        // 24 bytes hold any int64, which needs at most 20 characters with the sign; to_chars
        // writes no terminator, so the length comes from the returned pointer.
        char digits[24];
        const auto end =
            std::to_chars(digits, digits + sizeof digits, value.get_int64().value_unsafe()).ptr;
        out.append(digits, qsizetype(end - digits));
        return;
    }
    case element_type::UINT64:
        // QJsonDocument keeps numbers beyond the signed range as reals.
        out.append(QByteArray::number(double(value.get_uint64().value_unsafe()), 'g',
                                      QLocale::FloatingPointShortest));
        return;
    case element_type::DOUBLE: {
        // QJsonDocument's parser keeps a real without fraction that fits in 64 bits as an
        // integer (1.7e9 is written back as 1700000000).
        const double real = value.get_double().value_unsafe();
        qint64 whole = 0;
        if (integralDouble(real, whole)) {
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, whole).ptr;
            out.append(digits, qsizetype(end - digits));
        } else {
            // 'g' with FloatingPointShortest gives the shortest text that reads back to the same
            // double.
            out.append(QByteArray::number(real, 'g', QLocale::FloatingPointShortest));
        }
        return;
    }
    case element_type::BOOL:
        out.append(value.get_bool().value_unsafe() ? "true" : "false");
        return;
    case element_type::NULL_VALUE:
        out.append("null");
        return;
    }
}

class SimdObjectView;
class SimdArrayView;

// The value view of json_view.h over simdjson's DOM.
class SimdValueView {
public:
    // The value_unsafe getters skip simdjson's error check, so a caller tests the type with the
    // is… predicates before calling string(), boolean(), object() or array().
    explicit SimdValueView(element value) : m_value(value) {}

    [[nodiscard]] bool isNull() const { return m_value.is_null(); }
    [[nodiscard]] bool isString() const { return m_value.is_string(); }
    [[nodiscard]] bool isBool() const { return m_value.is_bool(); }
    [[nodiscard]] bool isNumber() const { return m_value.is_number(); }
    [[nodiscard]] bool isObject() const { return m_value.is_object(); }
    [[nodiscard]] bool isArray() const { return m_value.is_array(); }
    [[nodiscard]] QString string() const { return _qString(m_value.get_string().value_unsafe()); }
    [[nodiscard]] bool boolean() const { return m_value.get_bool().value_unsafe(); }
    // An INT64 is taken directly and a DOUBLE only when integralDouble accepts it; every other
    // type answers false and leaves out unset.
    [[nodiscard]] bool integer(qint64& out) const {
        switch (m_value.type()) {
        case element_type::INT64:
            out = m_value.get_int64().value_unsafe();
            return true;
        case element_type::UINT64:
            return false; // always beyond the signed range here
        case element_type::DOUBLE:
            return integralDouble(m_value.get_double().value_unsafe(), out);
        default:
            return false;
        }
    }
    // Widens either integer kind to double; any other type is read as a double, so this is meant
    // only after isNumber().
    [[nodiscard]] double number() const {
        switch (m_value.type()) {
        case element_type::INT64:
            return double(m_value.get_int64().value_unsafe());
        case element_type::UINT64:
            return double(m_value.get_uint64().value_unsafe());
        default:
            return m_value.get_double().value_unsafe();
        }
    }
    [[nodiscard]] inline SimdObjectView object() const;
    [[nodiscard]] inline SimdArrayView array() const;
    [[nodiscard]] QJsonValue toQJson() const { return _toQJson(m_value); }

private:
    element m_value;
};

// Copies an object's members once into a flat list, so repeated lookups by a record reader scan
// that list instead of walking the DOM again.
class SimdObjectView {
public:
    // Up to kInline members stay in m_inline; at the 25th the first 24 are copied into m_heap and
    // every later member goes there, so for any count one of the two holds the whole list.
    explicit SimdObjectView(simdjson::dom::object object) : m_object(object) {
        for (const auto field : object) {
            if (m_count < kInline) {
                m_inline[m_count] = Field{field.key, field.value};
            } else {
                if (m_count == kInline)
                    m_heap.assign(m_inline.begin(), m_inline.end());
                m_heap.push_back(Field{field.key, field.value});
            }
            ++m_count;
        }
        // Records are small: find out once whether a key repeats, so lookups can stop at the
        // first match. Large objects are searched backwards instead.
        m_unique = m_count <= kInline;
        // Pairwise check over at most 24 keys, 276 comparisons; any repeat turns m_unique off, and
        // lookups then use the backward search.
        for (std::size_t i = 0; m_unique && i < m_count; ++i) {
            for (std::size_t j = i + 1; j < m_count; ++j) {
                if (m_inline[i].key == m_inline[j].key) {
                    m_unique = false;
                    break;
                }
            }
        }
    }

    // Both searches give the same answer when keys are unique; only the backward one picks the
    // last of repeated keys.
    [[nodiscard]] std::optional<SimdValueView> find(std::string_view key) const {
        const Field* fields = m_count <= kInline ? m_inline.data() : m_heap.data();
        if (m_unique) {
            // Readers ask in the order the writer wrote, so start after the last match.
            for (std::size_t n = 0; n < m_count; ++n) {
                // The search starts at m_hint and wraps: after a match at index 3 the next lookup
                // checks 4, 5, … then 0, so reading fields in written order costs one comparison
                // each. A miss still checks every member, and m_hint equal to m_count wraps to 0
                // by the modulo.
                const std::size_t i = (m_hint + n) % m_count;
                if (fields[i].key == key) {
                    m_hint = i + 1;
                    return SimdValueView(fields[i].value);
                }
            }
            return std::nullopt;
        }
        // The last member of that name, as QJsonDocument keeps it.
        for (std::size_t i = m_count; i > 0; --i) {
            if (fields[i - 1].key == key)
                return SimdValueView(fields[i - 1].value);
        }
        return std::nullopt;
    }
    [[nodiscard]] QJsonObject toQJson() const { return _toQJsonObject(m_object); }
    // 256 bytes is only a starting capacity; the text grows as needed.
    [[nodiscard]] CompactJsonObject toCompact() const {
        QByteArray text;
        text.reserve(256);
        _writeCompactObject(text, m_object);
        return CompactJsonObject::fromCompactText(std::move(text));
    }

private:
    struct Field {
        std::string_view key;
        element value;
    };
    // Records up to this many members need no heap allocation.
    static constexpr std::size_t kInline = 24;

    // Kept for toQJson and toCompact, which walk the DOM rather than the copied fields.
    simdjson::dom::object m_object;
    std::array<Field, kInline> m_inline;
    std::vector<Field> m_heap;
    std::size_t m_count = 0;
    bool m_unique = true;
    // Mutable so the const find can remember where the last match was.
    mutable std::size_t m_hint = 0;
};

// Forward iteration over a DOM array, yielding a SimdValueView for each item.
class SimdArrayView {
public:
    explicit SimdArrayView(simdjson::dom::array array) : m_array(array) {}

    class Iterator {
    public:
        explicit Iterator(simdjson::dom::array::iterator it) : m_it(it) {}
        SimdValueView operator*() const { return SimdValueView(*m_it); }
        Iterator& operator++() {
            ++m_it;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return m_it != other.m_it; }

    private:
        simdjson::dom::array::iterator m_it;
    };
    [[nodiscard]] Iterator begin() const { return Iterator(m_array.begin()); }
    [[nodiscard]] Iterator end() const { return Iterator(m_array.end()); }
    [[nodiscard]] qsizetype size() const { return qsizetype(m_array.size()); }

private:
    simdjson::dom::array m_array;
};

// Expects isObject() to have been checked; the ignored code is the only sign of a wrong type.
inline SimdObjectView SimdValueView::object() const {
    simdjson::dom::object object;
    [[maybe_unused]] const auto code = m_value.get(object);
    return SimdObjectView(object);
}

inline SimdArrayView SimdValueView::array() const {
    simdjson::dom::array array;
    [[maybe_unused]] const auto code = m_value.get(array);
    return SimdArrayView(array);
}

// simdjson refuses a few texts that QJsonDocument accepts (an escaped unpaired surrogate,
// which our writer produces for such a string): those are read the slower way.
LocalLibrary _decodeWithQt(const QByteArray& text) {
    // Goes through the same recordio::readLibrary as the fast path, over a QJson view, so both
    // paths build the library by one set of rules.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        throw JsonReadError(QString(), QStringLiteral("not JSON: ") + error.errorString());
    if (!doc.isObject())
        throw JsonReadError(QString(), QStringLiteral("expected an object"));
    return recordio::readLibrary(QJsonValueView(doc.object()), JsonPath());
}

} // namespace

// The room between size and capacity counts as readable padding, so a QByteArray reserved with
// kJsonReadPadding spare bytes is parsed in place.
LocalLibrary decodeLibraryDocument(const QByteArray& text) {
    return decodeLibraryDocument(text.constData(), text.size(), text.capacity() - text.size());
}

// Only when simdjson fails is the text read again with QJsonDocument, which either accepts it or
// throws "not JSON". A text that parses but whose root is not an object throws at once, with no
// second attempt.
LocalLibrary decodeLibraryDocument(const char* data, qsizetype size, qsizetype readablePadding) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    simdjson::error_code error;
    // With enough padding the false argument tells simdjson not to copy the input; otherwise parse
    // first copies it into its own padded buffer.
    if (readablePadding >= kJsonReadPadding) {
        error = parser.parse(reinterpret_cast<const uint8_t*>(data), std::size_t(size), false)
                    .get(root);
    } else {
        error = parser.parse(data, std::size_t(size)).get(root);
    }
    if (error != simdjson::SUCCESS)
        return _decodeWithQt(QByteArray::fromRawData(data, size));
    if (!root.is_object())
        throw JsonReadError(QString(), QStringLiteral("expected an object"));
    // Every view refers to the DOM owned by parser, so readLibrary has finished with them before
    // parser goes out of scope here.
    return recordio::readLibrary(SimdValueView(root), JsonPath());
}
