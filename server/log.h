#pragma once

#include <string_view>

namespace sorvel::server {

// One line on standard output, prefixed with the UTC time. Lines from concurrent requests never
// interleave. Never pass tokens or passwords here.
void logLine(std::string_view line);

} // namespace sorvel::server
