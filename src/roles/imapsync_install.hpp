#pragma once

#include "core/config/config.hpp"
#include "roles/tool_settings.hpp"

namespace tamrel::roles {

// Installs the Perl modules and tools the imapsync script needs, in one package run that waits
// up to 120 s for the package manager's lock.
void installImapsyncDeps(const InstallLimits& limits);

// When no imapsync is on the search path: its dependencies, then the pinned script, installed
// only when it matches the pinned digest (or IMAPSYNC_SHA256). Failures are logged as warnings
// only.
void installImapsync(const Config& cfg);

}  // namespace tamrel::roles
