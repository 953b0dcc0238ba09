#pragma once

#include <string>
#include <string_view>

namespace tamrel::roles {

// The unattended-upgrades snippets the agent manages.
inline constexpr const char* autoUpdatesSnippetPath = "/etc/apt/apt.conf.d/51tamrel-auto-updates";
inline constexpr const char* securityUpdatesSnippetPath =
    "/etc/apt/apt.conf.d/52tamrel-security-updates";
inline constexpr const char* panelUpdatesSnippetPath = "/etc/apt/apt.conf.d/53tamrel-panel-updates";
inline constexpr const char* releaseInfoSnippetPath = "/etc/apt/apt.conf.d/54tamrel-releaseinfo";
inline constexpr const char* phpAutoPatchSnippetPath = "/etc/apt/apt.conf.d/56tamrel-php-autopatch";

// The package sources: the list of the panel's own repository with its default signing key.
inline constexpr const char* panelSourceListPath = "/etc/apt/sources.list.d/tamrel.list";
inline constexpr const char* panelDefaultKeyPath = "/etc/apt/keyrings/tamrel-gitea.asc";

// Where a detached run's start marker lies: "/var/lib/tamrel/<unit without .service>-started".
inline constexpr const char* upgradeMarkerDir = "/var/lib/tamrel";
inline std::string upgradeStartMarkerPath(std::string_view unitStem,
                                          std::string_view markerDir = upgradeMarkerDir) {
    return std::string(markerDir) + "/" + std::string(unitStem) + "-started";
}

// The scripts of the detached package runs: a directory only root can reach, never the shared
// /tmp, where a local user could take a fixed name first.
inline constexpr const char* detachedRunScriptDir = "/var/lib/tamrel/detached-runs";
inline constexpr const char* upgradeScriptPath = "/var/lib/tamrel/detached-runs/tamrel-upgrade.sh";
inline constexpr const char* versionAlignScriptPath =
    "/var/lib/tamrel/detached-runs/tamrel-downgrade.sh";
inline constexpr const char* phpPatchScriptPath =
    "/var/lib/tamrel/detached-runs/tamrel-php-patch.sh";

// The agent's own executable, its service and the staging directory of an update.
inline constexpr const char* agentExecutablePath = "/usr/bin/tamrel-agent";
inline constexpr const char* agentServiceName = "tamrel-agent";
inline constexpr const char* agentUpdateStagingDir = "/var/lib/tamrel-agent";

}  // namespace tamrel::roles
