/*
 * Takes a shop away in two steps, its directory tree first and then the nginx drop-in of its
 * sub-path. The first step alone can refuse the request; trouble at nginx ends in the log.
 */
#include "prestashop/installation/ps_shop_removal.hpp"

#include "core/fs/clean_path.hpp"
#include "core/fs/remove_beneath.hpp"
#include "core/log/log.hpp"
#include "core/nginx/webserver_change.hpp"
#include "core/txn/config_transaction.hpp"
#include "prestashop/installation/ps_install_plan.hpp"
#include "prestashop/installation/ps_nginx_dropin.hpp"

namespace tamrel::prestashop {

void withdrawPSSubPathDropin(const Config& cfg, const std::string& user,
                             const std::string& subPath) {
    auto applied = nginx::applyWebserverChange(cfg, "prestashop sub-path removal",
                                               [&]() -> Result<void> {
                                                   // removePSNginxDropin reports nothing back, so a
                                                   // failed unlink still counts as success here and
                                                   // `applied` only carries failures of the transaction
                                                   // around it.
                                                   removePSNginxDropin(user, subPath);
                                                   return {};
                                               },
                                               {psNginxDropinPath(user, subPath)});
    if (!applied) {
        logWarn("webserver reload after prestashop removal failed", {{"error", applied.error()}});
    }
}

Outcome<void> removePSShop(const Config& cfg, const ShopTree& shop, const std::string& user,
                           const std::string& psPath, const PSSubPathWithdraw& withdraw) {
    // Returning here leaves nginx untouched, so a shop that is still partly on disk keeps its
    // drop-in.
    if (auto removed = fs::removeTreeBeneath(shop.home, shop.dir); !removed) {
        return refuse(500, removed.error().text(), "Installation konnte nicht entfernt werden");
    }
    // The drop-in's file name is built from this cleaned form, so it has to match the one used
    // when the file was written: "shop/de" leads to "shop_de.conf".
    const std::string subPath =
        psCleanSubPath(fs::cleanPath("/" + (psPath.empty() ? std::string("/") : psPath)));
    withdraw(cfg, user, subPath);
    logInfo("prestashop removed", {{"user", user}, {"path", shop.dir}});
    return {};
}

}  // namespace tamrel::prestashop
