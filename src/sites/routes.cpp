/*
 * Binds the HTTP routes of the sites area to the methods of two handler objects. Both are created
 * once from setup.site and shared by their routes, so they hold no state of a single request.
 * Routes below /sites go through a group, the remaining ones are added to the API group directly.
 */
#include "sites/routes.hpp"

#include "core/routes/route_binding.hpp"
#include "core/routes/route_setup.hpp"
#include "sites/directives/directives_handler.hpp"
#include "sites/site_handler.hpp"

namespace tamrel::sites {

void registerSiteRoutes(RouteSetup& setup) {
    // The shared pointer is given to each binding, so the handler does not depend on this
    // function's local variable once registration is over.
    auto site = std::make_shared<const SiteHandler>(SiteHandler{.state = setup.site});
    auto directives =
        std::make_shared<const DirectivesHandler>(DirectivesHandler{.state = setup.site});

    http::RouteGroup& api = setup.api;
    // Paths in the group are relative to it: "/:username/reconfigure" is served as
    // /api/v1/sites/:username/reconfigure.
    auto sites = api.group("/sites");
    sites.post("", on(site, &SiteHandler::Create));
    // The name after the colon is the key handlers pass to ctx.param, as in ctx.param("username");
    // renaming it here means changing it there too.
    sites.del("/:username", on(site, &SiteHandler::Delete));
    sites.del("/:username/vhost/:domain", on(site, &SiteHandler::RemoveVhost));
    sites.put("/:username/reconfigure", on(site, &SiteHandler::Reconfigure));
    sites.post("/:username/staging-vhost", on(site, &SiteHandler::RenderStagingVhost));
    sites.post("/:username/suspend", on(site, &SiteHandler::Suspend));
    sites.post("/:username/restore", on(site, &SiteHandler::Restore));
    sites.post("/:username/enable", on(site, &SiteHandler::Enable));
    sites.post("/:username/disable", on(site, &SiteHandler::Disable));
    sites.get("/:username/status", on(site, &SiteHandler::Status));
    sites.get("/:username/nginx-directives",
              on(directives, &DirectivesHandler::GetCustomDirectives));
    sites.put("/:username/nginx-directives",
              on(directives, &DirectivesHandler::SetCustomDirectives));
    sites.post("/:username/import-htaccess", on(directives, &DirectivesHandler::ImportHtaccess));
    sites.get("/:username/disk-usage", on(site, &SiteHandler::DiskUsage));
    api.get("/php-versions", on(site, &SiteHandler::PHPVersions));
    api.post("/nginx/validate-directives",
             on(directives, &DirectivesHandler::ValidateNginxDirectives));
    api.post("/redirect-vhost", on(site, &SiteHandler::CreateRedirectVhost));
    api.del("/redirect-vhost/:domain", on(site, &SiteHandler::DeleteRedirectVhost));
}

}  // namespace tamrel::sites
