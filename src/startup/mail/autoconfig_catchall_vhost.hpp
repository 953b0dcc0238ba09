#pragma once

#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/error/error.hpp"

namespace tamrel::startup {

// The port-80 vhost that answers every "autoconfig.*" and "autodiscover.*" name: certificate
// challenges from /var/www/html, the mail clients' autoconfiguration paths passed to the agent at
// `agentAddress` ("https://<host>:<port>"), 404 for everything else: the template
// "nginx_autoconfig_catchall.tmpl".
Result<std::string> autoconfigCatchAllVhostText(std::string_view agentAddress);

// Writes /etc/nginx/sites-enabled/00-tamrel-autoconfig.conf when it differs, proxying to where
// this agent listens (agentProxyAddress), and reloads nginx; a text nginx -t refuses is put back.
void ensureAutoconfigVhost(const Config& cfg);

}  // namespace tamrel::startup
