#pragma once

#include <stop_token>

#include "core/config/config.hpp"

namespace tamrel::roles {

inline constexpr const char* composerPath = "/usr/local/bin/composer";

// Installs Composer at /usr/local/bin/composer unless a composer is on the search path. The
// installer is fetched into a private directory of the agent's and runs only when it matches the
// SHA-384 digest its publisher serves at COMPOSER_INSTALLER_SIG_URL.
void installComposerGlobally(const Config& cfg, std::stop_token stop = {});

}  // namespace tamrel::roles
