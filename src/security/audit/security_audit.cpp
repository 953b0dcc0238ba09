#include "security/audit/security_audit.hpp"

#include "core/http/context.hpp"
#include "security/audit/access_checks.hpp"
#include "security/audit/hardening_checks.hpp"
#include "security/audit/isolation_checks.hpp"
#include "security/audit/software_checks.hpp"
#include "security/config/security_config_handler.hpp"

namespace tamrel::security {

namespace {

void appendFindings(AuditFindings& out, AuditFindings more) {
    for (SecurityAuditCheck& c : more) out.push_back(std::move(c));
}

}  // namespace

AuditFindings runSecurityAudit(std::stop_token stop) {
    AuditProbes probes(std::move(stop));
    AuditFindings out = accessChecks(probes);
    appendFindings(out, softwareChecks(probes));
    appendFindings(out, isolationChecks());
    appendFindings(out, hardeningChecks(probes));
    return out;
}

void SecurityConfigHandler::Audit(http::Context& ctx) const {
    Json data = Json::array();
    for (const SecurityAuditCheck& c : runSecurityAudit(ctx.stopToken())) data.push_back(toJson(c));
    ctx.envelope(200, std::move(data), nullptr, "OK");
}

}  // namespace tamrel::security
