/*
 * Handles the request that renders the panel vhost for a host name sent as JSON. The name is
 * trimmed and checked before renderPanelNginx gets it, because that function uses it as given. A
 * refused name answers 400 and a failed rendering 500 with the error's text.
 */
#include <string>
#include <tuple>

#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/trim_space.hpp"
#include "mailsvc/webmail/panel_vhost.hpp"
#include "mailsvc/webmail/webmail_handlers.hpp"

namespace tamrel::mailsvc {

namespace {

struct panelNginxRequest {
    std::string Hostname;
    static constexpr auto fields() {
        return std::tuple{requiredField("hostname", &panelNginxRequest::Hostname).domain()};
    }
};

}  // namespace

void SystemHandler::ReconfigurePanelNginx(http::Context& ctx) const {
    auto request = ctx.bindJsonOr400<panelNginxRequest>("");
    if (!request) return;
    const std::string host(text::trimSpace(request->Hostname));
    // The check runs on the trimmed copy, the same string that then goes into the vhost and the
    // certificate path.
    if (!patterns::matches(patterns::domainNamePattern(), host)) {
        return ctx.envelope(400, nullptr, "invalid hostname", "Ungültiger Hostname");
    }
    if (auto rendered = renderPanelNginx(*cfg, host); !rendered) {
        return ctx.envelope(500, nullptr, rendered.error().text(),
                            "Panel-Nginx-Reconfigure fehlgeschlagen");
    }
    ctx.envelope(200, Json{{"hostname", host}, {"port", panelPort}}, nullptr,
                 "Panel-Nginx aktualisiert");
}

}  // namespace tamrel::mailsvc
