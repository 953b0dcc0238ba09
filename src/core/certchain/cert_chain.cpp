/*
 * Counts the certificate BEGIN markers in a file's text and turns a count below two into an error.
 * The test is purely textual, so neither the order of the blocks nor their signatures play a part.
 */
#include "core/certchain/cert_chain.hpp"

#include <string_view>

#include "core/fs/read_file.hpp"

namespace tamrel {

Result<int> countPEMCerts(const std::string& path) {
    auto text = fs::readFile(path);
    if (!text) return std::unexpected(text.error());
    constexpr std::string_view marker = "-----BEGIN CERTIFICATE-----";
    int count = 0;
    for (size_t at = text->find(marker); at != std::string::npos;
         at = text->find(marker, at + marker.size())) {
        ++count;
    }
    return count;
}

Result<void> verifyCertChain(const std::string& path) {
    auto count = countPEMCerts(path);
    if (!count) return std::unexpected(count.error());
    if (*count >= 2) return {};
    return failf("chain at {} is leaf-only ({} cert) \u2014 intermediate missing", path, *count);
}

}  // namespace tamrel
