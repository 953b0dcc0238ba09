#include "sitetools/orphans/live_customer.hpp"

#include "core/fs/file_exists.hpp"
#include "sites/accounts/customer_files.hpp"
#include "sites/lifecycle/shared_pool_branches.hpp"

namespace tamrel::sitetools {

std::optional<std::string> liveCustomerEvidence(const Config& cfg, const std::string& user) {
    std::vector<std::string> vhosts = sites::customerVhostFiles(cfg, user, true);
    if (!vhosts.empty()) return vhosts.front();
    for (std::string_view version : sites::sweptPoolBranches) {
        std::string pool = sites::sharedPoolPath(cfg, version, user);
        if (fs::fileExists(pool)) return pool;
    }
    return std::nullopt;
}

}  // namespace tamrel::sitetools
