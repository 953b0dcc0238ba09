/*
 * Answers a request to delete a shop: the installation directory is resolved, the Linux user
 * checked and the shop removed, and a step that fails ends the request.
 */
#include "core/customer/customer_paths.hpp"
#include "core/customer/managed_customer.hpp"
#include "core/customer/refusal_answer.hpp"
#include "core/http/context.hpp"
#include "core/routes/refusal.hpp"
#include "prestashop/installation/ps_shop_removal.hpp"
#include "prestashop/ps_handler.hpp"

namespace tamrel::prestashop {

void PrestaShopHandler::Delete(http::Context& ctx) const {
    auto shop = psResolveInstallDir(ctx);
    if (!shop) return;
    const std::string& user = shop->request.linuxUsername;
    // The user check comes before the removal, so nothing is deleted for a refused user.
    auto managed = customer::requireManagedCustomer(user, customer::fixedCustomersRoot);
    if (!managed) return customer::answerCustomerRefusal(ctx, managed.error());
    if (auto removed = removePSShop(config(), shop->tree, user, shop->request.psPath); !removed) {
        return answerRefusal(ctx, removed.error());
    }
    ctx.envelope(200, nullptr, nullptr, "OK");
}

}  // namespace tamrel::prestashop
