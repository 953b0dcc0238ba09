#pragma once

#include <stop_token>
#include <string>

#include "core/routes/refusal.hpp"
#include "databases/pgadmin/pg_upgrade.hpp"
#include "databases/pgadmin/pg_upgrade_state.hpp"

namespace tamrel::databases {

// Where an upgrade looks for the installed versions and puts its backup: the host's, unless a
// test gives others.
struct ClusterUpgradePaths {
    std::string versionsRoot = "/usr/lib/postgresql";
    std::string backupDir = pgUpgradeBackupDir;
};

// What an upgrade came to: not run (no newer version installed), or run from one major version
// to the other with its backup, the tool's output and whether the server then accepts
// connections.
struct ClusterUpgrade {
    bool upgraded = false;
    int from = 0;
    int to = 0;
    std::string backupPath{};
    std::string output{};
    bool ready = false;
    PGUpgradeState state{};  // before the upgrade when it did not run, after it when it did
};

// Moves the main cluster to the newest installed major version with pg_upgradecluster, after a
// mandatory pg_dumpall backup into the backup directory (mode 0700), all within 30 minutes and
// until `stop`; the old cluster stays, stopped. Upgrades run one at a time. Refusals: 400
// "not_installed" without a cluster; 500 when the backup directory cannot be made or the backup
// fails (nothing changed), and 500 with the backup's path and the tool's output as data when
// pg_upgradecluster fails.
Outcome<ClusterUpgrade> upgradeMainCluster(std::stop_token stop,
                                           const ClusterUpgradePaths& paths = {});

}  // namespace tamrel::databases
