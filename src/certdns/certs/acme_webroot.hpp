#pragma once

#include <string>

#include "core/error/error.hpp"

namespace tamrel::certdns {

// The central directory the site vhosts serve under "/.well-known/acme-challenge/".
inline constexpr const char* acmeWebroot = "/var/lib/tamrel/acme-webroot";

// Where certbot's webroot plugin, running as root, writes the challenge files: always the
// central webroot, made (mode 0755) when it is missing, never a customer's tree, whose links
// would lead root's writes elsewhere. Fails with "acme webroot: create <dir>: <why>" when it cannot
// be made or when someone other than root could replace or change it. `dir` is the central
// webroot unless a test gives another.
Result<std::string> pickACMEWebroot(const std::string& dir = acmeWebroot);

}  // namespace tamrel::certdns
