/*
 * Picks the certificate pair of a domain by trying directories in a fixed order and stopping at
 * the first whose certificate file exists. resolveSSLPaths adds the Let's Encrypt step in front of
 * fallbackSSLPaths, so both share the same later choices.
 */
#include "core/certchain/ssl_paths.hpp"

#include <fmt/format.h>

#include "core/certchain/letsencrypt_paths.hpp"
#include "core/fs/file_exists.hpp"
#include "core/host/host_paths.hpp"

namespace tamrel {

namespace {

// The pair under `dir` when its certificate file exists.
std::optional<SSLPaths> pairIn(std::string_view dir, std::string_view domain) {
    std::string cert = fmt::format("{}/{}/fullchain.pem", dir, domain);
    if (!fs::fileExists(cert)) return std::nullopt;
    // The key's path is built without a look at the disk.
    return SSLPaths{std::move(cert), fmt::format("{}/{}/privkey.pem", dir, domain), true};
}

}  // namespace

SSLPaths fallbackSSLPaths(std::string_view domain) {
    if (auto custom = pairIn(host::customCertsDir, domain)) return std::move(*custom);
    return {host::snakeoilCertPath, host::snakeoilKeyPath, false};
}

SSLPaths resolveSSLPaths(std::string_view domain) {
    if (auto lineage = pairIn(letsencrypt::liveDir(), domain)) return std::move(*lineage);
    return fallbackSSLPaths(domain);
}

}  // namespace tamrel
