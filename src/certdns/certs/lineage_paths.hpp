#pragma once

#include <string>

#include "certdns/certs/acme_webroot.hpp"
#include "core/certchain/letsencrypt_paths.hpp"

namespace tamrel::certdns {

// Where the site certificate features find certbot's lineages ("<live><domain>/fullchain.pem",
// "<renewal><domain>.conf") and the challenge webroot: the host's, unless a test gives others.
struct LineagePaths {
    std::string live = std::string(letsencrypt::liveDir()) + "/";
    std::string renewal = std::string(letsencrypt::renewalDir()) + "/";
    std::string webroot = acmeWebroot;
};

}  // namespace tamrel::certdns
