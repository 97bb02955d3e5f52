#pragma once

#include <sodium.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace sorvel::server {

// Must run once before any other function here.
bool initCrypto();

// A random secret of `bytes` bytes, base64url without padding (32 bytes = 43 characters).
[[nodiscard]] std::string randomToken(size_t bytes = 32);
// A random identifier: 32 lower-case hexadecimal digits (128 bits).
[[nodiscard]] std::string newId();
// True when `id` has the form newId() produces.
[[nodiscard]] bool isId(std::string_view id);

[[nodiscard]] std::string sha256Hex(std::string_view data);
[[nodiscard]] std::string sha256Raw(std::string_view data);
[[nodiscard]] std::string base64Url(std::string_view bytes);
[[nodiscard]] bool constantTimeEquals(std::string_view a, std::string_view b);

// Argon2id with libsodium's interactive limits. At most two hashes run at once so that a burst
// of sign-ins cannot take all the memory.
[[nodiscard]] std::string hashPassword(std::string_view password);
[[nodiscard]] bool verifyPassword(const std::string& hash, std::string_view password);
// Spends the time of one verification, so that an unknown e-mail answers as slowly as a known one.
void spendPasswordCheck(std::string_view password);

// SHA-256 over data that arrives in pieces.
class Sha256Stream {
public:
    Sha256Stream();
    void add(const char* data, size_t size);
    [[nodiscard]] std::string hex();

private:
    crypto_hash_sha256_state m_state{};
};

} // namespace sorvel::server
