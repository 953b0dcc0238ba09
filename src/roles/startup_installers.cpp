/*
 * Repairs a host's software at start-up in two independent passes. EnsureRolePackages compares the
 * roles recorded in the agent's environment with dpkg and installs what is absent in one go;
 * EnsureExternalTools takes the roles from its caller and, for web hosts only, looks for tools by
 * file or command. Both do nothing costly when everything is there, and both pass the stop token
 * to the commands and installers they run, so a shutdown need not wait for a long installation.
 */
#include "roles/startup_installers.hpp"

#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/fs/file_exists.hpp"
#include "core/host/dpkg_installed.hpp"
#include "core/log/log.hpp"
#include "ftp/tls/proftpd_mod_tls.hpp"
#include "roles/agent_env.hpp"
#include "roles/composer_install.hpp"
#include "roles/install_deadlines.hpp"
#include "roles/role_tables.hpp"
#include "roles/tool_settings.hpp"
#include "roles/wpcli_install.hpp"
#include "security/waf/modsecurity_setup.hpp"

namespace tamrel::roles {

namespace {

// Pairs a command to look for with the Debian package that brings it, as the two names often
// differ: a missing "convert" means installing imagemagick.
struct CommandPackage {
    const char* command;
    const char* package;
};

constexpr CommandPackage siteCommandPackages[] = {
    {"htpasswd", "apache2-utils"},   {"convert", "imagemagick"}, {"setquota", "quota"},
    {"fail2ban-client", "fail2ban"}, {"sshpass", "sshpass"},
};

bool namesWebServer(const std::vector<std::string>& elements) {
    for (const std::string& element : elements) {
        if (element == "web" || element == "standalone") return true;
    }
    return false;
}

// The packages of the named roles; "standalone" takes every row and ends the walk.
std::set<std::string> packagesOfRoles(const std::vector<std::string>& elements) {
    // A set drops packages shared between roles and sorts the rest, so the table's installation
    // order is lost here; that does no harm because a single apt-get run receives them all.
    std::set<std::string> packages;
    for (const std::string& element : elements) {
        if (element == "standalone") {
            for (const auto& [role, row] : rolePackages()) packages.insert(row.begin(), row.end());
            break;
        }
        if (auto row = rolePackages().find(element); row != rolePackages().end()) {
            packages.insert(row->second.begin(), row->second.end());
        }
    }
    return packages;
}

}  // namespace

void EnsureRolePackages(const Config& cfg, const std::function<void()>& webRefresh,
                        std::stop_token stop) {
    const std::string roles = readAgentEnvKey("SERVER_ROLES");
    // No recorded roles means the host has not been given any, so nothing is installed.
    if (roles.empty()) return;
    const std::vector<std::string> elements = roleElements(roles);
    std::vector<std::string> missing;
    for (const std::string& package : packagesOfRoles(elements)) {
        if (!host::isDpkgInstalled(package)) missing.push_back(package);
    }
    if (missing.empty()) return;

    const std::string listed = fmt::format("{}", fmt::join(missing, ", "));
    logInfo("installing missing role packages", {{"packages", listed}});
    // One command for all packages lets apt resolve them together, but it also stands or falls as
    // a whole: a single name apt cannot find makes the run fail, unlike the package-by-package
    // installs of applyRoles.
    std::vector<std::string> argv = {"apt-get", "-y", "install"};
    argv.insert(argv.end(), missing.begin(), missing.end());
    exec::CheckedRun installed =
        exec::runChecked(std::move(argv), {.capture = exec::Capture::combined,
                                           .deadline = packageDeadline(toolSettings().install),
                                           .stop = stop});
    if (!installed.ok()) {
        logError("failed to install missing role packages",
                 {{"error", installed.error()}, {"output", installed.result.out}});
        // Leaves before the follow-up steps, which are meant for a host where the packages have
        // just arrived.
        return;
    }
    logInfo("missing role packages installed", {{"packages", listed}});
    // This and the next step follow every successful install, whatever the roles; only the web
    // refresh below depends on a web role.
    ftp::ensureProftpdModTLSLoaded();
    security::waf::SetupModSecurityConfig();
    // The caller may pass an empty function, which must not be called.
    if (namesWebServer(elements) && webRefresh) webRefresh();
}

void EnsureExternalTools(const Config& cfg, std::string_view roles, std::stop_token stop) {
    if (!namesWebServer(roleElements(roles))) return;
    // Only the presence of the file counts, so an existing copy is never replaced or updated here.
    // The same holds for Composer below.
    if (!fs::fileExists(wpCliPath)) {
        logWarn("external tool missing — installing", {{"tool", "wp-cli"}, {"path", wpCliPath}});
        installWPCLI(cfg, stop);
    }
    if (!fs::fileExists(composerPath)) {
        logWarn("external tool missing — installing",
                {{"tool", "composer"}, {"path", composerPath}});
        installComposerGlobally(cfg, stop);
    }

    std::vector<std::string> missing;
    for (const CommandPackage& needed : siteCommandPackages) {
        // Looks for the command rather than asking dpkg, so a tool that came from elsewhere also
        // counts as present.
        if (!exec::lookPath(needed.command)) missing.emplace_back(needed.package);
    }
    if (missing.empty()) return;
    logWarn("missing system packages detected — run apply-roles to fix",
            {{"packages", fmt::format("{}", fmt::join(missing, ", "))}});
    (void)exec::runChecked({"apt-get", "update", "-qq"},
                           {.capture = exec::Capture::combined,
                            .deadline = packageDeadline(toolSettings().install),
                            .stop = stop});
    for (const std::string& package : missing) {
        // Checked between packages so that no new apt-get run begins once a stop is requested; a
        // run already under way receives the token itself.
        if (stop.stop_requested()) return;
        exec::CheckedRun installed =
            exec::runChecked({"apt-get", "install", "-y", "-qq", package},
                             {.env = exec::agentEnvironment({"DEBIAN_FRONTEND=noninteractive"}),
                              .capture = exec::Capture::combined,
                              .deadline = packageDeadline(toolSettings().install),
                              .stop = stop});
        // A failed package is logged and the loop goes on, so the remaining tools still get their
        // turn.
        if (!installed.ok()) {
            logError(
                "failed to auto-install package",
                {{"pkg", package}, {"error", installed.error()}, {"output", installed.said()}});
        } else {
            logInfo("auto-installed missing package", {{"pkg", package}});
        }
    }
}

}  // namespace tamrel::roles
