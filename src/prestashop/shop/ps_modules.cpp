/*
 * Answers the module list route with what listPSModules gives for the requested shop, after
 * psResolveInstallDir has resolved it.
 */
#include "core/http/context.hpp"
#include "prestashop/ps_handler.hpp"

namespace tamrel::prestashop {

void PrestaShopHandler::Modules(http::Context& ctx) const {
    auto shop = psResolveInstallDir(ctx);
    if (!shop) return;
    ctx.envelope(200, psJsonList(listPSModules(shop->tree)), nullptr, "OK");
}

}  // namespace tamrel::prestashop
