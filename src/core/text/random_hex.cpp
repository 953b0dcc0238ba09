#include "core/text/random_hex.hpp"

#include <openssl/rand.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "core/log/log.hpp"

namespace tamrel::text {

std::string randomHex(size_t bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::vector<unsigned char> raw(bytes);
    if (bytes > INT_MAX || (bytes > 0 && RAND_bytes(raw.data(), static_cast<int>(bytes)) != 1)) {
        logError("cryptographic random source failed", {{"bytes", bytes}});
        std::abort();
    }
    std::string hex;
    hex.reserve(bytes * 2);
    for (unsigned char b : raw) {
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 0xf]);
    }
    return hex;
}

}  // namespace tamrel::text
