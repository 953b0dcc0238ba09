#pragma once

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/config/config.hpp"
#include "core/json/fields.hpp"

namespace tamrel::roles {

struct ApplyRolesRequest {
    std::string Roles;
    std::string Webserver;  // accepted, not used: the web server recorded is always nginx
    std::string MailHostname;

    static constexpr auto fields() {
        using R = ApplyRolesRequest;
        return std::tuple{requiredField("roles", &R::Roles), field("webserver", &R::Webserver),
                          field("mail_hostname", &R::MailHostname).domain()};
    }
};

// What POST /api/v1/agent/apply-roles answers; each list is unset (null) when empty.
struct AppliedRoles {
    std::optional<std::vector<std::string>> Installed;  // in installation order
    std::optional<std::vector<std::string>> Failed;
    std::optional<std::vector<std::string>> InactiveServices;

    static constexpr auto fields() {
        using R = AppliedRoles;
        return std::tuple{field("installed", &R::Installed), field("failed", &R::Failed),
                          field("inactive_services", &R::InactiveServices)};
    }
};

// The set-ups of the roles that go beyond packages and services. Each logs its own failures.
struct RoleSetUps {
    std::function<void(const std::string& roles)> recordRoles;  // into the agent's environment
    std::function<void()> web;
    std::function<void(const std::string& mailHostname)> mailGateway;
    std::function<void()> mailStorage;
    std::function<void()> powerDNS;
    std::function<void()> imapsync;             // whatever the roles
    std::function<void()> unboundPortConflict;  // after PowerDNS, when it is wanted
};

// The host's set-ups. The web set-up ends with `nginxPerfTuning` when it is given.
RoleSetUps hostRoleSetUps(const Config& cfg, std::function<void()> nginxPerfTuning);

struct RolesApplied {
    AppliedRoles answer;
    std::string message;  // the summary: packages installed, failed and services inactive
};

// Installs the packages of the roles, enables their services, records the roles and runs the
// set-up of each role, then looks for critical services that are not active. Nothing stops the
// run: a failing step is logged, and reported in the answer where it concerns a package or a
// critical service. `request.Roles` must have passed envValueRefusal.
RolesApplied applyRoles(const ApplyRolesRequest& request, const RoleSetUps& setUps);

}  // namespace tamrel::roles
