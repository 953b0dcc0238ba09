#pragma once

#include <string>

namespace tamrel::host {

// The agent's own SSH known-hosts file, used for its outbound SSH connections.
inline constexpr const char* knownHostsPath = "/var/lib/tamrel/known_hosts";

// Makes sure the known-hosts file exists (created empty, 0600, in a 0755 state directory) and
// returns its path. An existing file is left as it is; failures are ignored, the path is still
// returned and the SSH client reports the problem itself.
std::string ensureKnownHosts();

}  // namespace tamrel::host
