#pragma once

#include "core/http/context.hpp"

namespace tamrel::certdns {

// POST /ssl/obtain-wildcard: a certificate for a domain and its wildcard from the certificate
// authority through certbot's DNS-01 challenge. certbot's hooks set and remove the challenge TXT
// record through the PowerDNS API the request names. The hooks and the API key (in a file of its
// own, never on a command line or in a script) live in a root-only directory that stays while the
// lineage's renewal file names it, since certbot runs the hooks again at every renewal.
void ObtainWildcardSSL(http::Context& ctx);

}  // namespace tamrel::certdns
