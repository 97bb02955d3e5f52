#pragma once

#include <nlohmann/json.hpp>

namespace sorvel::server {

// JSON with the keys kept in the order written, as every answer and file of the server is.
using Json = nlohmann::ordered_json;

} // namespace sorvel::server
