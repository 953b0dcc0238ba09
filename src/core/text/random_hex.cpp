/*
 * Writes each random byte as two digits, high half first, so 0x3f becomes "3f"; a failing random
 * source aborts inside randomBytes.
 */
#include "core/text/random_hex.hpp"

#include <vector>

#include "core/text/random_bytes.hpp"

namespace tamrel::text {

std::string randomHex(size_t bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::vector<unsigned char> raw = randomBytes(bytes);
    std::string hex;
    hex.reserve(bytes * 2);
    for (unsigned char b : raw) {
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 0xf]);
    }
    return hex;
}

}  // namespace tamrel::text
