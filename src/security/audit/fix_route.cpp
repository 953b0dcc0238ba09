#include <string>
#include <tuple>

#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/log/log.hpp"
#include "security/audit/security_fix.hpp"
#include "security/config/security_config_handler.hpp"

namespace tamrel::security {

namespace {

// The body of POST /api/v1/security/fix: the id of the finding to repair.
struct securityFixRequest {
    std::string Check;

    static constexpr auto fields() {
        return std::tuple{requiredField("check", &securityFixRequest::Check)};
    }
};

}  // namespace

void SecurityConfigHandler::FixSecurityIssue(http::Context& ctx) const {
    auto request = ctx.bindJsonOr400<securityFixRequest>("Invalid request");
    if (!request) return;
    const std::string& check = request->Check;
    if (!isFixableCheck(check)) {
        ctx.envelope(400, nullptr, "unknown check: " + check, "Unbekannter Check");
        return;
    }
    auto fix = fixSecurityIssue(check, ctx.stopToken());
    if (!fix) {
        logError("security fix failed", {{"check", check}, {"error", fix.error()}});
        ctx.envelope(500, nullptr, fix.error().text(), "Fix fehlgeschlagen");
        return;
    }
    if (!fix->applied) {
        ctx.envelope(200, Json{{"applied", false}}, nullptr, fix->message);
        return;
    }
    logInfo("security fix applied", {{"check", check}, {"result", fix->message}});
    ctx.envelope(200, Json{{"applied", true}, {"result", fix->message}}, nullptr, fix->message);
}

}  // namespace tamrel::security
