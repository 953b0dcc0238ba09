#pragma once

namespace tamrel::http {
class Context;
}

namespace tamrel::mailsvc::srs {

// The SRS route of the mail handler.
struct EmailHandler {
    // POST /api/v1/mail/srs
    void ConfigureSRS(http::Context& ctx) const;
};

}  // namespace tamrel::mailsvc::srs
