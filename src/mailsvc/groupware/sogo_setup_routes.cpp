/*
 * Answers two HTTP requests by installing or configuring SOGo within the request itself, so the
 * reply is sent only once the work has ended or failed.
 */
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "mailsvc/groupware/groupware_handlers.hpp"
#include "mailsvc/groupware/sogo_config.hpp"
#include "mailsvc/groupware/sogo_install.hpp"

namespace tamrel::mailsvc::groupware {

void SiteHandler::EnsureSOGo(http::Context& ctx) const {
    if (auto installed = ensureSOGo(ctx.stopToken()); !installed) {
        logError("groupware: ensure-sogo failed", {{"error", installed.error()}});
        // The caller gets the same error text as the log; returning here keeps the 200 envelope
        // from following the 500 one.
        return ctx.envelope(500, nullptr, installed.error().text(), "sogo install failed");
    }
    ctx.envelope(200, Json{{"sogo", "installed"}}, nullptr, "OK");
}

void SiteHandler::ConfigureSOGo(http::Context& ctx) const {
    if (auto configured = configureSOGo(ctx.stopToken()); !configured) {
        logError("groupware: configure-sogo failed", {{"error", configured.error()}});
        return ctx.envelope(500, nullptr, configured.error().text(), "sogo configure failed");
    }
    ctx.envelope(200, Json{{"sogo", "configured"}}, nullptr, "OK");
}

}  // namespace tamrel::mailsvc::groupware
