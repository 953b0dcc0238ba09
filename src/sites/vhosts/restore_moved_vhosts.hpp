#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tamrel::sites {

// Start-up task: the agent's own service vhosts (MTA-STS policy host, mail client
// autoconfiguration, groupware) whose names collided with a new site's domain were moved aside
// to "<name>.stale-<seconds>" in nginx::sitesAvailableDir() by the stale-vhost sweep. The newest
// copy of each goes back into nginx::sitesEnabledDir() when nothing enabled serves its names
// any more and its certificate files exist; all of this run's moves are undone when "nginx -t"
// refuses them. Customer vhosts are never taken back. Problems are logged and skipped.
void restoreVhostsDisabledByNameCollision();

// The host names served by the ".conf" files of `dir` that can be read.
std::set<std::string> servedHostnames(const std::string& dir);

// The ssl_certificate and ssl_certificate_key files a vhost text names that do not exist, in
// text order.
std::vector<std::string> missingCertFiles(std::string_view text);

}  // namespace tamrel::sites
