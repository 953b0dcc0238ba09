#pragma once

#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "core/site_handler.hpp"
#include "sites/reconfigure/reconfigure_site_request.hpp"
#include "sites/vhosts/apache_vhost.hpp"
#include "sites/vhosts/vhost_data.hpp"

namespace tamrel::sites {

// The vhost settings of the request for `user`'s site.
SiteVhostSettings reconfigureVhostSettings(const std::string& user,
                                           const ReconfigureSiteRequest& request);

// The vhost side of one reconfiguration.
struct VhostUpdate {
    const std::string& user;
    // The checked request: document root resolved, PHP branch the one in effect.
    const ReconfigureSiteRequest& request;
    std::string oldDomain;  // the domain the site leaves; empty: it keeps its domain
    bool apacheHandler = false;
    NginxVhostData vhost;
    ApacheVhostData apacheVhost;  // written with the Apache handler only
    std::string logsRoot = std::string(sitelogs::siteLogsRoot);  // the nginx vhost's log tree
};

// Rewrites the site's vhosts as one web-server transaction ("reconfigure <user> <domain>"):
// the customer's vhosts of the old domain go, other vhosts of the domain are moved aside, and the
// nginx site vhost (or the proxy vhost with the Apache backend vhost) is written; nginx (and a
// running Apache) must accept the result, else every file of the web-server directories is put
// back as it was. Only files written for this customer are removed. A failed "a2ensite" or Apache
// reload is a warning. Errors: the transaction's ("nginx reconfigure …: validation failed (rolled
// back): …").
Result<void> applySiteVhostChange(const SiteHandlerState& handler, const VhostUpdate& update,
                                  std::vector<std::string>& warnings);

}  // namespace tamrel::sites
