#pragma once

#include <string_view>

namespace sorvel::server {

// Our Word reference document (fonts, spacing, the styles of quotations, citations, comments
// and the reference list) and the stylesheet of printed exports. Built into the program.
[[nodiscard]] std::string_view referenceDocx();
[[nodiscard]] std::string_view printStylesheet();

} // namespace sorvel::server
