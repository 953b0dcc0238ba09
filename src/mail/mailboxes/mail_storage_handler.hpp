#pragma once

namespace tamrel::http {
class Context;
}

namespace tamrel::mail {

// The mailbox routes of a storage server under /api/v1/mail-storage, offered only with the
// mail_storage role.
struct MailStorageHandler {
    // POST /api/v1/mail-storage/mailbox
    void CreateMailbox(http::Context& ctx) const;
    // DELETE /api/v1/mail-storage/mailbox/:email
    void DeleteMailbox(http::Context& ctx) const;
    // PUT /api/v1/mail-storage/mailbox/:email/password
    void ChangePassword(http::Context& ctx) const;
    // PUT /api/v1/mail-storage/mailbox/:email/quota
    void UpdateQuota(http::Context& ctx) const;
};

}  // namespace tamrel::mail
