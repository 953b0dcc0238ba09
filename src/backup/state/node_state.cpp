/*
 * Builds the state directory of one node: a private temporary directory that is filled step by
 * step and handed to the caller by value. Only creating it and its first two subdirectories can
 * end the call with an error. The later steps are best effort, so a source that is absent or a tar
 * that fails leaves a gap, and the metadata record is still attempted last.
 */
#include "backup/state/collect_common.hpp"
#include "backup/state/collect_state.hpp"
#include "backup/state/panel_meta.hpp"
#include "backup/state/state_files.hpp"
#include "backup/state/state_layout.hpp"
#include "backup/state/uid_map.hpp"
#include "core/config/agent_paths.hpp"
#include "core/nft/nft_paths.hpp"

namespace tamrel::backup::state {

namespace {

// Fills "system-config" with the archives of the node's roles, its PHP-FPM configuration on
// web nodes, and the ruleset.
void collectRoleConfigs(const Config& cfg, std::stop_token stop, const std::string& systemConfig) {
    for (const ServiceArchive& row : nodeServiceArchives) {
        // A row with an empty role applies to any node; a row that names a role is skipped unless
        // the configuration has that role.
        if (!row.role.empty() && !cfg.hasRole(row.role)) continue;
        std::string source(row.source);
        if (pathExists(source)) {
            (void)tarDir(stop, systemConfig + "/" + std::string(row.archive), source);
        }
    }
    if (cfg.hasRole("web")) archivePHPConfigs(stop, systemConfig);
    copyFile(nft::rulesetFile(), systemConfig + "/nftables.conf");
}

}  // namespace

Result<fs::TempDir> CollectNodeState(const Config& cfg, std::stop_token stop) {
    auto made = fs::TempDir::create(nodeStatePrefix);
    if (!made) return wrap("create tempdir", made.error());
    fs::TempDir dir = std::move(*made);
    const std::string& root = dir.path();
    for (const char* sub : {systemConfigDir, networkDir}) {
        // The local TempDir is destroyed on this return, so a half-built directory does not stay
        // behind.
        if (auto ok = makeStateSubdir(root, sub); !ok) return std::unexpected(ok.error());
    }
    collectRoleConfigs(cfg, stop, root + "/" + systemConfigDir);
    collectNetworkFiles(stop, root + "/" + networkDir);
    if (cfg.hasRole("web")) (void)writeUIDMap(cfg, root);
    if (pathExists(agentpaths::agentConfigDir())) {
        (void)makeStateSubdir(root, panelConfigDir);
        (void)tarDir(stop, root + "/" + panelConfigDir + "/" + agentConfigArchive,
                     agentpaths::agentConfigDir());
    }
    // The version strings and the two counts are not named here, so they keep their defaults and
    // appear in the file as empty strings and zeros.
    PanelMeta meta{.hostname = kernelHostname(),
                   .ip_addresses = detectIPs(stop),
                   .os_release = parseOSRelease(),
                   .backup_time = backupTimeNow(),
                   .has_unbound = pathExists(unbound::configDir()),
                   .has_powerdns = pathExists(powerdns::configDir()),
                   .has_roundcube = std::ranges::any_of(roundcubeDirs, [](std::string_view d) {
                       return pathExists(std::string(d));
                   })};
    (void)writeStateFile(root, nodeMetaFile, panelMetaText(meta));
    return dir;
}

}  // namespace tamrel::backup::state
