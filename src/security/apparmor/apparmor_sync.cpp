/*
 * Brings the AppArmor profile of each managed customer in line with what the agent would generate
 * now, and loads it into the kernel where needed. ensureAppArmorProfiles reads the mode, the
 * customer directories and the loaded profiles once, then syncCustomerProfile compares file and
 * kernel for one user at a time. The pass runs under the mode lock, and one user's failure does
 * not stop the others.
 */
#include "security/apparmor/apparmor_sync.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "core/customer/customer_paths.hpp"
#include "core/customer/managed_customer.hpp"
#include "core/exec/checked_run.hpp"
#include "core/exec/run.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "runtimes/phpfpm/shared_pool_version.hpp"
#include "security/apparmor/apparmor_paths.hpp"
#include "security/apparmor/loaded_profiles.hpp"
#include "sites/accounts/apparmor_profile.hpp"

namespace tamrel::security::apparmor {

namespace {

// Each directory handled adds to exactly one of these counts.
struct ProfileSyncCounts {
    int created = 0;
    int refreshed = 0;
    int reloaded = 0;
    int failed = 0;
    int skipped = 0;
};

// The names of the directories directly in `base`, in name order, without names that could
// step out of it; nullopt when it cannot be listed.
std::optional<std::vector<std::string>> customerDirectoryNames(const std::string& base) {
    std::error_code ec;
    std::filesystem::directory_iterator it(base, ec);
    if (ec) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& entry : it) {
        std::string name = entry.path().filename().string();
        // Refusing every dot rules out "." and ".." but also hidden directories and names such as
        // "a.b".
        if (name.empty() || name.find_first_of("/.\\") != std::string::npos) continue;
        std::error_code typeEc;
        // symlink_status does not follow links, so a link to a directory is not taken for a
        // customer.
        if (entry.symlink_status(typeEc).type() != std::filesystem::file_type::directory) continue;
        names.push_back(std::move(name));
    }
    // Directory iteration has no defined order; sorting makes passes and their log lines
    // repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// Logs and counts a failure itself, so callers add only the count for success. `failure` is the
// log message that tells the two callers apart.
bool loadProfile(const std::string& user, const std::string& path, std::string_view failure,
                 ProfileSyncCounts& counts) {
    exec::CheckedRun load =
        exec::runChecked({"apparmor_parser", "-r", path}, {.capture = exec::Capture::combined});
    if (load.ok()) return true;
    logWarn(failure, {{"user", user}, {"output", load.said()}, {"error", *load.failure}});
    ++counts.failed;
    return false;
}

void syncCustomerProfile(const std::string& base, const std::string& user, const std::string& mode,
                         const std::set<std::string>& loaded, ProfileSyncCounts& counts) {
    // Only accounts this agent manages get a profile: a directory under the web root named
    // after a system account is not a customer.
    if (!customer::requireManagedCustomer(user, base)) {
        ++counts.skipped;
        return;
    }
    // The PHP version is an input of the profile text, so a user without one is skipped.
    std::string php = runtimes::detectPHPVersionForUser(user);
    if (php.empty()) {
        ++counts.skipped;
        return;
    }
    // The full text is generated first and compared as a whole, so a change of home, PHP version
    // or mode shows up as a difference without being tracked separately.
    std::string wanted = sites::BuildAppArmorProfile(
        user, customer::managedCustomerHome(base, user), customer::customerTmpDir(user), php, mode);
    std::string path = customerProfilePath(user);
    auto current = fs::readFile(path);
    // A matching file is not enough: the kernel forgets loaded profiles at a reboot, so an
    // unchanged profile missing from its list is loaded again without rewriting the file.
    if (current && *current == wanted) {
        if (loaded.contains(customerProfileName(user))) {
            ++counts.skipped;
        } else if (loadProfile(user, path, "apparmor: parser reload failed", counts)) {
            ++counts.reloaded;
        }
        return;
    }
    // Written before loadProfile because the parser reads the profile from this path.
    if (auto written = fs::writeFile(path, wanted, {.mode = 0644}); !written) {
        logWarn("apparmor: write profile failed", {{"user", user}, {"error", written.error()}});
        ++counts.failed;
        return;
    }
    if (!loadProfile(user, path, "apparmor: parser failed", counts)) return;
    // A missing, unreadable or empty earlier file counts as created, any other as refreshed.
    if (current && !current->empty()) {
        ++counts.refreshed;
    } else {
        ++counts.created;
    }
}

}  // namespace

void ensureAppArmorProfiles(const Config& cfg) {
    std::error_code ec;
    if (!std::filesystem::exists(appArmorKernelDir, ec)) {
        logDebug("apparmor: kernel module not available, skipping profile sync");
        return;
    }
    if (!exec::lookPath("apparmor_parser")) {
        logDebug("apparmor: apparmor_parser binary missing, skipping profile sync");
        return;
    }
    // SetAppArmorMode holds the same lock. Without it a switch could fall between reading the mode
    // here and writing the profiles, and some would be put back into the old mode.
    std::lock_guard hold(sites::appArmorModeLock());
    std::string mode = sites::readAppArmorMode();
    std::string base = cfg.webRoot.empty() ? customer::fixedCustomersRoot : cfg.webRoot;
    std::optional<std::vector<std::string>> users = customerDirectoryNames(base);
    if (!users) return;
    // An unreadable list becomes empty text, so no profile is taken as loaded and unchanged ones
    // are loaded again instead of skipped.
    std::set<std::string> loaded = parseLoadedProfiles(readLoadedProfiles().value_or(""));

    ProfileSyncCounts counts;
    for (const std::string& user : *users) syncCustomerProfile(base, user, mode, loaded, counts);
    // Skips alone are not logged: a pass over 12 users that are all up to date sums to 0 and stays
    // silent.
    if (counts.created + counts.refreshed + counts.reloaded + counts.failed == 0) return;
    logInfo("apparmor: profile sync complete", {{"mode", mode},
                                                {"created", counts.created},
                                                {"refreshed", counts.refreshed},
                                                {"reloaded", counts.reloaded},
                                                {"failed", counts.failed},
                                                {"skipped", counts.skipped}});
}

}  // namespace tamrel::security::apparmor
