/*
 * Answers the two nginx routes by calling takeUp and turning its result into a log line and a
 * response envelope. Reload names the configured command in its policy, while Test passes an empty
 * policy, so nothing is reloaded.
 */
#include "core/nginx/nginx_handler.hpp"

#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_change.hpp"
#include "core/txn/refusal_answer.hpp"

namespace tamrel::nginx {

void Handler::Reload(http::Context& ctx) const {
    auto reloaded = takeUp({.by = Reload::command, .command = cfg->nginxReloadCmd});
    if (!reloaded) {
        const ServiceRefusal& refusal = reloaded.error();
        // A refusal at any step other than check is logged as a failed reload.
        logError(refusal.step == ServiceRefusal::Step::check
                     ? "nginx config test failed before reload"
                     : "nginx reload failed",
                 {{"error", refusal.error}});
        answerRefusal(ctx, answerFor(refusal, {.check = {422, "Nginx configuration test failed"},
                                               .reload = {500, "Nginx reload failed"}}));
        return;
    }
    logInfo("nginx reloaded successfully");
    ctx.envelope(200, nullptr, nullptr, "Nginx reloaded successfully");
}

void Handler::Test(http::Context& ctx) const {
    if (auto tested = takeUp({}); !tested) {
        const Error& error = tested.error().error;
        logWarn("nginx config test failed", {{"error", error}});
        // A refused test gives valid false in the data as well as the 422 status and the error
        // text.
        ctx.envelope(422, Json{{"valid", false}}, error.text(), "Nginx configuration test failed");
        return;
    }
    ctx.envelope(200, Json{{"valid", true}}, nullptr, "Nginx configuration is valid");
}

}  // namespace tamrel::nginx
