#pragma once

namespace tamrel {
struct RouteSetup;
}

namespace tamrel::prestashop {

// Binds the routes of /api/v1/prestashop.
void registerPrestaShopRoutes(RouteSetup& setup);

}  // namespace tamrel::prestashop
