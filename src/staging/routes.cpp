/*
 * Binds the clone, delete and push routes of plain sites, WordPress and Joomla to their handlers.
 */
#include "staging/routes.hpp"

#include "core/routes/route_binding.hpp"
#include "core/routes/route_setup.hpp"
#include "staging/staging_handlers.hpp"

namespace tamrel::staging {

void registerStagingRoutes(RouteSetup& setup) {
    http::RouteGroup& api = setup.api;
    // One const handler object, built from the shared configuration, serves the three routes of
    // its kind, so a handler method can keep no request state in plain members.
    auto site = std::make_shared<const SiteHandler>(setup.cfg);
    api.post("/staging/clone", on(site, &SiteHandler::CloneSiteStaging));
    api.post("/staging/delete", on(site, &SiteHandler::DeleteSiteStaging));
    api.post("/staging/push-to-live", on(site, &SiteHandler::PushSiteToLive));

    // The group puts its prefix before each path, so "/clone" here is served as "/wordpress/clone"
    // beneath the API's own prefix.
    auto wordpress = api.group("/wordpress");
    auto wp = std::make_shared<const WordPressHandler>(setup.cfg);
    wordpress.post("/clone", on(wp, &WordPressHandler::Clone));
    wordpress.post("/delete-staging", on(wp, &WordPressHandler::DeleteStaging));
    wordpress.post("/push-to-live", on(wp, &WordPressHandler::PushToLive));

    auto joomla = api.group("/joomla");
    auto cms = std::make_shared<const JoomlaHandler>(setup.cfg);
    joomla.post("/clone", on(cms, &JoomlaHandler::Clone));
    joomla.post("/delete-staging", on(cms, &JoomlaHandler::DeleteStaging));
    joomla.post("/push-to-live", on(cms, &JoomlaHandler::PushToLive));
}

}  // namespace tamrel::staging
