#pragma once

#include "certdns/certs/certbot_plugin.hpp"
#include "certdns/certs/lineage_paths.hpp"
#include "certdns/certs/obtain_request.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::certdns {

// A certificate in place for the request's names: issued now, or an existing one reused.
struct ObtainedCertificate {
    bool reused = false;
};

// What obtaining works with: the one pip release of the Hetzner plugin the agent may install,
// and where the lineages lie.
struct ObtainContext {
    const PipPin& hetznerPipPin;
    LineagePaths paths{};
};

// Under the domain's lock: reuses the lineage named after the domain when it lists every name
// for 30 more days; otherwise runs certbot certonly for that lineage (HTTP-01 through the central
// webroot, or DNS-01 through the provider's plugin with the request's credentials in a root-only
// file), checks the new chain (an incomplete one is only logged) and reloads nginx either way.
// `request` has a checked domain and e-mail address. Refusals: 400 for an unknown validation
// method or credentials the provider refuses, 500 for a missing plugin, unwritable credentials,
// an unusable webroot or a certbot failure ("certbot certonly failed: <why>: <what it said>").
Outcome<ObtainedCertificate> obtainCertificate(const ObtainSSLRequest& request,
                                               const ObtainContext& context);

}  // namespace tamrel::certdns
