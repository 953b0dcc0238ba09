#pragma once

namespace tamrel::http {
class Context;
}

namespace tamrel::mailsvc {

// The routes of the server-wide mail settings under /api/v1/mail.
struct MailConfigHandler {
    // GET /api/v1/mail/config
    void GetConfig(http::Context& ctx) const;
    // PUT /api/v1/mail/config
    void UpdateConfig(http::Context& ctx) const;
    // GET /api/v1/mail/queue
    void GetQueue(http::Context& ctx) const;
    // POST /api/v1/mail/queue/flush
    void FlushQueue(http::Context& ctx) const;
    // DELETE /api/v1/mail/queue/:id
    void DeleteQueueEntry(http::Context& ctx) const;
    // DELETE /api/v1/mail/queue
    void DeleteAllQueue(http::Context& ctx) const;
    // PUT /api/v1/mail/spam-settings
    void SetDomainSpamSettings(http::Context& ctx) const;
    // DELETE /api/v1/mail/spam-settings/:domain
    void DeleteDomainSpamSettings(http::Context& ctx) const;
    // PUT /api/v1/mail/rspamd-actions
    void UpdateRspamdActions(http::Context& ctx) const;
    // GET /api/v1/mail/stats
    void GetMailStats(http::Context& ctx) const;
    // GET /api/v1/mail/rbl
    void GetRBLConfig(http::Context& ctx) const;
    // PUT /api/v1/mail/rbl
    void UpdateRBLConfig(http::Context& ctx) const;
};

}  // namespace tamrel::mailsvc
