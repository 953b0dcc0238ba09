#pragma once

#include <functional>
#include <string>

#include "core/config/config.hpp"
#include "core/routes/refusal.hpp"
#include "prestashop/shop/ps_shop_tree.hpp"

namespace tamrel::prestashop {

// Takes the customer's drop-in of a sub-path away inside an nginx transaction, which tests and
// reloads nginx even when there was none. Only logs its failure.
using PSSubPathWithdraw =
    std::function<void(const Config& cfg, const std::string& user, const std::string& subPath)>;
void withdrawPSSubPathDropin(const Config& cfg, const std::string& user,
                             const std::string& subPath);

// Removes the shop's directory with everything in it through handles (a link the customer swaps
// in meanwhile is removed, never followed), then the nginx drop-in of the sub-path `psPath`
// names. Refusal: the directory (500, "Installation konnte nicht entfernt werden").
Outcome<void> removePSShop(const Config& cfg, const ShopTree& shop, const std::string& user,
                           const std::string& psPath,
                           const PSSubPathWithdraw& withdraw = withdrawPSSubPathDropin);

}  // namespace tamrel::prestashop
