/*
 * Applies a changed request to an existing site while holding the customer's and the domain's
 * locks. Names are checked for conflicts before anything on the host changes; then come the
 * document root, the PHP runtime, the include files and the vhosts, and a failure in any of these
 * ends the request with a refusal. The PHP branch is settled early and written back into the
 * request, so the later steps and the answer agree on it. The AppArmor profile, login shell and
 * application service follow only once the vhosts are in place. Warnings gathered on the way go
 * back with the answer.
 */
#include "sites/reconfigure/reconfigure_site.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "core/customer/customer_paths.hpp"
#include "core/customer/managed_customer.hpp"
#include "core/customer/vhost_text.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/write_file.hpp"
#include "core/lock/keyed_lock.hpp"
#include "core/log/log.hpp"
#include "sites/accounts/apparmor_profile.hpp"
#include "sites/accounts/customer_user.hpp"
#include "sites/apps/app_service.hpp"
#include "sites/lifecycle/create_site_request.hpp"
#include "sites/lifecycle/php_version_resolve.hpp"
#include "sites/lifecycle/site_conflicts.hpp"
#include "sites/lifecycle/site_dirs.hpp"
#include "sites/reconfigure/reconfigure_vhost.hpp"
#include "sites/vhosts/apache_vhost.hpp"
#include "sites/vhosts/provision_nginx_vhost.hpp"
#include "sites/vhosts/stale_vhosts.hpp"
#include "sites/vhosts/vhost_settings_check.hpp"
#include "sites/vhosts/waf_exclusions.hpp"

namespace tamrel::sites {

namespace {

// The document root with its missing parents (0755, handed to the customer) and the logs
// directory (root's with the customer's group, as site creation leaves it). Nothing below the
// home is followed through a link.
Result<void> prepareDirectories(const std::string& home, const std::string& user,
                                const std::string& root, std::string_view logsRoot) {
    // Gives the topmost directory it had to make, or an empty string when the whole path was
    // there.
    auto created = makeDirsBeneath(home, root);
    if (!created) return std::unexpected(created.error());
    // The directories made below the home get 0755 and the customer; a home made here keeps
    // its own mode.
    std::string topmost = *created;
    // When the home itself was made, the work starts one level lower. With home /var/www/c1 and
    // root /var/www/c1/site/public, below is "site/public" and topmost becomes /var/www/c1/site;
    // for a root directly under the home, find gives npos and the whole name is taken. The root
    // must lie below the home for the substr to hold.
    if (topmost == home) {
        std::string_view below = std::string_view(root).substr(home.size() + 1);
        topmost = home + "/" + std::string(below.substr(0, below.find('/')));
    }
    // Climbs from the root towards the home, so only directories made by this call get the mode.
    // In the example above it visits public, then site. An empty topmost skips the loop, leaving
    // the modes of existing directories alone.
    for (std::string dir = root; !topmost.empty() && dir != home;
         dir = std::filesystem::path(dir).parent_path().string()) {
        (void)chmodDir(dir, "755");
        // Tested after the chmod, so the topmost new directory gets its mode too before the climb
        // ends.
        if (dir == topmost) break;
    }
    (void)chownDir(topmost.empty() ? root : topmost, user, user);
    // Not required for the change: a failure is logged and the reconfiguration goes on.
    if (auto ok = setCustomerLogsDir(home + "/logs", user, {}, logsRoot); !ok) {
        logWarn("set up logs dir failed during reconfigure", {{"error", ok.error()}});
    }
    return {};
}

// The include files the site vhost names; missing ones are made, existing ones left alone.
void ensureNginxIncludes(const std::string& user, const NginxIncludeDirs& dirs) {
    for (const std::string* dir : {&dirs.htpasswd, &dirs.errorDocs, &dirs.wordpress,
                                   &dirs.prestashop, &dirs.customDirectives}) {
        // The chmod undoes what the umask took from the mode (077 would leave 0700 of 0755) and
        // runs only for a directory made here, so an existing one keeps its mode.
        if (::mkdir(dir->c_str(), 0755) == 0) ::chmod(dir->c_str(), 0755);
    }
    for (const std::string& path : {fmt::format("{}/{}.conf", dirs.errorDocs, user),
                                    fmt::format("{}/{}.conf", dirs.customDirectives, user)}) {
        struct stat st {};
        // lstat does not follow links, so even a dangling link counts as present and is not
        // replaced.
        if (::lstat(path.c_str(), &st) == 0) continue;
        (void)fs::writeFile(path, "# managed by panel\n", {.mode = 0644});
    }
}

// With ssh false the account gets /bin/false, which exits at once, so a login ends without a
// shell. The account itself stays, and a failed usermod is only logged.
void setLoginShell(const std::string& user, bool ssh) {
    const char* shell = ssh ? "/bin/bash" : "/bin/false";
    exec::CheckedRun changed =
        exec::runChecked({"usermod", "-s", shell, user}, {.capture = exec::Capture::combined});
    if (!changed.ok()) {
        logWarn("failed to change user shell", {{"username", user},
                                                {"shell", shell},
                                                {"error", *changed.failure},
                                                {"output", changed.said()}});
    }
}

// The pool settings the panel sends: the workers and OPcache always, the PHP settings when it
// says it sends them.
runtimes::PoolSettings reconfigurePoolSettings(const ReconfigureSiteRequest& r) {
    runtimes::PoolSettings asked{.maxChildren = r.PHPWorkers,
                                 .opcacheEnabled = r.PerfOpcacheEnabled,
                                 .opcacheMemory = r.PerfOpcacheMemory};
    // Returning here leaves the PHP settings unasked, so an older or partial request is not taken
    // as a wish to empty them.
    if (!r.PHPSettingsProvided) return asked;
    asked.memoryLimit = r.PHPMemoryLimit;
    asked.uploadMaxFilesize = r.PHPUploadMaxSize;
    asked.postMaxSize = r.PHPPostMaxSize;
    asked.maxExecutionTime = r.PHPMaxExecTime;
    asked.maxInputTime = r.PHPMaxInputTime;
    runtimes::askIniSettings(asked, r.PHPIni);
    return asked;
}

// An application of another type loses its unit, for example when a site moves from nodejs to php.
// A nodejs or python site sent without a command or with a port of 0 or below keeps the unit it
// has, untouched.
void updateAppService(const std::string& user, const std::string& appType,
                      const ReconfigureSiteRequest& r) {
    if (appType != "nodejs" && appType != "python") return removeAppService(user);
    if (r.AppCommand.empty() || r.AppPort <= 0) return;
    if (auto ok = createAppService(user, r.DocumentRoot, appType, r.AppCommand, r.AppPort, r.AppEnv,
                                   r.AppRuntimeVersion);
        !ok) {
        logWarn("failed to create/update app service during reconfigure",
                {{"error", ok.error()}, {"username", user}});
    }
}

}  // namespace

// The request is taken by value because the PHP branch in it may be replaced below.
Outcome<ReconfiguredSite> reconfigureSite(const SiteHandlerState& handler, const std::string& user,
                                          ReconfigureSiteRequest r, const ReconfigurePaths& paths) {
    const Config& cfg = *handler.cfg;
    const std::string home = customer::managedCustomerHome(cfg.webRoot, user);
    const std::string appType = normalizedAppType(r.AppType);
    // A handler named in the request decides. When none is sent, the site keeps what it has, told
    // by whether an Apache vhost file for the domain exists.
    const bool apacheHandler = !r.PHPHandler.empty()
                                   ? r.PHPHandler == "apache"
                                   : ::access(apacheVhostPath(r.Domain).c_str(), F_OK) == 0;
    // One change per customer and per domain at a time, as for site creation.
    auto customerGuard = customerLocks().tryLock({user});
    if (!customerGuard) {
        return refuse(409, fmt::format("another request is changing customer {}", user),
                      "Site change already in progress");
    }
    const std::string vhostName =
        lowerDomain(std::filesystem::path(siteVhostPath(cfg, user, r.Domain)).filename().string());
    // Both keys are taken in one call, and the prefix keeps the file name apart from a domain of
    // the same text. Lower case makes Example.com and example.com the same key. tryLock does not
    // wait, so a busy key gives the 409 at once; both guards last until the function returns.
    auto domainGuard = domainLocks().tryLock({lowerDomain(r.Domain), "vhost file " + vhostName});
    if (!domainGuard) {
        return refuse(409, fmt::format("another request is changing domain {}", r.Domain),
                      "Site change already in progress");
    }
    // The domain, every other name of the vhost, its file name and its Apache vhost must not be
    // another customer's.
    std::vector<std::string> otherNames = r.Aliases;
    if (!r.PreviewDomain.empty()) otherNames.push_back(r.PreviewDomain);
    for (const SubdomainRequestEntry& sub : r.Subdomains) otherNames.push_back(sub.FullName);
    // Asked under the locks, so that another request holding the same keys cannot change the
    // answer before the vhosts are written. Nothing has been changed yet when this refuses.
    if (auto conflict = siteCreationConflict(
            cfg,
            {.Username = user, .Domain = r.Domain, .PHPHandler = apacheHandler ? "apache" : ""},
            otherNames)) {
        return refuse(409, *conflict, "Site conflicts with an existing site");
    }

    std::vector<std::string> warnings;
    if (std::string effective = resolveInstalledPHPVersion(r.PHPVersion, paths.phpConfigRoot);
        effective != r.PHPVersion) {
        warnings.push_back(fmt::format("PHP {} ist nicht installiert – {} wird verwendet.",
                                       r.PHPVersion, effective));
        logWarn("reconfigure: requested PHP version not installed, falling back",
                {{"requested", r.PHPVersion}, {"effective", effective}, {"username", user}});
        // Must come before branchChange is worked out. If a site on 8.1 asks for a missing 8.4 and
        // gets 8.3, the change is 8.1 to 8.3; if the fallback were 8.1, there would be no change
        // of branch at all.
        r.PHPVersion = effective;
    }
    if (auto ok = prepareDirectories(home, user, r.DocumentRoot, paths.siteLogs); !ok) {
        return refuse(500, ok.error().text(), "Failed to create document root");
    }
    const bool branchChange = !r.OldPHPVersion.empty() && r.OldPHPVersion != r.PHPVersion;
    // An empty oldPHPVersion tells the runtime that the branch stays, so it is filled only for a
    // real change.
    const runtimes::CustomerRuntimeChange runtime{
        .user = user,
        .php = appType == "php",
        .documentRoot = r.DocumentRoot,
        .phpVersion = r.PHPVersion,
        .oldPHPVersion = branchChange ? r.OldPHPVersion : "",
        .settings = reconfigurePoolSettings(r)};
    if (auto ok = runtimes::reconfigureCustomerRuntime(*handler.cfg, handler.phpfpmTmpl, runtime,
                                                       warnings, paths.orphanPools);
        !ok) {
        return refuse(500, ok.error().text(), "Failed to write PHP-FPM config");
    }
    // Has to precede the vhost change: nginx refuses a configuration that includes a plainly named
    // file which does not exist.
    ensureNginxIncludes(user, paths.includes);
    if (r.Access.WafEnabled) {
        // Needed only with the WAF on, and required then, so a failure refuses the request before
        // any vhost is touched.
        if (auto ok = EnsureWafExclusionFile(user, paths.wafExclusions); !ok) {
            return refuse(500, ok.error().text(),
                          "WAF-Einstellungen konnten nicht vorbereitet werden");
        }
    }

    const SiteVhostSettings settings = reconfigureVhostSettings(user, r);
    // The old domain is passed only when it differs from the new one; an empty value stands for a
    // site that keeps its domain. Both the nginx and the Apache data come from the same settings,
    // so the two vhosts cannot disagree on them.
    const VhostUpdate vhost{
        .user = user,
        .request = r,
        .oldDomain = r.OldDomain != r.Domain ? r.OldDomain : "",
        .apacheHandler = apacheHandler,
        .vhost = buildSiteVhostData(settings),
        .apacheVhost = apacheVhostData(settings),
        .logsRoot = paths.siteLogs,
    };
    // A failure returns before the profile, shell and application service are touched, so these
    // still match the site as it was.
    if (auto ok = applySiteVhostChange(handler, vhost, warnings); !ok) {
        logError("nginx reconfigure failed (rolled back)", {{"error", ok.error()}});
        return refuse(500, ok.error().text(),
                      "Reconfigure abgebrochen — nginx-Configuration zurückgerollt");
    }

    // The profile is made for one PHP branch, so it is renewed only when a PHP site changes
    // branch.
    if (appType == "php" && branchChange) {
        createAppArmorProfile(user, home, customer::customerTmpDir(user), r.PHPVersion,
                              paths.appArmorProfiles);
    }
    // An optional value: left out, the login shell stays as it is, while an explicit false sets
    // /bin/false.
    if (r.SSHEnabled) setLoginShell(user, *r.SSHEnabled);
    updateAppService(user, appType, r);

    logInfo("site reconfigured", {{"username", user},
                                  {"domain", r.Domain},
                                  {"document_root", r.DocumentRoot},
                                  {"php_version", r.PHPVersion},
                                  {"app_type", appType}});
    // Reports the branch in effect, which may differ from the one asked for; the warnings then say
    // why.
    return ReconfiguredSite{.DocumentRoot = r.DocumentRoot,
                            .PHPVersion = r.PHPVersion,
                            .AppType = appType,
                            .Warnings = std::move(warnings)};
}

}  // namespace tamrel::sites
