#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tamrel::roles {

// What each role needs, keyed by role name: "web", "mail_gateway", "mail_storage", "dns" and
// "backup". "standalone" stands for all five and has no row of its own. Both tables are filled
// before main runs and never change afterwards.
using RoleTable = std::map<std::string, std::vector<std::string>, std::less<>>;

// The Debian packages of each role, in installation order.
const RoleTable& rolePackages();

// The systemd services each role keeps enabled and running. "php*-fpm" stands for every
// installed PHP-FPM unit (expandServiceName).
const RoleTable& roleServices();

// The elements of a comma-separated roles text, each trimmed of surrounding white space, empty
// ones included; an element is a role only when it matches a name exactly.
std::vector<std::string> roleElements(std::string_view roles);

}  // namespace tamrel::roles
