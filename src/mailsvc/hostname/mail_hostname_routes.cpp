/*
 * Handles the request that sets the mail host name: it binds the body, checks the name and passes
 * it to configureMailHostname, whose refusal or result becomes the reply. Each early return comes
 * before any configuration is touched.
 */
#include "mailsvc/hostname/mail_hostname_routes.hpp"

#include <string>

#include "core/http/context.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/trim_space.hpp"
#include "mailsvc/hostname/mail_hostname.hpp"

namespace tamrel::mailsvc::hostname {

void SystemHandler::ConfigureMailHostname(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<mailHostnameRequest>("");
    if (!req) return;
    // configureMailHostname expects a checked name, so the trimmed string that is matched here is
    // also the one handed on.
    const std::string host(text::trimSpace(req->Hostname));
    if (!patterns::matches(patterns::hostnamePattern(), host)) {
        return ctx.envelope(400, nullptr, "invalid hostname", "Ungültiger Hostname");
    }
    auto configured = configureMailHostname(host);
    if (!configured) return answerRefusal(ctx, configured.error());
    ctx.envelope(200, toJson(*configured), nullptr, "Mail-Hostname konfiguriert");
}

}  // namespace tamrel::mailsvc::hostname
