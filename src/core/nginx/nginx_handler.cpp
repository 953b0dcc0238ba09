#include "core/nginx/nginx_handler.hpp"

#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_control.hpp"

namespace tamrel {

void NginxHandler::Reload(http::Context& ctx) const {
    if (auto tested = nginxTest(); !tested) {
        logError("nginx config test failed before reload", {{"error", tested.error()}});
        ctx.envelope(422, nullptr, tested.error().text(), "Nginx configuration test failed");
        return;
    }
    if (auto reloaded = nginxReload(cfg->nginxReloadCmd); !reloaded) {
        logError("nginx reload failed", {{"error", reloaded.error()}});
        ctx.envelope(500, nullptr, reloaded.error().text(), "Nginx reload failed");
        return;
    }
    logInfo("nginx reloaded successfully");
    ctx.envelope(200, nullptr, nullptr, "Nginx reloaded successfully");
}

void NginxHandler::Test(http::Context& ctx) const {
    if (auto tested = nginxTest(); !tested) {
        logWarn("nginx config test failed", {{"error", tested.error()}});
        ctx.envelope(422, Json{{"valid", false}}, tested.error().text(),
                     "Nginx configuration test failed");
        return;
    }
    ctx.envelope(200, Json{{"valid", true}}, nullptr, "Nginx configuration is valid");
}

}  // namespace tamrel
