#include "cms/routes.hpp"

#include "core/routes/route_binding.hpp"
#include "core/routes/route_setup.hpp"
#include "joomla/routes.hpp"

namespace tamrel::cms {

void registerCmsRoutes(RouteSetup& setup) {
    http::RouteGroup& api = setup.api;
    api.post("/prestashop", pending("PrestaShopHandler::Install"));
    api.post("/prestashop/scan", pending("PrestaShopHandler::Scan"));
    api.post("/prestashop/details", pending("PrestaShopHandler::Details"));
    api.post("/prestashop/modules/list", pending("PrestaShopHandler::Modules"));
    api.post("/prestashop/autologin", pending("PrestaShopHandler::AutoLogin"));
    api.post("/prestashop/delete", pending("PrestaShopHandler::Delete"));

    joomla::registerJoomlaRoutes(setup);
}

}  // namespace tamrel::cms
