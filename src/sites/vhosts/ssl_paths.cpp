/*
 * Chooses the certificate and key for a domain by what lies on disk: the Let's Encrypt directory
 * first, then the custom one, then the snakeoil pair.
 */
#include "sites/vhosts/ssl_paths.hpp"

#include <fmt/format.h>

#include "core/fs/file_exists.hpp"

namespace tamrel::sites {

namespace {

// The pair under `dir` when its certificate file exists.
std::optional<SSLPaths> pairIn(std::string_view dir, std::string_view domain) {
    // `dir` must end with a slash: "/etc/letsencrypt/live/" and "a.de" give
    // "/etc/letsencrypt/live/a.de/fullchain.pem".
    std::string cert = fmt::format("{}{}/fullchain.pem", dir, domain);
    if (!fs::fileExists(cert)) return std::nullopt;
    return SSLPaths{std::move(cert), fmt::format("{}{}/privkey.pem", dir, domain), true};
}

}  // namespace

SSLPaths fallbackSSLPaths(std::string_view domain) {
    if (auto custom = pairIn("/etc/ssl/certs/custom/", domain)) return std::move(*custom);
    // The paths are filled even here; the false tells callers that the domain has no certificate
    // of its own.
    return {"/etc/ssl/certs/ssl-cert-snakeoil.pem", "/etc/ssl/private/ssl-cert-snakeoil.key",
            false};
}

SSLPaths resolveSSLPaths(std::string_view domain) {
    if (auto lineage = pairIn("/etc/letsencrypt/live/", domain)) return std::move(*lineage);
    return fallbackSSLPaths(domain);
}

}  // namespace tamrel::sites
