#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "core/error/error.hpp"

namespace tamrel::certdns {

// The enabled site vhost of `domain`: the first entry of the site vhost directory
// (NGINX_CONFIG_DIR, name order) named "<user>-<domain>.conf" with a customer user name before
// the dash. Failures: "read sites-enabled: <why>", "no vhost found for domain <domain>".
Result<std::string> findNginxVhostForDomain(const Config& cfg, std::string_view domain);

// What a PHP site's vhost tells about the site.
struct VhostMeta {
    std::string username;      // from the FastCGI socket "…-fpm-<user>.sock"; "" for no PHP site
    std::string documentRoot;  // the first root directly in a server block
    std::string phpSocket;     // the socket's file name
    // The visitors' allow and deny lines (without ";") standing directly in the server block
    // that holds the document root, in order.
    std::vector<std::string> accessRules;
};

VhostMeta parseVhostMeta(std::string_view text);

}  // namespace tamrel::certdns
