#pragma once

#include <string>

namespace tamrel::startup {

// Loads sites-enabled into the http block on hosts whose nginx.conf includes conf.d only (the
// layout of the nginx project's own packages); "zz-" makes it load after the definitions.
// The text of nginx::sitesEnabledIncludeConf().
std::string sitesEnabledBridgeText();

// `nginxConf` with an include of conf.d after the http line when it has none.
std::string withConfDInclude(const std::string& nginxConf);

// The bridge is needed: conf.d is included and sites-enabled is not.
bool sitesEnabledBridgeNeeded(const std::string& nginxConf);

// Makes nginx.conf reach conf.d and the enabled vhosts (an include added with a backup, or the
// bridge file written or removed), under the nginx.conf lock, waiting for it. A change nginx
// refuses is put back; an accepted one is reloaded when nginx runs. Installs the APT hook that
// runs this repair again after every package run.
void ensureNginxVhostIncludes();

}  // namespace tamrel::startup
