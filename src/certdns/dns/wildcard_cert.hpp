#pragma once

#include "core/http/context.hpp"

namespace tamrel::certdns {

// POST /ssl/obtain-wildcard: a certificate for a domain and its wildcard from the certificate
// authority through certbot's DNS-01 challenge. certbot's hooks set and remove the challenge TXT
// record through the PowerDNS API the request names; the API key reaches them in a root-only file
// of a temporary directory, never on a command line or in a script, and the directory is gone
// before the answer.
void ObtainWildcardSSL(http::Context& ctx);

}  // namespace tamrel::certdns
