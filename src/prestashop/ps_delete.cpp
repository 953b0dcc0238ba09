/*
 * Serves the delete route: resolves the shop, checks that the customer is a managed one, removes
 * the directory tree, then takes out the nginx drop-in. A refusal or failure up to the removal is
 * answered at once and leaves the nginx configuration alone. The shop's database is not touched.
 */
#include "core/customer/managed_customer.hpp"
#include "core/customer/refusal_answer.hpp"
#include "core/fs/clean_path.hpp"
#include "core/fs/remove_beneath.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/txn/config_transaction.hpp"
#include "prestashop/ps_handler.hpp"
#include "prestashop/ps_install_plan.hpp"
#include "prestashop/ps_nginx_dropin.hpp"

namespace tamrel::prestashop {

void PrestaShopHandler::Delete(http::Context& ctx) const {
    auto shop = psResolveInstallDir(ctx);
    // psResolveInstallDir has already sent the answer.
    if (!shop) return;
    const std::string& user = shop->request.linuxUsername;
    auto managed = customer::requireManagedCustomer(user, psCustomersBase);
    if (!managed) return customer::answerCustomerRefusal(ctx, managed.error());

    // Through handles: a link the customer swaps in meanwhile is removed, never followed.
    if (auto removed = fs::removeTreeBeneath(shop->tree.home, shop->tree.dir); !removed) {
        return ctx.envelope(500, nullptr, removed.error().text(),
                            "Installation konnte nicht entfernt werden");
    }
    // Cleaned the same way as in psResolveShop, so the drop-in belongs to the directory just
    // removed; an empty path counts as "/".
    const std::string subPath = psCleanSubPath(fs::cleanPath(
        "/" + (shop->request.psPath.empty() ? std::string("/") : shop->request.psPath)));
    auto applied = applyNginxChange(config(), "prestashop sub-path removal",
                                    [&]() -> Result<void> {
                                        removePSNginxDropin(user, subPath);
                                        return {};
                                    },
                                    {psNginxDropinPath(user, subPath)});
    // The files are already gone, so a failed nginx change is only logged and the request still
    // gets 200.
    if (!applied) {
        logWarn("webserver reload after prestashop removal failed", {{"error", applied.error()}});
    }
    logInfo("prestashop removed", {{"user", user}, {"path", shop->tree.dir}});
    ctx.envelope(200, nullptr, nullptr, "OK");
}

}  // namespace tamrel::prestashop
