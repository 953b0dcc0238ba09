#pragma once

namespace tamrel::http {
class Context;
}

namespace tamrel::mailsvc {

// The routes of the server-wide mail settings under /api/v1/mail.
struct MailConfigHandler {
    // GET /api/v1/mail/rbl
    void GetRBLConfig(http::Context& ctx) const;
    // PUT /api/v1/mail/rbl
    void UpdateRBLConfig(http::Context& ctx) const;
};

}  // namespace tamrel::mailsvc
