/*
 * Installs a PHP branch with apt-get and brings it into service. installPHPVersion runs the steps
 * in a fixed order: repository, package index, core packages, module packages, module enabling,
 * FPM service, ionCube loader, and last the php of the command line. It fills a PHPInstallOutcome
 * on the way, which phpInstallMessage turns into the German text for the user.
 */
#include "roles/php_branches/php_branch_install.hpp"

#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/log/log.hpp"
#include "core/php/php_paths.hpp"
#include "core/systemd/systemctl.hpp"
#include "roles/php_branches/orvek_php_repo.hpp"

namespace tamrel::roles {

namespace {

// Package name endings: "mysql" becomes "php8.3-mysql" for branch 8.3. A name the branch has no
// package for ends up in the outcome's skipped list.
constexpr const char* phpModulePackages[] = {"mysqlnd", "mysql", "curl",    "gd",     "mbstring",
                                             "xml",     "zip",   "intl",    "bcmath", "imagick",
                                             "redis",   "soap",  "opcache", "phar"};

// Names for phpenmod, not package names: the mysql package, for one, brings both mysqli and
// pdo_mysql.
constexpr const char* phpEnabledModules[] = {
    "mysqlnd",  "mysqli",    "pdo_mysql", "mbstring",  "xml",       "curl",     "zip",
    "gd",       "intl",      "bcmath",    "phar",      "soap",      "opcache",  "imagick",
    "ctype",    "dom",       "fileinfo",  "ftp",       "exif",      "gettext",  "iconv",
    "readline", "simplexml", "sockets",   "tokenizer", "xmlreader", "xmlwriter"};

// The ini files an earlier ionCube install may have left; installIonCube writes them anew.
constexpr const char* staleIonCubeInis[] = {
    "fpm/conf.d/00-ioncube.ini", "fpm/conf.d/20-ioncube.ini", "cli/conf.d/00-ioncube.ini",
    "cli/conf.d/20-ioncube.ini", "mods-available/ioncube.ini"};

// The noninteractive frontend keeps debconf from waiting for an answer nobody can give.
exec::RunOptions noninteractiveApt() {
    return {.env = exec::agentEnvironment({"DEBIAN_FRONTEND=noninteractive"}),
            .capture = exec::Capture::combined};
}

exec::CheckedRun aptInstall(std::vector<std::string> packages) {
    std::vector<std::string> argv{"apt-get", "install", "-y"};
    argv.insert(argv.end(), packages.begin(), packages.end());
    return exec::runChecked(std::move(argv), noninteractiveApt());
}

// Enabling and starting are judged apart, so a service that could not be enabled is still started.
void startFPMService(const std::string& version) {
    const std::string service = "php" + version + "-fpm";
    if (exec::CheckedRun enabled = systemd::enable(service); !enabled.ok()) {
        logWarn("failed to enable php-fpm service",
                {{"service", service}, {"error", enabled.error()}});
    }
    if (exec::CheckedRun started = systemd::start(service); !started.ok()) {
        logWarn("failed to start php-fpm service",
                {{"service", service}, {"error", started.error()}});
    }
}

// The command line's php should name some branch; when it does not, it names this one.
void ensurePHPAlternative(const std::string& version) {
    // A php that already answers is left alone: with 8.1 in place, installing 8.3 keeps the
    // command line on 8.1.
    exec::CheckedRun php = exec::runChecked({"php", "-v"});
    if (php.ok() && php.output().find("PHP") != std::string_view::npos) return;
    (void)exec::runChecked({"update-alternatives", "--set", "php", "/usr/bin/php" + version},
                           {.capture = exec::Capture::combined});
}

}  // namespace

Result<PHPInstallOutcome> installPHPVersion(const std::string& version,
                                            const PHPBranchSources& sources) {
    // The repository comes first, so the index refresh below already covers its packages.
    reconcileOrvekPHPRepo(sources.repositoryHost, true, sources.repositoryKey);
    // "dpkg --configure -a" finishes packages an interrupted run left half configured, which could
    // otherwise make apt-get refuse to install.
    logInfo("installing PHP version", {{"version", version}});
    (void)exec::runChecked({"dpkg", "--configure", "-a"}, noninteractiveApt());
    (void)exec::runChecked({"apt-get", "update", "-qq"}, {.capture = exec::Capture::combined});

    const std::string prefix = "php" + version + "-";
    PHPInstallOutcome outcome;
    // Filled in before the install because the same list is handed to aptInstall; on failure the
    // outcome is discarded with the return.
    outcome.installed = {prefix + "fpm", prefix + "cli", prefix + "common"};
    if (exec::CheckedRun core = aptInstall(outcome.installed); !core.ok()) {
        logError("PHP core install failed",
                 {{"version", version}, {"error", *core.failure}, {"output", core.said()}});
        return fail(std::string(core.result.out));
    }
    // One apt-get call per module: a single unknown package name fails a whole call, and would
    // take the other modules with it.
    for (const char* module : phpModulePackages) {
        if (exec::CheckedRun installed = aptInstall({prefix + module}); !installed.ok()) {
            logWarn("PHP module not available, skipping",
                    {{"module", module}, {"version", version}, {"output", installed.said()}});
            // The bare module name goes here, while installed holds full package names.
            outcome.skipped.emplace_back(module);
        } else {
            outcome.installed.push_back(prefix + module);
        }
    }

    // php-fpm reads conf.d when it starts, so old loader lines go before the service is started. A
    // file that is not there is no problem, hence the ignored result.
    for (const char* ini : staleIonCubeInis) {
        (void)::unlink((php::branchDir(version) + "/" + ini).c_str());
    }
    // Modules whose package was skipped are tried as well; phpenmod's failure for them is ignored.
    for (const char* module : phpEnabledModules) {
        (void)exec::runChecked({"phpenmod", "-v", version, module},
                               {.capture = exec::Capture::combined});
    }
    // The service is started before the loader is installed, as installIonCube reloads the
    // branch's FPM masters.
    startFPMService(version);
    installIonCube(version, sources.ionCube);
    ensurePHPAlternative(version);

    logInfo("PHP version installed", {{"version", version},
                                      {"installed", outcome.installed.size()},
                                      {"skipped", outcome.skipped.size()}});
    return outcome;
}

std::string phpInstallMessage(const std::string& version, const PHPInstallOutcome& outcome) {
    // The count includes the three core packages: with 12 of the 14 modules installed it reads "15
    // Module, 2 übersprungen: imagick, redis".
    std::string message =
        fmt::format("PHP {} installiert ({} Module", version, outcome.installed.size());
    if (!outcome.skipped.empty()) {
        message += fmt::format(", {} übersprungen: {}", outcome.skipped.size(),
                               fmt::join(outcome.skipped, ", "));
    }
    return message + ")";
}

}  // namespace tamrel::roles
