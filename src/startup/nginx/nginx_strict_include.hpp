#pragma once

#include <string>
#include <string_view>

namespace tamrel::startup {

// True when a vhost directory entry of that name is one the agent sets aside and nginx must not
// load: a disabled site's vhost (".disabled"), a copy moved aside after a name collision
// (".stale-"), the live vhost a suspension keeps (".suspended-backup"), or a writer's half-written
// temporary file (".tamrel-new-").
bool isSetAsideVhostName(std::string_view name);

// `nginxConf` with every catch-all include of sites-enabled ("include
// /etc/nginx/sites-enabled/*;") narrowed to "*.conf", each keeping its indentation; unchanged when
// there is none.
std::string withStrictSitesInclude(const std::string& nginxConf);

// Makes nginx load only the "*.conf" files of sites-enabled, so set-aside copies there stay
// unloaded. First gives the vhost files and links of sites-available, then of sites-enabled, that
// lack ".conf" that suffix (so every live site stays live); then narrows the include in
// nginx.conf under the nginx.conf lock, tests nginx, and reloads it or puts nginx.conf back.
void ensureNginxStrictInclude();

}  // namespace tamrel::startup
