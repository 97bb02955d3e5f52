#pragma once

#include "json.h"

#include <optional>
#include <string>
#include <string_view>

namespace sorvel::server {

// The citation style of a work; unknown names read as ABNT, as the clients do.
enum class CitationStyle { abnt, apa, ieee };

[[nodiscard]] CitationStyle citationStyleFromWire(std::string_view name);
[[nodiscard]] const char* citationStyleName(CitationStyle style);

// The short in-text citation the app shows beside an excerpt ("Silva; Souza, 2021",
// "Silva et al., 2021", "A title cut to forty…, s.d."), so that a document says what the user
// saw. `csl` may be null or any JSON; `fallbackTitle` is used when the data has neither
// authors nor a title.
[[nodiscard]] std::string shortCitation(const Json& csl, CitationStyle style,
                                        const std::optional<std::string>& fallbackTitle);

} // namespace sorvel::server
