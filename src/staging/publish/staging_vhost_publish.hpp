#pragma once

#include <optional>
#include <string>

#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/txn/transaction_paths.hpp"

namespace tamrel::staging {

// What the vhost values must be before anything of a copy is made: a staging domain of the
// domain pattern and a staging path nginx can hold as it stands. Failure:
// "invalid staging_domain" or "invalid staging_path: …".
Result<void> checkStagingVhostValues(const std::string& stagingDomain,
                                     const std::string& stagingPath);

// Whether the customer may take the staging vhost file and domain: no other customer's vhost
// serves the domain, and the file is not another customer's (customer::checkVhostClaim). The
// failure is a conflict (409).
Result<void> checkStagingVhostClaim(const Config& cfg, const std::string& user,
                                    const std::string& vhostPath, const std::string& stagingDomain);

// The staging vhost file of `user` for `stagingDomain` in `vhostDir`: the name
// sites::stagingVhostPath gives, in the directory given.
std::string stagingVhostIn(const std::string& vhostDir, const std::string& user,
                           const std::string& stagingDomain);

// Why publishing a staging vhost failed: the file could not be written, or nginx refused the
// configuration (`error` is then the last line of its test output).
struct VhostFailure {
    bool written = false;
    std::string error;
};

// Writes the staging vhost (renderStagingVhost) inside an nginx transaction that captures
// `transaction`: tested with "nginx -t" and reloaded, or taken out again with nginx's files as
// they were.
std::optional<VhostFailure> publishStagingVhost(const Config& cfg, const std::string& vhostPath,
                                                const std::string& user,
                                                const std::string& phpBranch,
                                                const std::string& stagingPath,
                                                const std::string& stagingDomain,
                                                const NginxTransactionPaths& transaction = {});

// Whether `path` is a staging vhost of this customer, one a delete may remove: a name the clones
// give ("<user>-staging-….conf" in `vhostDir`, no further "/" and no ".."), and a file the agent
// wrote for this customer if it exists.
bool ownStagingVhost(const std::string& user, const std::string& path,
                     const std::string& vhostDir = nginx::sitesEnabledDir());

// Removes a staging vhost file and reloads nginx (a missing file is no error).
Result<void> removeStagingVhost(const Config& cfg, const std::string& vhostPath);

}  // namespace tamrel::staging
