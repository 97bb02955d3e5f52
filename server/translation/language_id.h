#pragma once

#include <string>
#include <string_view>

namespace sorvel::server {

// The language of a text as a two- or three-letter code ("en", "pt", ...), identified by its
// character n-grams (libexttextcat); empty when the text is too short or unlike any language.
// Thread-safe.
[[nodiscard]] std::string identifyLanguage(std::string_view utf8Text);

} // namespace sorvel::server
