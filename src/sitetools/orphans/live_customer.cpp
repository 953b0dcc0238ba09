/*
 * Turns the list of a user's vhost files into an optional: nothing when empty, otherwise its first
 * entry.
 */
#include "sitetools/orphans/live_customer.hpp"

#include "sites/accounts/customer_files.hpp"

namespace tamrel::sitetools {

std::optional<std::string> liveCustomerEvidence(const Config& cfg, const std::string& user) {
    std::vector<std::string> vhosts = sites::customerVhostFiles(cfg, user, true);
    if (vhosts.empty()) return std::nullopt;
    return vhosts.front();
}

}  // namespace tamrel::sitetools
