#pragma once

#include <string>

#include "core/error/error.hpp"
#include "core/site_handler.hpp"
#include "sites/lifecycle/create_site_request.hpp"
#include "sites/lifecycle/creation_undo.hpp"
#include "sites/vhosts/vhost_data.hpp"

namespace tamrel::sites {

// The vhost settings of a new site: the creation defaults (gzip 5, a year of browser caching,
// XML-RPC blocked, 2048 MB bodies, no micro-cache, HTTP/3 as nginx supports it, no limit, no
// aliases, access lists or subdomains) with the request's user, domain, document root, PHP
// branch, application, redirect and WAF flags.
SiteVhostSettings creationVhostSettings(const CreateSiteRequest& request);

// "<NGINX_CONFIG_DIR>/<user>-<domain>.conf".
std::string siteVhostPath(const Config& cfg, const std::string& user, const std::string& domain);

// Writes, tests and loads the nginx vhost of a new site (the proxy vhost and the Apache backend
// vhost with the "apache" PHP handler). Older vhosts serving the domain are moved aside, and put
// back by the undo list. The vhost's own undo step puts back what the file held before the
// request. Errors: "ensure WAF exclusion file: …", "write nginx vhost config: …", "write nginx
// proxy vhost config: …", the Apache backend's errors unchanged, "nginx config test failed
// after vhost generation: …" (the new file is then already gone) and "nginx reload: …".
Result<void> provisionNginxVhost(const SiteHandlerState& handler, CreationUndo& undo,
                                 const CreateSiteRequest& request);

}  // namespace tamrel::sites
