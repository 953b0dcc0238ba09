/*
 * Answers a back-office login request in three stages: find the shop's tree, find the managed
 * customer, issue the link. A stage that fails ends the request, so no script is written for a
 * user who is not a managed customer.
 */
#include "core/customer/customer_paths.hpp"
#include "core/customer/managed_customer.hpp"
#include "core/customer/refusal_answer.hpp"
#include "core/http/context.hpp"
#include "core/routes/refusal.hpp"
#include "prestashop/login/ps_login_link.hpp"
#include "prestashop/ps_handler.hpp"

namespace tamrel::prestashop {

void PrestaShopHandler::AutoLogin(http::Context& ctx) const {
    auto shop = psResolveInstallDir(ctx);
    if (!shop) return;
    auto managed =
        customer::requireManagedCustomer(shop->request.linuxUsername, customer::fixedCustomersRoot);
    if (!managed) return customer::answerCustomerRefusal(ctx, managed.error());
    auto link = issuePSLoginLink(shop->tree, **managed);
    if (!link) return answerRefusal(ctx, link.error());
    ctx.envelope(200, toJson(*link), nullptr, "OK");
}

}  // namespace tamrel::prestashop
