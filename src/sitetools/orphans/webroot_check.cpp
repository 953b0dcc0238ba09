#include "sitetools/orphans/webroot_check.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/customer/managed_customer.hpp"
#include "core/patterns/patterns.hpp"
#include "sites/accounts/customer_user.hpp"
#include "sitetools/orphans/orphan_scan.hpp"

namespace tamrel::sitetools {

namespace {

// Hands the home to its customer: the account (made when missing), the whole tree to
// <name>:www-data, the home 0710, and the logs directory as site creation leaves it (root's, with
// the customer's group, 0750), so that the customer cannot place links in it that the web
// servers, writing their logs as root, would follow. The text of the first failure, or "".
std::string repairHome(const Config& cfg, const std::string& name, const std::string& home) {
    auto managed =
        customer::requireManagedCustomer(name, cfg.webRoot, customer::MissingAccount::allow);
    // An account the agent does not manage (www-data, a service's account) keeps its files.
    if (!managed) return managed.error().text();
    if (!managed->has_value()) {
        if (auto made = sites::createLinuxUser(name, home, false, cfg.webRoot); !made) {
            return "User anlegen: " + made.error().text();
        }
    }
    if (auto owned = sites::chownDir(home, name, "www-data"); !owned) {
        return "chown: " + owned.error().text();
    }
    if (auto moded = sites::chmodDir(home, "710"); !moded) return "chmod: " + moded.error().text();
    const std::string logs = home + "/logs";
    struct stat st {};
    if (::lstat(logs.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        (void)sites::setCustomerLogsDir(logs, name);
    }
    return {};
}

}  // namespace

std::vector<WebrootFinding> checkWebroots(const Config& cfg,
                                          const std::vector<std::string>& usernames, bool apply) {
    std::vector<WebrootFinding> findings;
    for (const std::string& name : usernames) {
        if (!patterns::matches(patterns::customerUsernamePattern(), name)) continue;
        const std::string home = customer::managedCustomerHome(cfg.webRoot, name);
        // A link in place of the home is no home: nothing is followed, reported or changed.
        struct stat st {};
        if (::lstat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        const std::string owner = dirOwnerString(home);
        const mode_t mode = st.st_mode & 0777;
        const std::string wanted = name + ":www-data";
        if (owner == wanted && mode == 0710) continue;

        WrongWebroot wrong{
            .username = name,
            .reason = fmt::format("Besitzer={} Modus={:04o} (Soll: {} 0710)", owner, mode, wanted)};
        if (!apply) {
            findings.emplace_back(std::move(wrong));
            continue;
        }
        std::string failure = repairHome(cfg, name, home);
        if (failure.empty()) {
            wrong.fixed = true;
            findings.emplace_back(std::move(wrong));
        } else {
            findings.emplace_back(UnrepairedWebroot{.home = std::move(wrong), .error = failure});
        }
    }
    return findings;
}

}  // namespace tamrel::sitetools
