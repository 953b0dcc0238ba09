#include "staging/routes.hpp"

#include "core/routes/route_binding.hpp"
#include "core/routes/route_setup.hpp"
#include "staging/staging_handlers.hpp"

namespace tamrel::staging {

void registerStagingRoutes(RouteSetup& setup) {
    http::RouteGroup& api = setup.api;
    auto site = std::make_shared<const SiteHandler>(setup.cfg);
    api.post("/staging/clone", on(site, &SiteHandler::CloneSiteStaging));
    api.post("/staging/delete", on(site, &SiteHandler::DeleteSiteStaging));
    api.post("/staging/push-to-live", on(site, &SiteHandler::PushSiteToLive));

    auto wordpress = api.group("/wordpress");
    wordpress.post("/clone", pending("WordPressHandler::Clone"));
    wordpress.post("/delete-staging", pending("WordPressHandler::DeleteStaging"));
    wordpress.post("/push-to-live", pending("WordPressHandler::PushToLive"));

    auto joomla = api.group("/joomla");
    joomla.post("/clone", pending("JoomlaHandler::Clone"));
    joomla.post("/delete-staging", pending("JoomlaHandler::DeleteStaging"));
    joomla.post("/push-to-live", pending("JoomlaHandler::PushToLive"));
}

}  // namespace tamrel::staging
