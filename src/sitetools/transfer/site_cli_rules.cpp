/*
 * Decides which binaries may start, how long a run may last and in which directory it works. The
 * three functions do not depend on one another and share no changing state.
 */
#include "sitetools/transfer/site_cli_rules.hpp"

#include <algorithm>
#include <array>

#include "core/customer/customer_paths.hpp"
#include "core/customer/managed_customer.hpp"
#include "core/fs/clean_path.hpp"

namespace tamrel::sitetools {

namespace {

constexpr std::array<std::string_view, 13> allowedSiteCLIBinaries{
    "wp",          "php",     "drush",       "composer",        "occ",
    "bin/console", "artisan", "bin/magento", "vendor/bin/sake", "git",
    "rsync",       "npm",     "yarn"};

constexpr std::int64_t longestTimeoutSeconds = 300;

}  // namespace

bool isAllowedSiteCLIBinary(std::string_view binary) {
    return std::ranges::find(allowedSiteCLIBinaries, binary) != allowedSiteCLIBinaries.end();
}

std::chrono::seconds siteCLITimeout(std::int64_t requested) {
    if (requested < 1 || requested > longestTimeoutSeconds) {
        return std::chrono::seconds(longestTimeoutSeconds);
    }
    return std::chrono::seconds(requested);
}

std::optional<std::string> siteCLIWorkDir(std::string_view webRoot, std::string_view user,
                                          std::string_view cwd, std::string_view agentCwd) {
    std::string home = customer::managedCustomerHome(webRoot, user);
    std::string dir = cwd.empty() ? customer::customerWebRoot(home) : std::string(cwd);
    // Cleaning has to come before the comparison: with the home "/w/anna", a `cwd` of
    // "/w/anna/../bob" becomes "/w/bob" and is refused.
    dir = dir.starts_with('/') ? fs::cleanPath(dir) : fs::joinClean(agentCwd, dir);
    // The added slash keeps "/w/anna2" from passing as a directory inside "/w/anna".
    if (dir == home || dir.starts_with(home + "/")) return dir;
    return std::nullopt;
}

}  // namespace tamrel::sitetools
