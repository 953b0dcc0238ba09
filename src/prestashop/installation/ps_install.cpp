/*
 * Handles the install request in three stages: psPlanInstall checks the fields and derives the
 * paths, requireManagedCustomer looks up the account, and installPS does the work. A stage that
 * fails answers the request and ends it.
 */
#include "core/customer/customer_paths.hpp"
#include "core/customer/managed_customer.hpp"
#include "core/customer/refusal_answer.hpp"
#include "core/http/context.hpp"
#include "prestashop/installation/ps_install_plan.hpp"
#include "prestashop/installation/ps_installation.hpp"
#include "prestashop/ps_handler.hpp"

namespace tamrel::prestashop {

void PrestaShopHandler::Install(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<PSInstallRequest>();
    if (!req) return;
    // Also fills empty optional fields of `*req`, which installPS reads later, so it has to run
    // first.
    auto planned = psPlanInstall(customer::fixedCustomersRoot, *req);
    if (auto* refusal = std::get_if<PSRefusal>(&planned)) {
        return ctx.envelope(refusal->status, nullptr, refusal->error, refusal->message);
    }
    auto managed =
        customer::requireManagedCustomer(req->linuxUsername, customer::fixedCustomersRoot);
    if (!managed) return customer::answerCustomerRefusal(ctx, managed.error());
    auto installed = installPS(config(), *req, std::get<PSInstallPlan>(planned),
                               {(*managed)->uid, (*managed)->gid}, ctx.stopToken());
    if (!installed) return answerRefusal(ctx, installed.error());
    ctx.envelope(200, toJson(*installed), nullptr, "PrestaShop erfolgreich installiert");
}

}  // namespace tamrel::prestashop
