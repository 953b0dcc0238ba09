#pragma once

#include <openssl/evp.h>

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tamrel::test {

// The SHA-256 digest of `data` in lower-case hex, as digest lists publish it.
inline std::string sha256Hex(std::string_view data) {
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(data.data(), data.size(), sum, &len, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", sum[i]);
    return hex;
}

}  // namespace tamrel::test
