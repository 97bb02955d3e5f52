/*
 * Wraps libsodium for random tokens and identifiers, hex and base64url encoding, SHA-256 and
 * password hashing. Password hashing and verification share a two-slot semaphore, so across all
 * threads at most two run at once and the rest wait. Unknown accounts are checked against a dummy
 * hash, made on first use, so they cost the same time as a real verification.
 */
#include "crypto.h"

#include <semaphore>
#include <stdexcept>

namespace sorvel::server {

namespace {

// Shared by every thread; each hashPassword and verifyPassword call holds one slot for its whole
// run.
std::counting_semaphore<2> g_hashSlots(2);

// Takes a slot on construction, blocking while both are held, and gives it back on destruction,
// even when the hashing throws.
struct HashSlot {
    HashSlot() { g_hashSlots.acquire(); }
    ~HashSlot() { g_hashSlots.release(); }
    HashSlot(const HashSlot&) = delete;
    HashSlot& operator=(const HashSlot&) = delete;
};

// sodium_bin2hex writes a closing NUL, so the buffer has one spare byte that pop_back drops: 16
// bytes give a 33-byte buffer and 32 hex digits.
std::string toHex(const unsigned char* data, size_t size) {
    std::string out(size * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), data, size);
    out.pop_back();
    return out;
}

// A hash of a random password, made once, to verify against when no account exists.
const std::string& dummyHash() {
    // Made once under C++'s thread-safe static initialisation; the first caller pays for one extra
    // hash.
    static const std::string hash = hashPassword(randomToken(16));
    return hash;
}

} // namespace

bool initCrypto() {
    return sodium_init() >= 0;
}

std::string randomToken(size_t bytes) {
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    return base64Url(raw);
}

std::string newId() {
    unsigned char raw[16];
    randombytes_buf(raw, sizeof raw);
    return toHex(raw, sizeof raw);
}

bool isId(std::string_view id) {
    // Only the exact form newId gives passes: 32 characters, lower-case hex, so upper-case digits
    // are refused.
    if (id.size() != 32) {
        return false;
    }
    for (char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

std::string sha256Raw(std::string_view data) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string sha256Hex(std::string_view data) {
    const std::string raw = sha256Raw(data);
    return toHex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

std::string base64Url(std::string_view bytes) {
    const size_t size =
        sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    std::string out(size, '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    // The encoded length includes the closing NUL; trimming to the C-string length drops it, so 32
    // bytes end as 43 characters.
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
    // Lengths are compared first and the bytes only when they match.
    if (a.size() != b.size()) {
        return false;
    }
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hashPassword(std::string_view password) {
    HashSlot slot;
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        throw std::runtime_error("password hashing ran out of memory");
    }
    return out;
}

bool verifyPassword(const std::string& hash, std::string_view password) {
    HashSlot slot;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// dummyHash() is fully evaluated before verifyPassword takes its slot, so its first-use hash never
// waits on a slot held by the same call.
void spendPasswordCheck(std::string_view password) {
    (void)verifyPassword(dummyHash(), password);
}

Sha256Stream::Sha256Stream() {
    crypto_hash_sha256_init(&m_state);
}

void Sha256Stream::add(const char* data, size_t size) {
    crypto_hash_sha256_update(&m_state, reinterpret_cast<const unsigned char*>(data), size);
}

// Finalises the running state into the 32-byte digest and returns it as 64 hex digits.
std::string Sha256Stream::hex() {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&m_state, digest);
    return toHex(digest, sizeof digest);
}

} // namespace sorvel::server
