/*
 * Answers the posture route: binds the body, checks the username and returns the checklist as
 * JSON. The pattern check has to come before readSecurityPosture, which puts the name into file
 * paths.
 */
#include <string>
#include <tuple>

#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/trim_space.hpp"
#include "security/posture/posture_handlers.hpp"
#include "security/posture/security_posture.hpp"

namespace tamrel::security {

namespace {

struct siteDiagnosticsRequest {
    std::string Username;
    std::string Domain;  // not used by the posture

    static constexpr auto fields() {
        return std::tuple{field("username", &siteDiagnosticsRequest::Username),
                          field("domain", &siteDiagnosticsRequest::Domain).domain()};
    }
};

}  // namespace

void SiteDiagnosticsHandler::SecurityPosture(http::Context& ctx) const {
    auto request = ctx.bindJson<siteDiagnosticsRequest>();
    if (!request) {
        ctx.envelope(400, nullptr, "bad_request", "invalid body");
        return;
    }
    // The trimmed copy is both checked and used, so " bob " is handled as "bob".
    std::string user(text::trimSpace(request->Username));
    if (!patterns::matches(patterns::customerUsernamePattern(), user)) {
        ctx.envelope(400, nullptr, "bad_username", "invalid username");
        return;
    }
    // Failed checks are still a 200; they show up as false fields.
    ctx.envelope(200, toJson(readSecurityPosture(user)), nullptr, "OK");
}

}  // namespace tamrel::security
