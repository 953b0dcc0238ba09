#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/config/config.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::staging {

// Where a CMS clone goes, once accepted.
struct CMSCloneTarget {
    std::string branch;  // PHP branch of the vhost and pool
    std::string domain;  // staging domain
    std::string vhost;   // staging vhost file
};

// The checks of a CMS clone before anything is made, and its first steps: the target path (a
// staging path of the customer's own home, no link on the way, apart from the installation),
// the PHP branch, the staging domain (given, or the host of the target URL) and its vhost claim;
// then the staging directory (0755, the customer's) and the copy of the installation as the
// customer. Answers the failure and returns nothing.
std::optional<CMSCloneTarget> prepareCMSClone(http::Context& ctx, const Config& cfg,
                                              const std::string& user, const std::string& prodDir,
                                              const std::string& targetPath,
                                              const std::string& targetURL,
                                              const std::string& stagingDomain,
                                              const std::string& phpVersion);

// The last steps of a CMS clone: the staging vhost published (its failure only logged, the
// answer's vhost path then empty) and the pool widened (a failure logged with `widenWarning`).
// Returns the vhost path to answer.
std::string publishCMSCopy(const Config& cfg, const std::string& user, const CMSCloneTarget& target,
                           const std::string& targetPath, std::string_view widenWarning);

// Gives an installation's database account all rights on the staging database (the copy keeps
// that account): nothing for an account the agent does not manage.
void grantStagingDatabase(const std::string& database, const std::string& user);

}  // namespace tamrel::staging
