#pragma once

namespace tamrel::http {
class Context;
}

namespace tamrel::mailsvc::inbound {

// The mail route of the system handler.
struct SystemHandler {
    // POST /api/v1/system/mail-inbound-whitelist
    void ApplyMailInboundWhitelist(http::Context& ctx) const;
};

}  // namespace tamrel::mailsvc::inbound
