#pragma once

#include <stop_token>

#include "core/config/config.hpp"

namespace tamrel::roles {

inline constexpr const char* wpCliPath = "/usr/local/bin/wp";

// Installs wp-cli at /usr/local/bin/wp from its pinned release file (WPCLI_URL), only when the
// download matches WPCLI_SHA256, unless a wp there already answers "--version". Without a digest
// setting nothing is downloaded and a warning is logged.
void installWPCLI(const Config& cfg, std::stop_token stop = {});

}  // namespace tamrel::roles
