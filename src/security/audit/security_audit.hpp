#pragma once

#include <stop_token>

#include "security/audit/audit_check.hpp"

namespace tamrel::security {

// Audits the host without changing it: the access findings, the software and service findings,
// then the isolation and hardening findings, in that fixed order. sshd's and nginx's dumps are
// taken once and shared by the checks that read them. Never fails: a probe that fails counts as
// empty output. `stop` ends the running probe when the request goes away.
AuditFindings runSecurityAudit(std::stop_token stop);

}  // namespace tamrel::security
