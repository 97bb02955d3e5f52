#pragma once

#include <string>
#include <string_view>

namespace sorvel::server {

// The citation style of a work; unknown names read as ABNT, as the clients do.
enum class CitationStyle { abnt, apa, ieee };

[[nodiscard]] CitationStyle citationStyleFromWire(std::string_view name);
[[nodiscard]] const char* citationStyleName(CitationStyle style);

} // namespace sorvel::server
