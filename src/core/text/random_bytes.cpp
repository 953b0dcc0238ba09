/*
 * Draws bytes from OpenSSL and, for text, regroups them from eights into sixes.
 */
#include "core/text/random_bytes.hpp"

#include <openssl/rand.h>

#include <climits>
#include <cstdlib>

#include "core/log/log.hpp"

namespace tamrel::text {

std::vector<unsigned char> randomBytes(size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    // RAND_bytes takes an int count, hence the upper bound; a request for zero bytes skips the
    // call.
    if (bytes > INT_MAX || (bytes > 0 && RAND_bytes(raw.data(), static_cast<int>(bytes)) != 1)) {
        logError("cryptographic random source failed", {{"bytes", bytes}});
        std::abort();
    }
    return raw;
}

std::string randomUrlSafe(size_t bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (unsigned char b : randomBytes(bytes)) {
        buffer = (buffer << 8) | b;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(alphabet[(buffer >> bits) & 0x3f]);
        }
    }
    // Leftover bits are filled with zeros on the right: the byte 0xff gives "_" for six bits, then
    // 3 << 4 = 48, "w".
    if (bits > 0) out.push_back(alphabet[(buffer << (6 - bits)) & 0x3f]);
    return out;
}

}  // namespace tamrel::text
