#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/customer/customer_paths.hpp"
#include "core/error/error.hpp"
#include "prestashop/ps_records.hpp"
#include "prestashop/shop/ps_shop_tree.hpp"

namespace tamrel {
struct Config;
}

namespace tamrel::http {
class Context;
}

namespace tamrel::prestashop {

// Where the customers' homes lie for every PrestaShop route.

// A refused request: the status, the short code for "error" and the German "message".
struct PSRefusal {
    int status;
    std::string error;
    std::string message;
};

// The customer's home and the cleaned document root below it, or the refusal of a user name
// that fails the CMS user pattern or of a document root not strictly below the home.
struct PSSite {
    std::string home;
    std::string documentRoot;
};
std::variant<PSSite, PSRefusal> psCheckSite(std::string_view base, const std::string& user,
                                            const std::string& documentRoot);

// The shop directory `req` names, confined to its document root by lexical cleaning, with
// app/config/parameters.php in it; else the refusal (400, or 404 "not_found").
std::variant<ShopTree, PSRefusal> psResolveShop(std::string_view base, const PSDetailsRequest& req);

// What the scan reports for `dir` (the home's shop directory) under `subPath`, or nothing when
// it holds no shop.
std::optional<PSScanResult> detectPSAt(const ShopTree& shop, const std::string& reportedPath,
                                       const std::string& subPath);

// The shops at the document root and in its first-level directories, root first.
std::vector<PSScanResult> scanPSDocumentRoot(const PSSite& site, const std::string& givenRoot);

// The back-office directory: the first directory of the shop (in name order) whose name is at
// least five characters long and begins with "admin", with index.php in it when `needsIndex`;
// empty when there is none.
std::string psAdminFolder(const ShopTree& shop, bool needsIndex);

// The details of a shop, from its files alone.
PSDetails readPSDetails(const ShopTree& shop);

// The modules of a shop in name order, each active as the shop's database records it.
std::vector<PSModule> listPSModules(const ShopTree& shop);

// A request naming one shop, and the shop.
struct PSResolvedShop {
    PSDetailsRequest request;
    ShopTree tree;
};

// The routes of /api/v1/prestashop. Every route works beneath "/var/www/customers"; the
// configuration gives the release origin and the nginx transaction's settings.
class PrestaShopHandler {
  public:
    explicit PrestaShopHandler(const Config& cfg) : cfg_(&cfg) {}

    void Install(http::Context& ctx) const;
    void Delete(http::Context& ctx) const;
    void Scan(http::Context& ctx) const;
    void Details(http::Context& ctx) const;
    void Modules(http::Context& ctx) const;
    void AutoLogin(http::Context& ctx) const;

    // Binds and resolves the shop of the request, or answers the failure and returns nothing.
    std::optional<PSResolvedShop> psResolveInstallDir(http::Context& ctx) const;

  private:
    const Config& config() const { return *cfg_; }
    const Config* cfg_;
};

}  // namespace tamrel::prestashop
