#pragma once

namespace tamrel::http {
class Context;
}

namespace tamrel::mail {

// The mailbox routes under /api/v1/email/mailboxes.
struct EmailHandler {
    // POST /api/v1/email/mailboxes
    void CreateMailbox(http::Context& ctx) const;
    // DELETE /api/v1/email/mailboxes/:email
    void DeleteMailbox(http::Context& ctx) const;
};

}  // namespace tamrel::mail
