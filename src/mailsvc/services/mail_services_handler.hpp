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

    // The public mail-client set-up routes (client_setup/client_setup_handler.cpp).
    // GET /mail/config-v1.1.xml, GET /.well-known/autoconfig/mail/config-v1.1.xml
    void AutoconfigXML(http::Context& ctx) const;
    // POST /autodiscover/autodiscover.xml, /Autodiscover/Autodiscover.xml, …/autodiscover.json
    void AutodiscoverXML(http::Context& ctx) const;
    // GET /email/mobileconfig
    void MobileconfigProfile(http::Context& ctx) const;
    // POST /api/v1/email/deliver-welcome
    void DeliverWelcomeEmail(http::Context& ctx) const;
};

}  // namespace tamrel::mailsvc
