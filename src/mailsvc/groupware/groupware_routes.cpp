/*
 * Binds the groupware URLs to their handler methods, the sign-on page on the root router and the
 * others on the API router.
 */
#include "mailsvc/groupware/groupware_routes.hpp"

#include <memory>

#include "core/routes/route_binding.hpp"
#include "core/routes/route_setup.hpp"
#include "mailsvc/groupware/groupware_handlers.hpp"

namespace tamrel::mailsvc::groupware {

void registerGroupwareRoutes(RouteSetup& setup) {
    // One SiteHandler serves six routes and so holds one shared usedSSOTokens. It keeps a plain
    // pointer to setup.cfg, which must outlive the registered routes.
    auto site = std::make_shared<const SiteHandler>(SiteHandler{.cfg = &setup.cfg});
    auto system = std::make_shared<const SystemHandler>();
    setup.root.get("/groupware-sso", on(site, &SiteHandler::GroupwareSSOLogin));
    setup.api.post("/system/ensure-sogo", on(site, &SiteHandler::EnsureSOGo));
    setup.api.post("/system/configure-sogo", on(site, &SiteHandler::ConfigureSOGo));
    setup.api.post("/groupware/user-sync", on(site, &SiteHandler::SyncGroupwareUser));
    setup.api.post("/groupware/user-remove", on(site, &SiteHandler::RemoveGroupwareUser));
    setup.api.post("/groupware/migrate-contacts", on(site, &SiteHandler::MigrateRoundcubeContacts));
    setup.api.get("/system/sogo-metrics", on(system, &SystemHandler::SOGoMetrics));
}

}  // namespace tamrel::mailsvc::groupware
