#pragma once

#include <stop_token>

#include "core/config/config.hpp"
#include "roles/tool_settings.hpp"

namespace tamrel::roles {

inline constexpr const char* wpCliPath = "/usr/local/bin/wp";

// Installs wp-cli at /usr/local/bin/wp from its pinned release file (WPCLI_URL), only when the
// download matches WPCLI_SHA256, unless a wp there already answers "--version". Without a digest
// setting nothing is downloaded and a warning is logged.
void installWPCLI(const Config& cfg, std::stop_token stop = {});

// The same from the file and digest of `tools`, each run within `limits`.
void installWPCLI(const ToolSources& tools, const InstallLimits& limits, std::stop_token stop = {});

}  // namespace tamrel::roles
