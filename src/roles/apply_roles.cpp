// POST /api/v1/agent/apply-roles: one long request that installs what the roles need, enables
// their services, records them in the agent's environment file and sets each role up. Apart from
// a malformed body it answers 200 and reports what failed.
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "roles/agent_env.hpp"
#include "roles/role_apply.hpp"
#include "roles/role_setup_handler.hpp"

namespace tamrel::roles {

void RoleSetupHandler::ApplyRoles(http::Context& ctx) const {
    auto bound = ctx.bindJsonOr400<ApplyRolesRequest>("");
    if (!bound) return;
    // The text goes into the agent's environment file as it is: refused before anything changes.
    if (auto refused = envValueRefusal(bound->Roles)) {
        return ctx.envelope(400, nullptr, "roles: " + *refused, "");
    }
    RolesApplied applied = applyRoles(*bound, hostRoleSetUps(*cfg, nginxPerfTuning));
    ctx.envelope(200, toJson(applied.answer), nullptr, applied.message);
}

}  // namespace tamrel::roles
