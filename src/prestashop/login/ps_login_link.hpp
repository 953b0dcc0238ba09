#pragma once

#include <string>
#include <tuple>

#include "core/host/user_account.hpp"
#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"
#include "prestashop/login/ps_login_removals.hpp"
#include "prestashop/shop/ps_shop_tree.hpp"

namespace tamrel::prestashop {

// What a back-office login answers: the script's path below the shop with its token.
struct PSLoginLink {
    std::string adminPath;
    static constexpr auto fields() {
        return std::tuple{field("admin_path", &PSLoginLink::adminPath).path()};
    }
};

// Writes a one-time login script for the shop's first active administrator into its back-office
// directory, as `account`'s file, and lists it with `removals` for its removal. The employee is
// read with the shop's own database account. Refusals (500): parameters.php unreadable, a
// database name or prefix that fails the pattern, no back-office directory, the query, no
// administrator, an id that is no positive number, the script.
Outcome<PSLoginLink> issuePSLoginLink(const ShopTree& shop, const host::UserAccount& account,
                                      PSLoginScriptRemovals& removals = psLoginScriptRemovals());

}  // namespace tamrel::prestashop
