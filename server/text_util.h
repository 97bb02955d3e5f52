#pragma once

// Text and time helpers shared by the HTTP layer and the converter; no HTTP or JSON library here.

#include <cstdint>
#include <string>
#include <string_view>

namespace sorvel::server {

[[nodiscard]] int64_t nowMs();
// The current month in UTC, "2026-11": the period of the monthly translation budget.
[[nodiscard]] std::string currentMonth();

[[nodiscard]] std::string htmlEscape(std::string_view text);
// Appends `text` as a quoted JSON string.
void appendJsonString(std::string& out, std::string_view text);

// Replaces malformed UTF-8 by U+FFFD and drops control characters (tab and newline are kept
// when `keepLineBreaks`).
[[nodiscard]] std::string sanitizeUtf8(std::string_view text, bool keepLineBreaks = false);
[[nodiscard]] size_t utf8Length(std::string_view text);
[[nodiscard]] size_t utf16Length(std::string_view text);
[[nodiscard]] std::string trim(std::string_view text);
[[nodiscard]] std::string toLowerAscii(std::string_view text);

} // namespace sorvel::server
