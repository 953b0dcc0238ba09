/*
 * Binds the mail paths to their handlers when the server sets up its routes. Account, shared
 * folder, conversion and SNI routes are registered on every host, while the gateway and storage
 * groups depend on the host's roles. Each handler object is made once as a shared pointer to const
 * and serves all routes of its set.
 */
#include "mail/routes.hpp"

#include "core/routes/route_binding.hpp"
#include "core/routes/route_setup.hpp"
#include "mail/gateway/mail_gateway_handler.hpp"
#include "mail/mailboxes/email_handler.hpp"
#include "mail/mailboxes/mail_storage_handler.hpp"
#include "mail/sni/mail_sni_handler.hpp"

namespace tamrel::mail {

void registerMailRoutes(RouteSetup& setup) {
    http::RouteGroup& api = setup.api;
    // The handler keeps a pointer to the configuration, not a copy, so the configuration must
    // outlive the routes.
    auto emailHandler = std::make_shared<const EmailHandler>(EmailHandler{.cfg = &setup.cfg});
    api.post("/mail/shared/grant", on(emailHandler, &EmailHandler::GrantSharedMailboxAccess));
    api.post("/mail/shared/revoke", on(emailHandler, &EmailHandler::RevokeSharedMailboxAccess));
    api.post("/mail/shared/delete", on(emailHandler, &EmailHandler::DeleteSharedFolder));

    // The group's prefix goes before each path, so "/mailboxes" here is "/email/mailboxes" under
    // `api`.
    auto email = api.group("/email");
    email.post("/mailboxes", on(emailHandler, &EmailHandler::CreateMailbox));
    email.del("/mailboxes/:email", on(emailHandler, &EmailHandler::DeleteMailbox));
    email.put("/mailboxes/:email/password", on(emailHandler, &EmailHandler::ChangeMailboxPassword));
    email.post("/mailboxes/:email/resync", on(emailHandler, &EmailHandler::ForceResyncMailbox));
    email.put("/mailboxes/:email/quota", on(emailHandler, &EmailHandler::UpdateMailboxQuota));
    // The literal "usage" stands where other routes have :email, but no POST route ends at :email,
    // so the two cannot be confused.
    email.post("/mailboxes/usage", on(emailHandler, &EmailHandler::MailboxUsage));
    email.post("/mailboxes/:email/migrate", on(emailHandler, &EmailHandler::MigrateMailbox));
    // Status and cancel name the job, not the mailbox, so they lie outside "/mailboxes/:email".
    email.get("/migrate-status/:jobId", on(emailHandler, &EmailHandler::MigrateMailboxStatus));
    email.del("/migrate/:jobId", on(emailHandler, &EmailHandler::CancelMigrateMailbox));
    email.post("/forwarders", on(emailHandler, &EmailHandler::CreateForwarder));
    email.put("/forwarders/:source", on(emailHandler, &EmailHandler::UpdateForwarder));
    email.del("/forwarders/:source", on(emailHandler, &EmailHandler::DeleteForwarder));
    email.post("/catchalls", on(emailHandler, &EmailHandler::CreateCatchAll));
    email.del("/catchalls/:domain", on(emailHandler, &EmailHandler::DeleteCatchAll));
    // A free function, bound without a handler object, and registered on `api` because its path
    // lies outside "/email".
    api.post("/system/courier-to-dovecot", on(CourierToDovecot));

    auto mailSni = api.group("/mail/sni");
    auto sni = std::make_shared<const SSLHandler>();
    // The empty path registers the group's own prefix, "/mail/sni".
    mailSni.post("", on(sni, &SSLHandler::SetMailSNI));
    mailSni.del("/:domain", on(sni, &SSLHandler::DeleteMailSNI));
    mailSni.post("/reconcile", on(sni, &SSLHandler::ReconcileMailSNI));
    // Roles are read once, at registration: without the role these paths do not exist at all, and
    // a role added later needs a new registration.
    if (setup.cfg.hasRole("mail_gateway")) {
        auto mailGateway = api.group("/mail-gateway");
        auto gateway = std::make_shared<const MailGatewayHandler>(MailGatewayHandler{&setup.cfg});
        using H = MailGatewayHandler;
        mailGateway.post("/transport-map", on(gateway, &H::AddTransportMap));
        mailGateway.del("/transport-map/:domain", on(gateway, &H::RemoveTransportMap));
        mailGateway.post("/dovecot-proxy-map", on(gateway, &H::AddDovecotProxyMap));
        mailGateway.del("/dovecot-proxy-map/:email", on(gateway, &H::RemoveDovecotProxyMap));
        mailGateway.post("/virtual-users", on(gateway, &H::AddVirtualUser));
        mailGateway.del("/virtual-users/:email", on(gateway, &H::RemoveVirtualUser));
        mailGateway.post("/virtual-aliases", on(gateway, &H::AddVirtualAlias));
        mailGateway.del("/virtual-aliases/:source", on(gateway, &H::RemoveVirtualAlias));
        mailGateway.post("/reload", on(gateway, &H::Reload));
    }
    // Tested apart from the gateway role, so a host may have both groups, one or neither. The
    // prefix keeps this CreateMailbox ("/mail-storage/mailbox") apart from EmailHandler's
    // ("/email/mailboxes").
    if (setup.cfg.hasRole("mail_storage")) {
        auto mailStorage = api.group("/mail-storage");
        auto storageHandler = std::make_shared<const MailStorageHandler>();
        mailStorage.post("/mailbox", on(storageHandler, &MailStorageHandler::CreateMailbox));
        mailStorage.del("/mailbox/:email", on(storageHandler, &MailStorageHandler::DeleteMailbox));
        mailStorage.put("/mailbox/:email/password",
                        on(storageHandler, &MailStorageHandler::ChangePassword));
        mailStorage.put("/mailbox/:email/quota",
                        on(storageHandler, &MailStorageHandler::UpdateQuota));
    }
}

}  // namespace tamrel::mail
