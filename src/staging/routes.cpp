#include "staging/routes.hpp"

#include "core/routes/route_binding.hpp"
#include "core/routes/route_setup.hpp"

namespace tamrel::staging {

void registerStagingRoutes(RouteSetup& setup) {
    http::RouteGroup& api = setup.api;
    api.post("/staging/clone", pending("SiteHandler::CloneSiteStaging"));
    api.post("/staging/delete", pending("SiteHandler::DeleteSiteStaging"));
    api.post("/staging/push-to-live", pending("SiteHandler::PushSiteToLive"));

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
