#pragma once

#include <cstddef>
#include <string>

namespace tamrel::roles {

// How long one run of the tools that install software may take before it is stopped and counts
// as failed.
struct InstallLimits {
    std::size_t packageSeconds = 1800;  // PACKAGE_INSTALL_TIMEOUT_SECONDS: apt-get, dpkg, phpenmod
    std::size_t toolSeconds = 600;  // TOOL_INSTALL_TIMEOUT_SECONDS: a download or an installer run
};

// Where the site tools the agent fetches itself come from, and the digests they must have.
struct ToolSources {
    // One fixed wp-cli file (WPCLI_URL) and its SHA-256 (WPCLI_SHA256), both pinned in the agent
    // unless set; a digest set to the empty text means wp-cli is not installed by the agent.
    std::string wpCliUrl;
    std::string wpCliSha256;
    // The Composer installer (COMPOSER_INSTALLER_URL) and the address whose answer is the
    // installer's published SHA-384 digest in hex (COMPOSER_INSTALLER_SIG_URL).
    std::string composerInstallerUrl;
    std::string composerInstallerSigUrl;
};

struct ToolSettings {
    InstallLimits install;
    ToolSources tools;
};

// The settings as the agent's environment gives them, read once; a limit that is not a positive
// whole number keeps its default.
const ToolSettings& toolSettings();

}  // namespace tamrel::roles
