#pragma once

#include <stop_token>

#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "core/fs/temp_dir.hpp"

namespace tamrel::backup::state {

// Gathers everything needed to rebuild the panel host into a new private directory
// "tamrel-panel-state-…" in the temporary directory: the PostgreSQL cluster (or, when the full
// dump fails, the panel database alone), the MariaDB databases and grants, the PowerDNS and
// Roundcube databases, the service configuration trees, the PHP-FPM configuration, the
// ruleset, the network files, the customer accounts and the metadata. Every file is root's
// alone from its creation. Failures (no directory remains): "panel-state backup must run on the
// panel host (…)", "create tempdir: …", "mkdir <sub>: …", "panel-db: …".
Result<fs::TempDir> CollectPanelState(const Config& cfg, std::stop_token stop);

// Gathers what rebuilds this node, by its server roles, into a new private directory
// "tamrel-node-state-…": the role's service trees, the PHP-FPM configuration and the customer
// accounts on web nodes, the ruleset, the network files, /etc/tamrel-agent and the metadata. No
// database is dumped. Failures (no directory remains): "create tempdir: …", "mkdir <path>: …".
Result<fs::TempDir> CollectNodeState(const Config& cfg, std::stop_token stop);

}  // namespace tamrel::backup::state
