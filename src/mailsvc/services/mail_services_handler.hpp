#pragma once

namespace tamrel::http {
class Context;
}

namespace tamrel::mailsvc {

// The mail routes of this subsystem answered by the panel's EmailHandler.
struct EmailHandler {
    // POST /api/v1/mail/services
    void ApplyMailServices(http::Context& ctx) const;
    // GET /api/v1/mail/outbound-stats
    void OutboundStats(http::Context& ctx) const;
};

}  // namespace tamrel::mailsvc
