/*
 * Answers the panel's request to choose the mail services: the body is bound to
 * mailServicesConfig, applied and stored, and the accepted choice is sent back.
 */
#include "mailsvc/services/mail_services_handler.hpp"

#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "mailsvc/services/mail_services.hpp"

namespace tamrel::mailsvc {

void EmailHandler::ApplyMailServices(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<mailServicesConfig>("Ungültige Anfrage");
    // The binding helper has the 400 text and answers a bad body itself.
    if (!req) return;
    if (auto applied = applyAndPersistMailServices(*req); !applied) {
        logError("ApplyMailServices failed", {{"error", applied.error()}});
        return ctx.envelope(500, nullptr, applied.error().text(),
                            "Mail-Dienste konnten nicht angewendet werden");
    }
    ctx.envelope(200, toJson(*req), nullptr, "Mail-Dienste angewendet");
}

}  // namespace tamrel::mailsvc
