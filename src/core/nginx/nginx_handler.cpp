#include "core/nginx/nginx_handler.hpp"

#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_change.hpp"

namespace tamrel {

void NginxHandler::Reload(http::Context& ctx) const {
    auto reloaded = nginx::takeUp({.by = nginx::Reload::command, .command = cfg->nginxReloadCmd});
    if (!reloaded && reloaded.error().step == ServiceRefusal::Step::check) {
        const Error& error = reloaded.error().error;
        logError("nginx config test failed before reload", {{"error", error}});
        ctx.envelope(422, nullptr, error.text(), "Nginx configuration test failed");
        return;
    }
    if (!reloaded) {
        const Error& error = reloaded.error().error;
        logError("nginx reload failed", {{"error", error}});
        ctx.envelope(500, nullptr, error.text(), "Nginx reload failed");
        return;
    }
    logInfo("nginx reloaded successfully");
    ctx.envelope(200, nullptr, nullptr, "Nginx reloaded successfully");
}

void NginxHandler::Test(http::Context& ctx) const {
    if (auto tested = nginx::takeUp({}); !tested) {
        const Error& error = tested.error().error;
        logWarn("nginx config test failed", {{"error", error}});
        ctx.envelope(422, Json{{"valid", false}}, error.text(), "Nginx configuration test failed");
        return;
    }
    ctx.envelope(200, Json{{"valid", true}}, nullptr, "Nginx configuration is valid");
}

}  // namespace tamrel
