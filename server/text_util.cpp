/*
 * Time, escaping and UTF-8 helpers. Every UTF-8 walk goes through forEachCodePoint, so
 * sanitizeUtf8, utf8Length and utf16Length agree on how malformed input is split: each malformed
 * part is one unit. sanitizeUtf8 turns such a part into U+FFFD, which the two length functions
 * also count as one. The escaping and trimming functions work byte by byte and treat only ASCII
 * specially.
 */
#include "text_util.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>

namespace sorvel::server {

namespace {

// UTF-8 is read and written with ICU's macros: a malformed sequence is one code point below zero
// (read as U+FFFD), each maximal ill-formed part counting once, as Unicode recommends.
void appendUtf8(std::string& out, UChar32 codePoint) {
    uint8_t bytes[U8_MAX_LENGTH];
    int32_t length = 0;
    // The unchecked macro needs a valid code point; sanitizeUtf8 only passes decoded values or
    // U+FFFD.
    U8_APPEND_UNSAFE(bytes, length, codePoint);
    out.append(reinterpret_cast<const char*>(bytes), size_t(length));
}

// Calls `visit` with every code point of `text` (a malformed sequence as a negative value).
template <typename Visit> void forEachCodePoint(std::string_view text, Visit visit) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // ICU indexes with int32_t, so bytes past INT32_MAX are not visited.
    const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    int32_t i = 0;
    while (i < length) {
        UChar32 codePoint = 0;
        U8_NEXT(bytes, i, length, codePoint);
        visit(codePoint);
    }
}

} // namespace

int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string currentMonth() {
    const std::time_t seconds = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    // tm_year counts from 1900 and tm_mon from zero, so a tm_mon of 0 prints as "01".
    std::snprintf(text, sizeof text, "%04d-%02d", utc.tm_year + 1900, utc.tm_mon + 1);
    return text;
}

std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Each input byte is replaced on its own, so an ampersand inside an inserted entity is never
    // escaped again.
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

void appendJsonString(std::string& out, std::string_view text) {
    static const char* const hex = "0123456789abcdef";
    out.push_back('"');
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (u < 0x20) {
                out += "\\u00";
                out.push_back(hex[u >> 4]);
                out.push_back(hex[u & 0xF]);
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

std::string sanitizeUtf8(std::string_view text, bool keepLineBreaks) {
    std::string out;
    out.reserve(text.size());
    forEachCodePoint(text, [&](UChar32 cp) {
        if (cp < 0) {
            appendUtf8(out, 0xFFFD);
            return;
        }
        // Carriage return is never kept, even with keepLineBreaks.
        const bool lineBreak = cp == '\n' || cp == '\t';
        // Drops C0 controls, DEL and the C1 range U+0080 to U+009F.
        if ((cp < 0x20 && !(keepLineBreaks && lineBreak)) || cp == 0x7F ||
            (cp >= 0x80 && cp < 0xA0)) {
            return;
        }
        appendUtf8(out, cp);
    });
    return out;
}

// Counts code points, not bytes: "é" is two bytes but counts 1.
size_t utf8Length(std::string_view text) {
    size_t count = 0;
    forEachCodePoint(text, [&](UChar32) { ++count; });
    return count;
}

size_t utf16Length(std::string_view text) {
    size_t count = 0;
    // Code points above U+FFFF take a surrogate pair, so "a" followed by U+1F600 counts 3.
    forEachCodePoint(text, [&](UChar32 cp) { count += cp < 0 ? 1 : size_t(U16_LENGTH(cp)); });
    return count;
}

std::string trim(std::string_view text) {
    // ASCII whitespace only; an all-whitespace string gives an empty result.
    const char* spaces = " \t\r\n\f\v";
    const size_t start = text.find_first_not_of(spaces);
    if (start == std::string_view::npos) {
        return {};
    }
    const size_t end = text.find_last_not_of(spaces);
    return std::string(text.substr(start, end - start + 1));
}

// Bytes outside A to Z, including every UTF-8 multi-byte sequence, are left unchanged.
std::string toLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return out;
}

} // namespace sorvel::server
