#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/config/config.hpp"
#include "core/routes/refusal.hpp"
#include "mailsvc/mtasts/mta_sts.hpp"

namespace tamrel::mailsvc::mtasts {

// Serving a domain's policy: the domain and every MX host checked, the e-mail one certbot takes
// (empty: an account without one).
struct MTASTSPolicyRequest {
    std::string domain;
    std::string email;
    std::string mode;
    std::vector<std::string> mx;
    std::int64_t maxAge = 0;
};

// Under the domain's lock, with the domain lowered: refuses with 409 when another customer
// serves the policy host or owns its vhost file, then writes the policy file, the port-80 vhost,
// obtains the certificate through the ACME webroot and writes the HTTPS vhost. Each later step
// refuses with 500, its error and a message of its own; what was written before stays. certbot
// runs to its end even when the caller hangs up, as a half-made account or lineage would stay.
// Gives the policy host.
Outcome<std::string> enableMTASTS(const Config& cfg, const MTASTSPolicyRequest& request,
                                  const MTASTSPaths& paths = {});

// Under the domain's lock, with the domain lowered: refuses with 409 when the vhost file is a
// customer's, then removes the vhost and the policy file (removeMTASTS), refusing with 500 when
// that fails.
Outcome<> disableMTASTS(const Config& cfg, const std::string& domain,
                        const MTASTSPaths& paths = {});

}  // namespace tamrel::mailsvc::mtasts
