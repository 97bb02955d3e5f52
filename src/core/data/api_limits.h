#pragma once

#include <chrono>

// How long calls wait for an answer to begin, and how long a download may take to copy.
struct ApiClientLimits {
    std::chrono::milliseconds json{std::chrono::seconds(20)};
    std::chrono::milliseconds transfer{std::chrono::seconds(300)};
    std::chrono::milliseconds copy{std::chrono::seconds(300)};
};
