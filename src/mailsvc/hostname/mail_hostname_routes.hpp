#pragma once

namespace tamrel::http {
class Context;
}

namespace tamrel::mailsvc::hostname {

// The mail route of the system handler.
struct SystemHandler {
    // POST /api/v1/system/mail-hostname
    void ConfigureMailHostname(http::Context& ctx) const;
};

}  // namespace tamrel::mailsvc::hostname
