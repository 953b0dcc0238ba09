/*
 * Handles the request that switches SRS: binds the body, normalises the domain, hands both to
 * configureSRS and turns its result into a 200 or 500 answer.
 */
#include "mailsvc/srs/srs_routes.hpp"

#include <string>

#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/ascii.hpp"
#include "core/text/trim_space.hpp"
#include "mailsvc/srs/srs_config.hpp"

namespace tamrel::mailsvc::srs {

void EmailHandler::ConfigureSRS(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<srsConfigRequest>("Ungültige Anfrage");
    if (!req) return;
    const std::string domain = text::toLowerAscii(text::trimSpace(req->SRSDomain));
    // Switching off needs no valid domain, so an empty one passes here.
    if (req->Enabled && !patterns::matches(patterns::domainNamePattern(), domain)) {
        return ctx.envelope(400, nullptr, "invalid srs_domain", "Ungültige SRS-Domain");
    }
    if (auto configured = configureSRS(req->Enabled, domain, req->LocalDomains); !configured) {
        logError("ConfigureSRS failed", {{"error", configured.error()}});
        return ctx.envelope(500, nullptr, configured.error().text(),
                            "SRS-Configuration fehlgeschlagen");
    }
    // Sends back the domain as it was received; the trimmed, lower-case form is what was applied
    // and stored.
    ctx.envelope(200, toJson(srsConfigAnswer{.Enabled = req->Enabled, .SRSDomain = req->SRSDomain}),
                 nullptr, "SRS konfiguriert");
}

}  // namespace tamrel::mailsvc::srs
