#pragma once

namespace tamrel::http {
class Context;
}

namespace tamrel::mail {

// The mail SNI routes under /api/v1/mail/sni: the per-domain certificates that Postfix and
// Dovecot present to a client naming a customer's mail host. Every change is applied to both
// services before the answer, and one that a service refuses is put back whole (500).
struct SSLHandler {
    // POST /api/v1/mail/sni: installs a checked certificate and key for a domain.
    void SetMailSNI(http::Context& ctx) const;
    // DELETE /api/v1/mail/sni/:domain: removes a domain's certificate files or links.
    void DeleteMailSNI(http::Context& ctx) const;
    // POST /api/v1/mail/sni/reconcile: makes the entries equal to the wanted domains, linking
    // each to its own Let's Encrypt lineage or else to one that covers it. An empty list while
    // entries exist is refused ("refused_wipe").
    void ReconcileMailSNI(http::Context& ctx) const;
};

}  // namespace tamrel::mail
