// POST /api/v1/agent/check-roles: which packages of the roles dpkg does not list as installed.
#include <string>
#include <tuple>

#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "roles/role_check.hpp"
#include "roles/role_setup_handler.hpp"

namespace tamrel::roles {

namespace {

struct CheckRolesRequest {
    std::string Roles;

    static constexpr auto fields() {
        return std::tuple{requiredField("roles", &CheckRolesRequest::Roles)};
    }
};

}  // namespace

void RoleSetupHandler::CheckRoles(http::Context& ctx) const {
    auto bound = ctx.bindJsonOr400<CheckRolesRequest>("");
    if (!bound) return;
    ctx.envelope(200, toJson(checkRoles(bound->Roles)), nullptr, "");
}

}  // namespace tamrel::roles
