/*
 * Serves the control, status and log routes of a customer's application. Each handler resolves the
 * customer first and stops on nullopt, because the helper has then answered already. AppControl
 * acts on the service and so needs an existing account, while the two reading handlers also accept
 * a name without one. The request's stop token goes along into each service call.
 */
#include <string>

#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "runtimes/apps/app_customer.hpp"
#include "runtimes/apps/app_service_control.hpp"
#include "runtimes/log_lines.hpp"
#include "runtimes/site_handler.hpp"

namespace tamrel::runtimes {

namespace {

struct AppControlRequest {
    std::string action;
    static constexpr auto fields() {
        return std::tuple{field("action", &AppControlRequest::action)};
    }
};

}  // namespace

void SiteHandler::AppControl(http::Context& ctx) const {
    auto customer = appCustomer(ctx, cfg->webRoot);
    if (!customer) return;
    auto req = ctx.bindJsonOr400<AppControlRequest>("");
    // bindJsonOr400 has sent the 400 by now; a second answer here would be wrong.
    if (!req) return;
    const std::string& action = req->action;
    // The comparison is exact, so "Start" is answered with 400 and only these three words reach
    // controlAppService.
    if (action != "start" && action != "stop" && action != "restart") {
        return ctx.envelope(400, nullptr, "invalid action", "");
    }
    if (auto done = controlAppService({.user = customer->name, .action = action}, ctx.stopToken());
        !done) {
        return ctx.envelope(500, nullptr, done.error().text(), "Aktion fehlgeschlagen");
    }
    ctx.envelope(200, Json{{"action", action}}, nullptr, "OK");
}

void SiteHandler::AppStatus(http::Context& ctx) const {
    auto user = appCustomerToRead(ctx, cfg->webRoot);
    if (!user) return;
    ctx.envelope(200, toJson(appServiceState(*user, ctx.stopToken())), nullptr, "OK");
}

void SiteHandler::AppLogs(http::Context& ctx) const {
    auto user = appCustomerToRead(ctx, cfg->webRoot);
    if (!user) return;
    int lines = logLinesAsked(ctx.query("lines"));
    // Whatever journalctl printed is the answer, also when it exits non-zero.
    ctx.envelope(200, Json{{"logs", appServiceLog(*user, lines, ctx.stopToken())}}, nullptr, "OK");
}

}  // namespace tamrel::runtimes
