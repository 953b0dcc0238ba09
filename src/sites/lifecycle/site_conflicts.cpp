/*
 * Decides whether a new site would clash with customers or vhosts already on the host, and returns
 * the first clash found as text, or nothing. The customer name is compared with the managed
 * accounts first; only when that passes are the vhost files and server names put to the claim
 * check. The code changes nothing and takes no lock itself, so its answer holds only while the
 * caller keeps other creations out, as createSite does with the keys from creationCustomerKeys.
 */
#include "sites/lifecycle/site_conflicts.hpp"

#include <pwd.h>

#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "core/customer/managed_customer.hpp"
#include "core/customer/vhost_claim.hpp"
#include "core/host/host_paths.hpp"
#include "core/host/linux_user.hpp"
#include "sites/vhosts/apache_vhost.hpp"
#include "sites/vhosts/provision_nginx_vhost.hpp"

namespace tamrel::sites {

namespace {

// The names of the local accounts whose home is their managed home.
std::vector<std::string> managedCustomers(std::string_view webRoot) {
    std::vector<std::string> names;
    FILE* file = std::fopen(host::passwdPath, "re");
    if (file == nullptr) return names;
    passwd entry{};
    passwd* result = nullptr;
    std::vector<char> buf(4096);
    while (::fgetpwent_r(file, &entry, buf.data(), buf.size(), &result) == 0) {
        // The entry's strings lie in buf and are overwritten by the next read, so the name is
        // copied into the list.
        if (customer::managedCustomerHome(webRoot, entry.pw_name) == entry.pw_dir) {
            names.emplace_back(entry.pw_name);
        }
    }
    std::fclose(file);
    return names;
}

// The vhost files (the Apache backend's too, with the Apache handler) and the names, checked
// against every other customer's vhosts.
std::optional<std::string> vhostClaimConflict(const Config& cfg, const CreateSiteRequest& r,
                                              const std::vector<std::string>& moreNames) {
    std::vector<std::string> names{r.Domain};
    names.insert(names.end(), moreNames.begin(), moreNames.end());
    std::vector<std::string> files{siteVhostPath(cfg, r.Username, r.Domain)};
    if (r.PHPHandler == "apache") files.push_back(apacheVhostPath(r.Domain));
    auto claimed = customer::checkVhostClaim(
        cfg, {.customer = r.Username, .serverNames = std::move(names), .files = std::move(files)});
    if (!claimed) return claimed.error().text();
    return std::nullopt;
}

std::optional<std::string> customerNameConflict(const Config& cfg, const std::string& user) {
    if (host::linuxUserExists(user)) return std::nullopt;
    for (const std::string& other : managedCustomers(cfg.webRoot)) {
        // With "kim_x" present, a new "kim" is refused, since "kim_*.conf" would match
        // "kim_x_a.test.conf". "kimberly" passes, because the underscore is part of the
        // comparison.
        if (other.starts_with(user + "_") || user.starts_with(other + "_")) {
            return fmt::format("customer name {} collides with customer {}", user, other);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> siteCreationConflict(const Config& cfg, const CreateSiteRequest& r,
                                                const std::vector<std::string>& moreNames) {
    if (auto conflict = customerNameConflict(cfg, r.Username)) return conflict;
    return vhostClaimConflict(cfg, r, moreNames);
}

std::vector<std::string> creationCustomerKeys(const std::string& user) {
    // "kim_x" gives "kim_x" and "kim". Without an underscore find returns npos, substr keeps the
    // whole name, and the list holds it twice.
    return {user, user.substr(0, user.find('_'))};
}

}  // namespace tamrel::sites
