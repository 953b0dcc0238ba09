#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamrel::certdns {

// The central directory the site vhosts serve under "/.well-known/acme-challenge/".
inline constexpr const char* acmeWebroot = "/var/lib/tamrel/acme-webroot";

// Where certbot's webroot plugin writes the challenge files of `domain`: the central webroot when
// it is a directory, else the root of the first enabled nginx server block naming the domain,
// else the first "/var/www/customers/*/public_html", else "/var/www/html".
std::string pickACMEWebroot(std::string_view domain);

// The root of the first server block in "/etc/nginx/sites-enabled/*.conf" (name order) whose
// server_name lists `domain`; "" when none does.
std::string findNginxRootForDomain(std::string_view domain);

// The server blocks of an nginx text in order, each from the start of its "server {" line (with
// the white space before it) to its closing brace. Braces after a "#" up to the line's end do not
// count; a block that never closes ends the list.
std::vector<std::string_view> splitNginxServerBlocks(std::string_view text);

// True when a server_name line of `block` lists `domain` exactly (no case folding, no wildcard).
bool nginxServerBlockMatchesDomain(std::string_view block, std::string_view domain);

// The argument of the first root directive anywhere in `block`, trimmed; "" when there is none.
std::string nginxTopLevelRoot(std::string_view block);

}  // namespace tamrel::certdns
