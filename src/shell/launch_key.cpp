/*
 * Turns 32 bytes from OpenSSL's random generator into 64 lowercase hex digits, or returns an
 * error.
 */
#include "launch_key.hpp"

#include <openssl/rand.h>

#include <array>

namespace tarrow {

Result<std::string> random_token() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return fail("cannot make a bridge token: no random source");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key;
    for (unsigned char b : bytes) {
        // High four bits first, so 0x3f appends 3, then f.
        key += kHex[b >> 4];
        key += kHex[b & 15];
    }
    return key;
}

}  // namespace tarrow
