#include "mailsvc/groupware/groupware_routes.hpp"

#include <memory>

#include "core/routes/route_binding.hpp"
#include "core/routes/route_setup.hpp"
#include "mailsvc/groupware/groupware_handlers.hpp"

namespace tamrel::mailsvc::groupware {

void registerGroupwareRoutes(RouteSetup& setup) {
    auto site = std::make_shared<const SiteHandler>(SiteHandler{.cfg = &setup.cfg});
    setup.root.get("/groupware-sso", on(site, &SiteHandler::GroupwareSSOLogin));
}

}  // namespace tamrel::mailsvc::groupware
