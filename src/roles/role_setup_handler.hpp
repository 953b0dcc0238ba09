#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::roles {

// The two routes that give a server its roles.
struct RoleSetupHandler {
    // The process's configuration (the imapsync source the mail set-ups share).
    const Config* cfg = nullptr;
    // The start-up's nginx performance tuning, which writes the micro-cache zone the site vhosts
    // name; run at the end of the web set-up so a host whose nginx came with the request has it
    // before the agent's next start. Empty: not run.
    std::function<void()> nginxPerfTuning;

    // POST /api/v1/agent/apply-roles: installs the roles' packages, enables their services,
    // records the roles and runs each role's set-up (apply_roles.cpp).
    void ApplyRoles(http::Context& ctx) const;
    // POST /api/v1/agent/check-roles: the roles' packages that are missing (check_roles.cpp).
    void CheckRoles(http::Context& ctx) const;
};

// The units a service entry of the role tables stands for: "php*-fpm" is every installed
// PHP-FPM unit, in the order systemctl lists them (none when the listing fails); any other
// entry is itself.
std::vector<std::string> expandServiceName(std::string_view entry);

}  // namespace tamrel::roles
