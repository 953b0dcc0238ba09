/*
 * Answers a request to migrate one mailbox by running two steps in order: the contacts first, with
 * the mailbox's own password, then the Roundcube identity. A failure of the contacts step ends the
 * request with 500 before the identity is touched. The identity step reports no error here, so its
 * name and signature go into the 200 answer as they come.
 */
#include <string>
#include <tuple>

#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/log/log.hpp"
#include "mail/mail_address.hpp"
#include "mailsvc/groupware/contacts_migration.hpp"
#include "mailsvc/groupware/groupware_handlers.hpp"

namespace tamrel::mailsvc::groupware {

namespace {

struct migrateContactsRequest {
    std::string Email;
    std::string Password;  // the mailbox password, used only for CardDAV
    static constexpr auto fields() {
        using R = migrateContactsRequest;
        return std::tuple{requiredField("email", &R::Email).email(),
                          requiredField("password", &R::Password).password()};
    }
};

}  // namespace

void SiteHandler::MigrateRoundcubeContacts(http::Context& ctx) const {
    auto request = ctx.bindJson<migrateContactsRequest>();
    // The order matters: Email may be read only once binding has given a request.
    if (!request || !mail::isValidEmail(request->Email)) {
        return ctx.envelope(400, nullptr, "invalid request", "Ungültige Anfrage");
    }
    // A reference into request, which therefore has to stay alive and unmoved until the answer is
    // sent.
    const std::string& address = request->Email;
    auto contacts = migrateRoundcubeContacts(ctx.stopToken(), address, address, request->Password);
    if (!contacts) {
        logError("groupware: migrate-contacts failed",
                 {{"email", address}, {"error", contacts.error()}});
        return ctx.envelope(500, nullptr, contacts.error().text(), "migration failed");
    }
    RoundcubeIdentity identity = migrateRoundcubeIdentity(ctx.stopToken(), address);
    // The log records only whether a name was found, while the answer carries the name itself. The
    // password goes into neither.
    logInfo("groupware: data migrated", {{"email", address},
                                         {"contacts", contacts->migrated},
                                         {"total", contacts->total},
                                         {"identity_name", !identity.name.empty()}});
    ctx.envelope(200,
                 Json{{"email", address},
                      {"migrated", contacts->migrated},
                      {"total", contacts->total},
                      {"identity_name", identity.name},
                      {"signature", identity.signature}},
                 nullptr, "OK");
}

}  // namespace tamrel::mailsvc::groupware
