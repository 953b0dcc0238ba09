/*
 * Connects request paths to the functions and handler methods that answer them. The health check
 * sits on the root group, outside the token check; the version, nginx and AppArmor routes hang
 * below the api group, whose middleware asks for the bearer token. The two answers defined here
 * read nothing but the built-in version, so they work without the configuration.
 */
#include "agent/core_routes.hpp"

#include "core/http/context.hpp"
#include "core/nginx/nginx_handler.hpp"
#include "core/routes/route_binding.hpp"
#include "core/routes/route_setup.hpp"
#include "core/version.hpp"
#include "security/apparmor/apparmor_routes.hpp"

namespace tamrel {

namespace {

// GET /health: no token needed.
void healthAnswer(http::Context& ctx) {
    // The answer never changes: its text is built once, not for each of the frequent checks.
    static const std::string body =
        dumpJson(Json{{"data", {{"status", "ok"}, {"version", agentVersion}}},
                      {"error", nullptr},
                      {"message", "OK"}});
    ctx.jsonText(200, body);
}

// GET /api/v1/system/version.
void versionAnswer(http::Context& ctx) {
    ctx.envelope(200, Json{{"version", agentVersion}}, nullptr, "OK");
}

}  // namespace

void registerCoreRoutes(RouteSetup& setup) {
    setup.root.quickGet("/health", on(healthAnswer));

    http::RouteGroup& api = setup.api;
    // Both nginx routes share this one handler. It holds the address of setup.cfg, not a copy, so
    // that configuration has to outlive the router.
    auto nginxHandler = std::make_shared<const nginx::Handler>(nginx::Handler{.cfg = &setup.cfg});
    auto nginx = api.group("/nginx");
    nginx.post("/reload", on(nginxHandler, &nginx::Handler::Reload));
    nginx.get("/test", on(nginxHandler, &nginx::Handler::Test));

    api.quickGet("/system/version", on(versionAnswer));
    api.get("/apparmor/status", on(security::apparmor::AppArmorStatusAnswer));
    api.post("/apparmor/mode", on(security::apparmor::AppArmorModeAnswer));
    api.get("/apparmor/denials", on(security::apparmor::AppArmorDenialsAnswer));
}

}  // namespace tamrel
