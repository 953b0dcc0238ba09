/*
 * Builds the handler objects of the mail subsystem and binds their methods to URL paths on the two
 * groups of RouteSetup. The webmail and groupware modules add their own routes from here. Paths
 * that mail clients look up themselves go on the root group behind one shared rate limit, while
 * the panel's paths go on the api group. No request is handled here: each route leads to a method
 * of a handler declared elsewhere.
 */
#include "mailsvc/routes.hpp"

#include "core/http/rate_limit.hpp"
#include "core/routes/route_binding.hpp"
#include "core/routes/route_setup.hpp"
#include "mailsvc/dkim/dkim_keys.hpp"
#include "mailsvc/dmarc/dmarc_drain.hpp"
#include "mailsvc/groupware/groupware_routes.hpp"
#include "mailsvc/hostname/mail_hostname_routes.hpp"
#include "mailsvc/inbound/inbound_whitelist.hpp"
#include "mailsvc/mail_config_handler.hpp"
#include "mailsvc/services/mail_services_handler.hpp"
#include "mailsvc/srs/srs_routes.hpp"
#include "mailsvc/webmail/webmail_handlers.hpp"
#include "mailsvc/webmail/webmail_routes.hpp"

namespace tamrel::mailsvc {

void registerMailServiceRoutes(RouteSetup& setup) {
    http::RouteGroup& root = setup.root;
    http::RouteGroup& api = setup.api;
    // The handlers are const and there is one object per type, so the routes of one type share it
    // and a handler method cannot keep request data in plain members.
    auto emailHandler = std::make_shared<const EmailHandler>();
    auto mailConfigHandler = std::make_shared<const MailConfigHandler>();
    auto dkimHandler = std::make_shared<const dkim::DKIMHandler>();
    auto mailHostnameHandler = std::make_shared<const hostname::SystemHandler>();
    auto srsHandler = std::make_shared<const srs::EmailHandler>();
    auto dmarcHandler = std::make_shared<const dmarc::EmailHandler>();
    auto inboundHandler = std::make_shared<const inbound::SystemHandler>();
    // This handler holds a pointer to the configuration, not a copy, so the configuration must
    // outlive the routes bound to it.
    auto sslHandler = std::make_shared<const SSLHandler>(SSLHandler{.cfg = &setup.cfg});
    registerWebmailRoutes(setup);
    groupware::registerGroupwareRoutes(setup);
    // The mail clients' set-up routes answer anyone: one allowance per client for all of them.
    auto setupLimit = std::make_shared<http::ClientRateLimit>(30, 60);
    // Wraps a method in the one shared limiter. A client that fetches config-v1.1.xml and then
    // mobileconfig uses up the same allowance twice; a limiter made inside the lambda would give
    // each path its own.
    auto limited = [&](auto method) {
        return http::rateLimited(setupLimit, on(emailHandler, method));
    };
    root.get("/mail/config-v1.1.xml", limited(&EmailHandler::AutoconfigXML));
    root.get("/.well-known/autoconfig/mail/config-v1.1.xml", limited(&EmailHandler::AutoconfigXML));
    // Mail clients ask for this path in either capitalisation, so both spellings are registered,
    // with the same method and limit.
    root.post("/autodiscover/autodiscover.xml", limited(&EmailHandler::AutodiscoverXML));
    root.post("/Autodiscover/Autodiscover.xml", limited(&EmailHandler::AutodiscoverXML));
    root.post("/autodiscover/autodiscover.json", limited(&EmailHandler::AutodiscoverXML));
    root.get("/email/mobileconfig", limited(&EmailHandler::MobileconfigProfile));

    // A group puts its prefix before the paths registered on it, so "/mta-sts" here becomes
    // "/ssl/mta-sts" below the api group's own prefix.
    auto ssl = api.group("/ssl");
    ssl.post("/mta-sts", on(sslHandler, &SSLHandler::EnableMTASTS));
    ssl.post("/mta-sts/disable", on(sslHandler, &SSLHandler::DisableMTASTS));
    api.post("/mail/srs", on(srsHandler, &srs::EmailHandler::ConfigureSRS));
    api.get("/mail/outbound-stats", on(emailHandler, &EmailHandler::OutboundStats));
    api.post("/mail/services", on(emailHandler, &EmailHandler::ApplyMailServices));

    auto email = api.group("/email");
    email.post("/deliver-welcome", on(emailHandler, &EmailHandler::DeliverWelcomeEmail));
    email.post("/dmarc-drain", on(dmarcHandler, &dmarc::EmailHandler::DrainDMARCReports));

    auto system = api.group("/system");
    system.post("/mail-hostname",
                on(mailHostnameHandler, &hostname::SystemHandler::ConfigureMailHostname));
    system.post("/mail-inbound-whitelist",
                on(inboundHandler, &inbound::SystemHandler::ApplyMailInboundWhitelist));

    auto dkim = api.group("/dkim");
    dkim.post("/generate", on(dkimHandler, &dkim::DKIMHandler::GenerateKey));
    dkim.get("/key", on(dkimHandler, &dkim::DKIMHandler::GetKey));

    auto mail = api.group("/mail");
    mail.get("/config", on(mailConfigHandler, &MailConfigHandler::GetConfig));
    mail.put("/config", on(mailConfigHandler, &MailConfigHandler::UpdateConfig));
    mail.get("/queue", on(mailConfigHandler, &MailConfigHandler::GetQueue));
    mail.post("/queue/flush", on(mailConfigHandler, &MailConfigHandler::FlushQueue));
    // Deletes the one queue entry named by the path; the route without an id, next but one to it
    // in effect, empties the whole queue, so the two must stay on separate methods.
    mail.del("/queue/:id", on(mailConfigHandler, &MailConfigHandler::DeleteQueueEntry));
    mail.del("/queue", on(mailConfigHandler, &MailConfigHandler::DeleteAllQueue));
    // The domain to change is not part of this path, whereas the delete route names it as
    // ":domain".
    mail.put("/spam-settings", on(mailConfigHandler, &MailConfigHandler::SetDomainSpamSettings));
    mail.del("/spam-settings/:domain",
             on(mailConfigHandler, &MailConfigHandler::DeleteDomainSpamSettings));
    mail.get("/rbl", on(mailConfigHandler, &MailConfigHandler::GetRBLConfig));
    mail.put("/rbl", on(mailConfigHandler, &MailConfigHandler::UpdateRBLConfig));
    mail.get("/stats", on(mailConfigHandler, &MailConfigHandler::GetMailStats));
    mail.put("/rspamd-actions", on(mailConfigHandler, &MailConfigHandler::UpdateRspamdActions));
}

}  // namespace tamrel::mailsvc
