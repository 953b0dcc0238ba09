#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/config/config.hpp"

namespace tamrel::sites {

// Hosts set up by older versions: Apache vhosts whose .htaccess could name any handler, type,
// option or request header (older still, without the guard), nginx proxy vhosts without the
// secret header, the guard that ran a Lua hook with mod_lua, and mod_status on.

// `text` of an agent's Apache backend vhost as the template writes it now: the guard included
// (after the trusted-proxy line, else after DocumentRoot), the .htaccess rules included in place
// of the document root's AllowOverride, and the site's own PHP-FPM worker defined before its PHP
// handler. Nothing when it has all three or is not such a vhost.
std::optional<std::string> convergedApacheVhost(std::string_view text);

// `text` of an nginx vhost with the secret header included after each pass to the backend, or
// nothing when no pass to it lacks the header.
std::optional<std::string> withBackendSecretHeader(std::string_view text);

// At start, on a host whose Apache serves as the backend: the modules set (apache_modules.hpp),
// and where a site is behind Apache the guard, the .htaccess rules and nginx's secret written
// (the secret in place kept) and the older vhosts converged, all in one webserver transaction:
// Apache's config test (also when Apache is stopped) and nginx's judge the result, and a refused
// result is put back whole and logged. Logs what it did; never fails.
void convergeApacheBackend(const Config& cfg);

}  // namespace tamrel::sites
