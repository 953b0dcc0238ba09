/*
 * Builds the state directory of the panel host in a fixed order: subdirectories, database dumps,
 * configuration trees, network files, accounts and finally the metadata. A failed panel database
 * dump ends the collection, whereas MariaDB and account errors are written to ".error" files in
 * the directory and the work goes on. The PowerDNS and Roundcube dumps also supply flags for the
 * metadata, so they have to run before the record is put together.
 */
#include <sys/stat.h>

#include "backup/state/collect_common.hpp"
#include "backup/state/collect_state.hpp"
#include "backup/state/panel_dumps.hpp"
#include "backup/state/panel_meta.hpp"
#include "backup/state/state_files.hpp"
#include "backup/state/state_layout.hpp"
#include "backup/state/uid_map.hpp"
#include "core/config/agent_paths.hpp"
#include "core/nft/nft_paths.hpp"

namespace tamrel::backup::state {

namespace {

// The panel's order list holds archive names only; the source directory comes from the row with
// the same name in the node table.
const ServiceArchive& serviceArchive(std::string_view name) {
    for (const ServiceArchive& row : nodeServiceArchives) {
        if (row.archive == name) return row;
    }
    std::abort();  // the two tables name the same archives
}

}  // namespace

Result<fs::TempDir> CollectPanelState(const Config& cfg, std::stop_token stop) {
    // Checked before anything is created, so a refusal leaves nothing to clean up.
    if (!cfg.panelHost) {
        return failf("panel-state backup must run on the panel host (set PANEL_HOST=true in {})",
                     agentpaths::agentEnv());
    }
    auto made = fs::TempDir::create(panelStatePrefix);
    if (!made) return wrap("create tempdir", made.error());
    fs::TempDir dir = std::move(*made);
    const std::string& root = dir.path();
    for (const char* sub : {panelConfigDir, systemConfigDir, networkDir}) {
        if (auto ok = makeStateSubdir(root, sub); !ok) {
            return wrap(std::string("mkdir ") + sub, ok.error());
        }
    }
    if (auto dumped = dumpPanelDB(cfg, stop, root); !dumped) {
        return wrap("panel-db", dumped.error());
    }
    if (auto dumped = dumpMariaDBSystem(cfg, stop, root); !dumped) {
        // This file means that neither attempt gave a dump; when only the full dump failed,
        // dumpMariaDBSystem itself writes mariadb-all.error and reports success.
        writeError(root, "mariadb-system.error", dumped.error());
    }
    if (auto dumped = dumpMariaDBGrants(cfg, stop, root); !dumped) {
        writeError(root, "mariadb-grants.error", dumped.error());
    }
    const bool hasPowerDNS = dumpPowerDNS(stop, root);
    const bool hasRoundcube = dumpRoundcubeDB(cfg, stop, root);

    const std::string panelConfig = root + "/" + panelConfigDir;
    if (pathExists(agentpaths::configDir())) {
        (void)tarDir(stop, panelConfig + "/" + panelConfigArchive, agentpaths::configDir());
    }
    if (pathExists(agentpaths::agentConfigDir())) {
        (void)tarDir(stop, panelConfig + "/" + agentConfigArchive, agentpaths::agentConfigDir());
    }
    const std::string systemConfig = root + "/" + systemConfigDir;
    for (std::string_view name : panelServiceArchiveOrder) {
        // The row's role is not looked at here: on the panel host a tree is archived whenever its
        // source path exists.
        const ServiceArchive& row = serviceArchive(name);
        std::string source(row.source);
        if (pathExists(source)) {
            (void)tarDir(stop, systemConfig + "/" + std::string(row.archive), source);
        }
    }
    archivePHPConfigs(stop, systemConfig);
    copyFile(nft::rulesetFile(), systemConfig + "/nftables.conf");
    collectNetworkFiles(stop, root + "/" + networkDir);
    if (auto written = writeUIDMap(cfg, root); !written) {
        writeError(root, "uid-map.error", written.error());
    }

    // panel_version is not set and stays empty, and agent_version is a fixed word, not a number.
    PanelMeta meta{.hostname = kernelHostname(),
                   .ip_addresses = detectIPs(stop),
                   .os_release = parseOSRelease(),
                   .postgres_version = commandOutput(stop, {"pg_dump", "--version"}),
                   .mariadb_version = commandOutput(stop, {"mysql", "--version"}),
                   .agent_version = "agent",
                   .backup_time = backupTimeNow(),
                   .has_unbound = pathExists(unbound::configDir()),
                   .has_powerdns = hasPowerDNS,
                   .has_roundcube = hasRoundcube};
    // Set after construction because both counts arrive as one pair, customers first; a 0 can also
    // mean that the count could not be read.
    std::tie(meta.customer_count, meta.database_count) = panelCounts(cfg, stop);
    (void)writeStateFile(root, panelMetaFile, panelMetaText(meta));
    return dir;
}

}  // namespace tamrel::backup::state
