/*
 * Removes a customer's own PHP-FPM master, either on request or at start-up for instances whose
 * Linux user is gone. The start-up pass turns each enablement link back into a user name and hands
 * the orphaned ones to the same teardown.
 */
#include "runtimes/phpfpm/customer_fpm_teardown.hpp"

#include <unistd.h>

#include <filesystem>

#include "core/fs/glob_paths.hpp"
#include "core/fs/path_parts.hpp"
#include "core/host/linux_user.hpp"
#include "core/log/log.hpp"
#include "core/systemd/customer_slice_name.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/systemd/systemd_paths.hpp"
#include "runtimes/phpfpm/customer_fpm_paths.hpp"

namespace tamrel::runtimes {

void TeardownPerCustomerFPM(const std::string& user) {
    // The name becomes part of paths removed with all their content; an empty one would turn
    // "/run/tamrel/<user>" into the directory shared by all customers.
    if (!acceptableFPMUser(user)) return;
    (void)systemd::disableNow(customerFPMUnit(user));
    // The unit is stopped first, so that the master is not still using these directories.
    for (const std::string& dir :
         {customerFPMDir(user), customerFPMRunDir(user), customerFPMLogDir(user)}) {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    ::unlink(customerPHPVersionMarker(user).c_str());
}

std::string fpmUsernameFromInstanceLink(std::string_view path) {
    std::string_view name = fs::baseName(path);
    if (name.ends_with(".service")) name.remove_suffix(8);
    constexpr std::string_view prefix = "tamrel-phpfpm@";
    if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
    auto user = systemd::systemdUnescape(name);
    // The teardown builds the unit name anew from the user, so a link in another spelling would
    // make it act on a different unit than the one found. Escaping the result again and comparing
    // rules that out.
    if (!user || !acceptableFPMUser(*user) || systemd::systemdEscape(*user) != name) return {};
    return *user;
}

void ReconcileOrphanPerCustomerFPM() {
    if (!systemd::systemdRunning()) return;
    int pruned = 0;
    // The links are collected before the loop, so disabling a unit, which removes its link, does
    // not disturb the walk.
    for (const std::string& link :
         fs::globPaths(systemd::unitFile("multi-user.target.wants/tamrel-phpfpm@*.service"))) {
        std::string user = fpmUsernameFromInstanceLink(link);
        if (user.empty() || host::linuxUserExists(user)) continue;
        TeardownPerCustomerFPM(user);
        (void)systemd::resetFailed(customerFPMUnit(user));
        logWarn("hardening: disabled orphaned per-customer FPM (linux user gone)",
                {{"user", user}});
        ++pruned;
    }
    if (pruned > 0) {
        logInfo("hardening: reconciled orphaned per-customer FPM instances", {{"pruned", pruned}});
    }
}

}  // namespace tamrel::runtimes
