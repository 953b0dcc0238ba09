/*
 * Hashes a byte string in one OpenSSL EVP call and spells the result in hex; the named wrappers
 * differ just in the algorithm they pass.
 */
#pragma once

#include <openssl/evp.h>

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tamrel::test {

// The `digest` (EVP_sha256(), …) of `data` in lower-case hex, as digest lists publish it.
inline std::string digestHex(std::string_view data, const EVP_MD* digest) {
    // Room for the longest EVP digest; `len` receives the real size, 32 for SHA-256, which makes
    // 64 hex characters.
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(data.data(), data.size(), sum, &len, digest, nullptr);
    std::string hex;
    for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", sum[i]);
    return hex;
}

inline std::string sha256Hex(std::string_view data) {
    return digestHex(data, EVP_sha256());
}
inline std::string sha384Hex(std::string_view data) {
    return digestHex(data, EVP_sha384());
}
inline std::string sha512Hex(std::string_view data) {
    return digestHex(data, EVP_sha512());
}

}  // namespace tamrel::test
