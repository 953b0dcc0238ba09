/*
 * Runs phpenmod for a fixed set of modules on each listed PHP branch that has a command-line
 * configuration directory, and passes over the others.
 */
#include "roles/php_modules.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "core/exec/checked_run.hpp"
#include "core/log/log.hpp"
#include "core/php/php_paths.hpp"
#include "roles/install_deadlines.hpp"

namespace tamrel::roles {

namespace {

constexpr const char* modulePhpVersions[] = {"8.1", "8.2", "8.3", "8.4"};
constexpr const char* sitePhpModules[] = {"pdo",    "mysqlnd", "mysqli", "pdo_mysql", "mbstring",
                                          "xml",    "curl",    "zip",    "gd",        "intl",
                                          "bcmath", "phar",    "soap",   "opcache",   "imagick"};

// Anything but "does not exist" counts as present.
bool phpCliConfigPresent(const std::string& version) {
    // errno is read only after stat has failed. A directory that may not be looked into (EACCES)
    // thus counts as present, and phpenmod is tried.
    struct stat st {};
    return ::stat(php::cliConfDir(version).c_str(), &st) == 0 || errno != ENOENT;
}

}  // namespace

void enableAllPHPModules(const InstallLimits& limits) {
    for (const char* version : modulePhpVersions) {
        if (!phpCliConfigPresent(version)) continue;
        // One call per module, so a module that cannot be enabled does not hold back the rest;
        // packageDeadline is asked anew for each call.
        for (const char* module : sitePhpModules) {
            (void)exec::runChecked(
                {"phpenmod", "-v", version, module},
                {.capture = exec::Capture::combined, .deadline = packageDeadline(limits)});
        }
        logInfo("PHP modules enabled", {{"version", version}});
    }
}

}  // namespace tamrel::roles
