#pragma once

#include "security/waf/audit_log.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::security::waf {

// The listing the query parameters of GET /api/v1/waf/logs ask for: "domain", "q", "sort" and
// "order" as given; "limit" from 1 to 1000, else 50; "offset" 0 or more, else 0.
AuditLogQuery logQueryFromRequest(const http::Context& ctx);

}  // namespace tamrel::security::waf
