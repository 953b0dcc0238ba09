/*
 * Chooses the certificate and key paths for a domain: Let's Encrypt first, then the custom
 * directory, and otherwise the self-signed snakeoil pair with the flag set to false.
 */
#include "sites/ssl_paths.hpp"

#include <fmt/format.h>

#include "core/fs/file_exists.hpp"

namespace tamrel::sites {

SSLPaths resolveSSLPaths(std::string_view domain) {
    for (std::string_view dir : {"/etc/letsencrypt/live/", "/etc/ssl/certs/custom/"}) {
        std::string cert = fmt::format("{}{}/fullchain.pem", dir, domain);
        if (fs::fileExists(cert)) {
            return {std::move(cert), fmt::format("{}{}/privkey.pem", dir, domain), true};
        }
    }
    return {"/etc/ssl/certs/ssl-cert-snakeoil.pem", "/etc/ssl/private/ssl-cert-snakeoil.key",
            false};
}

}  // namespace tamrel::sites
