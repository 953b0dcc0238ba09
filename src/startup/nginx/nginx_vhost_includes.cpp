/*
 * Makes sure nginx reaches both conf.d and sites-enabled, whichever layout nginx.conf has. A
 * missing conf.d include is added to nginx.conf itself, while a missing sites-enabled include is
 * supplied by a small bridge file that is loaded through conf.d. Both changes go through one
 * nginx.conf change under the lock, so they are tested together. When the layout no longer needs
 * the bridge, the same path removes it.
 */
#include "startup/nginx/nginx_vhost_includes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/fs/file_exists.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_conf_change.hpp"
#include "core/nginx/nginx_conf_lock.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/patterns/fixed_pattern.hpp"
#include "core/systemd/systemctl.hpp"
#include "startup/nginx/nginx_apt_hook.hpp"
#include "startup/nginx/nginx_conf_edit.hpp"

namespace tamrel::startup {

namespace {

const patterns::FixedPattern confDInclude(R"((?m)^\s*include\s+\S*conf\.d/\*)");
const patterns::FixedPattern sitesEnabledInclude(R"((?m)^\s*include\s+\S*sites-enabled/\*)");

Result<void> writeBridge() {
    return fs::writeFile(nginx::sitesEnabledIncludeConf(), sitesEnabledBridgeText(),
                         {.mode = 0644});
}

Result<void> removeBridge() {
    // A bridge that is already gone counts as removed.
    if (::unlink(nginx::sitesEnabledIncludeConf()) != 0 && errno != ENOENT) {
        return std::unexpected(fs::sysError("remove", nginx::sitesEnabledIncludeConf(), errno));
    }
    return {};
}

}  // namespace

std::string sitesEnabledBridgeText() {
    return fmt::format(
        "# tamrel: pulls sites-enabled into the http block where nginx.conf includes conf.d\n"
        "# tamrel: but not sites-enabled; the zz- prefix loads it after the definitions.\n"
        "include {};\n",
        nginx::sitesEnabledGlob());
}

std::string withConfDInclude(const std::string& nginxConf) {
    // An existing include, whatever its path prefix, keeps the text unchanged, so repeated runs do
    // not stack up includes.
    if (RE2::PartialMatch(nginxConf, confDInclude)) return nginxConf;
    return injectIntoHTTP(nginxConf, fmt::format("    include {};", nginx::confDGlob()));
}

bool sitesEnabledBridgeNeeded(const std::string& nginxConf) {
    // The bridge is loaded through conf.d, so without that include it would have no effect. With
    // both includes present it would load every vhost a second time.
    return RE2::PartialMatch(nginxConf, confDInclude) &&
           !RE2::PartialMatch(nginxConf, sitesEnabledInclude);
}

void ensureNginxVhostIncludes() {
    // Done before the lock, so the hook is installed even when nginx.conf cannot be locked or
    // read.
    ensureNginxAptHook();
    auto lock = nginx::lockConf();
    if (!lock) {
        logWarn("nginx vhost includes: cannot lock nginx.conf", {{"error", lock.error()}});
        return;
    }
    auto current = fs::readFile(nginx::mainConf());
    if (!current) return;
    for (const char* dir : {nginx::sitesEnabledDir(), nginx::confDir()}) ::mkdir(dir, 0755);

    // Judged on the text as it will be after the edit: an http block with neither include first
    // gains the conf.d one, and therefore needs the bridge in the same run.
    const bool bridgeNeeded = sitesEnabledBridgeNeeded(withConfDInclude(*current));
    nginx::ConfChange change{.label = "nginx vhost includes", .edit = withConfDInclude};
    // No reload is requested for a stopped nginx.
    if (systemd::isActiveOrReloading("nginx")) {
        change.reload = {.by = nginx::Reload::unit, .keepOnFailure = true};
    }
    // Only presence is compared, so an existing bridge that is still needed is not rewritten.
    if (fs::fileExists(nginx::sitesEnabledIncludeConf()) != bridgeNeeded) {
        change.alsoChange = [bridgeNeeded] {
            return bridgeNeeded ? writeBridge() : removeBridge();
        };
        // The bridge is named here so that a refused change can put it back together with
        // nginx.conf.
        change.alsoCapture = {nginx::sitesEnabledIncludeConf()};
    }
    auto applied = nginx::applyConfChange(*lock, change);
    if (!applied) {
        const ServiceRefusal& refusal = applied.error();
        if (refusal.step == ServiceRefusal::Step::change && refusal.which == 0) {
            logWarn("nginx vhost includes: write nginx.conf failed", {{"error", refusal.error}});
        } else if (refusal.step != ServiceRefusal::Step::check) {
            logWarn("nginx vhost includes: bridge file change failed", {{"error", refusal.error}});
        } else {
            logError("nginx vhost includes: nginx -t failed, rolling back",
                     {{"output", refusal.said}});
        }
        return;
    }
    if (*applied == nginx::ConfOutcome::unchanged) return;
    logInfo("nginx vhost includes: ensured sites-enabled reachable", {{"bridge", bridgeNeeded}});
}

}  // namespace tamrel::startup
