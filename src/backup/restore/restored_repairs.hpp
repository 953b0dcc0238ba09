#pragma once

#include <functional>
#include <string_view>

#include "core/config/config.hpp"

namespace tamrel::backup {

// The start-up repairs that own files a typed restore puts back. A snapshot taken before a
// repair holds what the repair mended: vhosts and pools writing their logs into a customer's
// home (which the restore's own "nginx -t" would open as root), renewal files whose hooks lie in
// freed temporary directories, set-aside vhosts that a catch-all include would load. Some of the
// repairs belong to the start-up run, above this subsystem: the agent hands them over once.
struct RestoreRepairs {
    // Moves log paths of the earlier layout out of the homes into the root-owned log tree.
    std::function<void(const Config&)> migrateSiteLogs;
    // Makes nginx load only the "*.conf" files of sites-enabled.
    std::function<void()> strictSitesInclude;
};
void setRestoreRepairs(RestoreRepairs repairs);

// Runs the repairs over what a restore of `type` wrote, before the services reload: for "ssl"
// and "full" the renewal-hook clean-up, for "config" and "full" the log migration, the strict
// include, the vhost claim check (setAsideClaimedVhosts) and the check of the saved custom
// directives (sites::setAsideRefusedDirectives). A repair the agent did not hand over is skipped.
// Failures are the repairs' own logs.
void repairRestoredFiles(const Config& cfg, std::string_view type);

// The repairs of a recovery, which unpacks a snapshot's whole nginx, PHP-FPM, certbot and Rspamd
// configuration, before it starts the services again: those of "full", and Rspamd's controller
// limited to root again (mailsvc::closeRspamdController), since the snapshot's settings may be
// the package's.
void repairRecoveredFiles(const Config& cfg);

}  // namespace tamrel::backup
