/*
 * Binds the paths below /prestashop, all by POST, to one shared const PrestaShopHandler. The
 * handler keeps only a pointer to setup.cfg, so that configuration has to outlive the routes.
 */
#include "prestashop/routes.hpp"

#include "core/routes/route_binding.hpp"
#include "core/routes/route_setup.hpp"
#include "prestashop/ps_handler.hpp"

namespace tamrel::prestashop {

void registerPrestaShopRoutes(RouteSetup& setup) {
    auto prestashop = setup.api.group("/prestashop");
    auto handler = std::make_shared<const PrestaShopHandler>(setup.cfg);
    prestashop.post("", on(handler, &PrestaShopHandler::Install));
    prestashop.post("/scan", on(handler, &PrestaShopHandler::Scan));
    prestashop.post("/details", on(handler, &PrestaShopHandler::Details));
    prestashop.post("/modules/list", on(handler, &PrestaShopHandler::Modules));
    prestashop.post("/autologin", on(handler, &PrestaShopHandler::AutoLogin));
    prestashop.post("/delete", on(handler, &PrestaShopHandler::Delete));
}

}  // namespace tamrel::prestashop
