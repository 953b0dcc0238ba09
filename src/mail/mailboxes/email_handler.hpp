#pragma once

namespace tamrel {
struct Config;
}

namespace tamrel::http {
class Context;
}

namespace tamrel::mail {

// The mailbox, forwarder and catch-all routes under /api/v1/email.
struct EmailHandler {
    // Where the import's copy program comes from (IMAPSYNC_ORIGIN, IMAPSYNC_SHA256).
    const Config* cfg = nullptr;

    // POST /api/v1/email/mailboxes
    void CreateMailbox(http::Context& ctx) const;
    // DELETE /api/v1/email/mailboxes/:email
    void DeleteMailbox(http::Context& ctx) const;
    // PUT /api/v1/email/mailboxes/:email/password
    void ChangeMailboxPassword(http::Context& ctx) const;
    // PUT /api/v1/email/mailboxes/:email/quota
    void UpdateMailboxQuota(http::Context& ctx) const;
    // POST /api/v1/email/mailboxes/:email/resync
    void ForceResyncMailbox(http::Context& ctx) const;
    // POST /api/v1/email/mailboxes/usage
    void MailboxUsage(http::Context& ctx) const;
    // POST /api/v1/email/forwarders
    void CreateForwarder(http::Context& ctx) const;
    // PUT /api/v1/email/forwarders/:source
    void UpdateForwarder(http::Context& ctx) const;
    // DELETE /api/v1/email/forwarders/:source
    void DeleteForwarder(http::Context& ctx) const;
    // POST /api/v1/email/catchalls
    void CreateCatchAll(http::Context& ctx) const;
    // DELETE /api/v1/email/catchalls/:domain
    void DeleteCatchAll(http::Context& ctx) const;
    // POST /api/v1/mail/shared/grant, /revoke and /delete (team_mailboxes/)
    void GrantSharedMailboxAccess(http::Context& ctx) const;
    void RevokeSharedMailboxAccess(http::Context& ctx) const;
    void DeleteSharedFolder(http::Context& ctx) const;
    // POST /api/v1/email/mailboxes/:email/migrate, GET /api/v1/email/migrate-status/:jobId,
    // DELETE /api/v1/email/migrate/:jobId (imports/)
    void MigrateMailbox(http::Context& ctx) const;
    void MigrateMailboxStatus(http::Context& ctx) const;
    void CancelMigrateMailbox(http::Context& ctx) const;
};

// POST /api/v1/system/courier-to-dovecot
void CourierToDovecot(http::Context& ctx);

}  // namespace tamrel::mail
