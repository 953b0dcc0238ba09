/*
 * Decides whether a new site would clash with what is already on the host, before anything is
 * created. siteCreationConflict asks three questions in turn, about the customer name, the nginx
 * vhosts and the Apache vhost file, and returns the first conflict as text or nothing.
 * creationCustomerKeys supplies names under which creations with related customer names can be
 * locked together.
 */
#include "sites/site_conflicts.hpp"

#include <pwd.h>
#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "core/customer/vhost_claim.hpp"
#include "core/fs/read_file.hpp"
#include "core/host/linux_user.hpp"
#include "runtimes/managed_customer.hpp"
#include "sites/apache_vhost.hpp"
#include "sites/provision_nginx_vhost.hpp"

namespace tamrel::sites {

namespace {

// Empty when the file cannot be read; a caller comparing the result with a username then sees no
// match.
std::optional<std::string> fileCustomer(const std::string& path) {
    auto text = fs::readFile(path);
    if (!text) return std::nullopt;
    return vhostFileCustomer(*text);
}

// Uses lstat, so a symbolic link counts as existing even when its target is gone; the name is
// taken either way.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The names of the local accounts whose home is their managed home.
std::vector<std::string> managedCustomers(std::string_view webRoot) {
    std::vector<std::string> names;
    FILE* file = std::fopen("/etc/passwd", "re");
    if (file == nullptr) return names;
    passwd entry{};
    passwd* result = nullptr;
    std::vector<char> buf(4096);
    // The strings in entry point into buf and are overwritten by the next call, which is why the
    // name is copied into the vector. At the end of the file the call returns ENOENT and the loop
    // stops.
    while (::fgetpwent_r(file, &entry, buf.data(), buf.size(), &result) == 0) {
        if (runtimes::managedCustomerHome(webRoot, entry.pw_name) == entry.pw_dir) {
            names.emplace_back(entry.pw_name);
        }
    }
    std::fclose(file);
    return names;
}

// The vhost file and the domain, checked against every other customer's vhosts.
std::optional<std::string> vhostClaimConflict(const Config& cfg, const CreateSiteRequest& r,
                                              const std::vector<std::string>& moreNames) {
    // The site's own domain and the additional names are claimed together, so one name held by
    // another customer is enough to refuse the site.
    std::vector<std::string> names{r.Domain};
    names.insert(names.end(), moreNames.begin(), moreNames.end());
    auto claimed = customer::checkVhostClaim({.customer = r.Username,
                                              .serverNames = std::move(names),
                                              .files = {siteVhostPath(cfg, r.Username, r.Domain)}});
    if (!claimed) return claimed.error().text();
    return std::nullopt;
}

std::optional<std::string> apacheFileConflict(const CreateSiteRequest& r) {
    if (r.PHPHandler != "apache") return std::nullopt;
    const std::string path = apacheVhostPath(r.Domain);
    // An existing file is accepted only if it was written for this same customer, which lets a
    // creation be repeated. A file whose owner cannot be read is a conflict.
    if (!exists(path) || fileCustomer(path) == r.Username) return std::nullopt;
    return fmt::format("apache vhost file {} was not written by the agent for customer {}", path,
                       r.Username);
}

// A Linux user that already exists is not compared, so a repeated creation for the same customer
// is not refused because of its name.
std::optional<std::string> customerNameConflict(const Config& cfg, const std::string& user) {
    if (host::linuxUserExists(user)) return std::nullopt;
    for (const std::string& other : managedCustomers(cfg.webRoot)) {
        // Names collide when one is the other plus an underscore and more, in either direction:
        // "shop" and "shop_eu" collide, "shop" and "shopper" do not.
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
    if (auto conflict = vhostClaimConflict(cfg, r, moreNames)) return conflict;
    return apacheFileConflict(r);
}

// The second key is the part before the first underscore. "shop_eu" gives {"shop_eu", "shop"} and
// "shop" gives {"shop", "shop"}, so two names that could collide share a key. Without an
// underscore, find returns npos and substr yields the whole name.
std::vector<std::string> creationCustomerKeys(const std::string& user) {
    return {user, user.substr(0, user.find('_'))};
}

}  // namespace tamrel::sites
