/*
 * Makes the vhosts under sites-enabled reachable from nginx.conf, either through its own include
 * or through a bridge file that the conf.d include loads. The text functions decide from the text
 * of nginx.conf alone; ensureNginxVhostIncludes compares their answer with the disk and changes
 * neither file when both agree. Otherwise it changes nginx.conf first and the bridge second, lets
 * nginx test the result and puts both back when it is refused. The nginx.conf lock is held from
 * the first read to the end, rollback included.
 */
#include "startup/nginx_vhost_includes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/fs/file_exists.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_conf_lock.hpp"
#include "core/nginx/nginx_control.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/patterns/fixed_pattern.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/txn/prior_file.hpp"
#include "startup/nginx_apt_hook.hpp"
#include "startup/nginx_conf_edit.hpp"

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

// Puts nginx.conf and the bridge back as they were before a refused change.
void rollBack(const std::string& previous, bool confChanged, const PriorFile* priorBridge) {
    if (confChanged) {
        if (auto restored = writeNginxConf(previous); !restored) {
            logError("nginx vhost includes: rollback write failed", {{"error", restored.error()}});
        }
    }
    if (priorBridge == nullptr) return;
    if (auto restored = restorePriorFile(*priorBridge); !restored) {
        logError("nginx vhost includes: rollback write failed", {{"error", restored.error()}});
    }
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
    if (RE2::PartialMatch(nginxConf, confDInclude)) return nginxConf;
    return injectIntoHTTP(nginxConf, fmt::format("    include {};", nginx::confDGlob()));
}

// Without a conf.d include the bridge would not be loaded, and next to a sites-enabled include it
// would make nginx read each vhost twice.
bool sitesEnabledBridgeNeeded(const std::string& nginxConf) {
    return RE2::PartialMatch(nginxConf, confDInclude) &&
           !RE2::PartialMatch(nginxConf, sitesEnabledInclude);
}

void ensureNginxVhostIncludes() {
    ensureNginxAptHook();
    auto lock = lockNginxConf();
    if (!lock) {
        logWarn("nginx vhost includes: cannot lock nginx.conf", {{"error", lock.error()}});
        return;
    }
    auto previous = fs::readFile(nginx::mainConf());
    if (!previous) return;
    for (const char* dir : {nginx::sitesEnabledDir(), nginx::confDir()}) ::mkdir(dir, 0755);

    std::string updated = withConfDInclude(*previous);
    bool confChanged = updated != *previous;
    // Judged on the updated text: an nginx.conf with neither include gains conf.d above and so
    // needs the bridge in the same run, where the old text would still say no.
    bool bridgeNeeded = sitesEnabledBridgeNeeded(updated);
    bool bridgeExisted = fs::fileExists(nginx::sitesEnabledIncludeConf());
    // Only the presence of the bridge is compared, not its text.
    if (!confChanged && bridgeExisted == bridgeNeeded) return;

    // The bridge's earlier bytes, when this run changes it.
    std::optional<PriorFile> priorBridge;
    // Captured before nginx.conf is written, so that a failure here returns with both files
    // untouched.
    if (bridgeExisted != bridgeNeeded) {
        auto prior = capturePriorFile(nginx::sitesEnabledIncludeConf());
        if (!prior) {
            logWarn("nginx vhost includes: bridge file change failed", {{"error", prior.error()}});
            return;
        }
        priorBridge = std::move(*prior);
    }
    if (confChanged) {
        if (auto written = writeNginxConfWithBackup(*previous, updated); !written) {
            logWarn("nginx vhost includes: write nginx.conf failed", {{"error", written.error()}});
            return;
        }
    }
    if (priorBridge) {
        if (auto changed = bridgeNeeded ? writeBridge() : removeBridge(); !changed) {
            logWarn("nginx vhost includes: bridge file change failed",
                    {{"error", changed.error()}});
            // The null pointer leaves the bridge out: its change failed, so only nginx.conf is put
            // back.
            rollBack(*previous, confChanged, nullptr);
            return;
        }
    }
    if (exec::CheckedRun tested = runNginxTest(); !tested.ok()) {
        logError("nginx vhost includes: nginx -t failed, rolling back",
                 {{"output", tested.said()}});
        rollBack(*previous, confChanged, priorBridge ? &*priorBridge : nullptr);
        return;
    }
    logInfo("nginx vhost includes: ensured sites-enabled reachable", {{"bridge", bridgeNeeded}});
    // A stopped nginx stays stopped and reads the files at its next start.
    if (systemd::isActiveOrReloading("nginx")) (void)systemd::reload("nginx");
}

}  // namespace tamrel::startup
