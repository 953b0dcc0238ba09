#pragma once

#include <string>

namespace tamrel::startup {

// Gives a site back the Linux account that vanished behind the agent's back while its vhost
// ("<user>-*.conf" in `siteVhostDir`, NGINX_CONFIG_DIR) or its own PHP-FPM pool
// (runtimes::customerFPMPoolPath) is still configured: without it nginx and PHP-FPM fail at
// the next reboot. Only directories of `webRoot` named like a customer ("^[a-z][a-z0-9_]{1,31}$")
// are considered; a recreated account gets a new id, so its tree is handed over again (no link
// followed, the logs left to the root-owned log tree) and its logs link and log directory are set
// up again. Failures are logged per site; the others go on.
void healMissingSiteUsers(const std::string& webRoot, const std::string& siteVhostDir);

}  // namespace tamrel::startup
