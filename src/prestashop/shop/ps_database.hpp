#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "prestashop/shop/ps_shop_tree.hpp"

namespace tamrel::prestashop {

// Database name and table prefix of a shop, as app/config/parameters.php gives them.
struct PSDBInfo {
    std::string name;
    std::string prefix;
};

// The database name and table prefix of app/config/parameters.php; each empty when the file
// cannot be read, the value is missing or it fails the database name pattern.
PSDBInfo readPSDBInfo(const ShopTree& shop);

// The table prefix for SQL: "ps_" when the shop names none.
std::string tablePrefixOrDefault(const std::string& prefix);

// The shop's own database account as app/config/parameters.php gives it.
struct PSDBLogin {
    std::string user;
    std::string password;
};
PSDBLogin readPSDBLogin(std::string_view parameters);

// Runs `query` ("-N -s") against the shop's database `database` with the shop's own account from
// its parameters.php (mariadb::writeAccountOptionFile: never root, the password only in a 0600
// option file, through the local socket). So a shop reads only what its own account may read,
// never another customer's database.
Result<std::string> queryShopDatabase(const ShopTree& shop, const std::string& database,
                                      const std::string& query);

}  // namespace tamrel::prestashop
