/*
 * Finds the shops below a document root and gathers their facts for the scan and details routes.
 * Scan runs detectPSAt on the root and on each first-level directory; Details resolves one shop
 * and runs readPSDetails on it. The scan also asks the shop's database for name and theme, while
 * the details come from files alone. A fact that cannot be found stays empty and does not stop the
 * others.
 */
#include <ranges>

#include "core/customer/customer_paths.hpp"
#include "core/fs/clean_path.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "prestashop/ps_handler.hpp"
#include "prestashop/shop/ps_database.hpp"

namespace tamrel::prestashop {

namespace {

// The value is the only capturing group, which is what firstMatch returns: public const VERSION =
// '1.2.3' gives 1.2.3. Single and double quotes both fit.
constexpr std::string_view psVersionConstant =
    R"((?:public\s+)?const\s+VERSION\s*=\s*['"]([^'"]+)['"])";

// The version constant of src/Core/Version.php, else of app/AppKernel.php.
std::string psVersionFromSources(const ShopTree& shop) {
    // A file that exists but lacks the constant does not end the search; the next one is still
    // tried.
    for (std::string_view file : {"src/Core/Version.php", "app/AppKernel.php"}) {
        auto content = shop.readText(file);
        if (!content) continue;
        std::string version = firstMatch(*content, psVersionConstant);
        if (!version.empty()) return version;
    }
    return {};
}

// The shop name and theme the configuration table holds; both empty when the query fails.
void psReadShopSettings(const ShopTree& shop, const PSDBInfo& db, PSScanResult& result) {
    // The prefix goes between the backticks unescaped, which relies on readPSDBInfo having cleared
    // one that fails the pattern. With prefix abc_ the table is abc_configuration.
    auto output =
        queryShopDatabase(shop, db.name,
                          fmt::format("SELECT name, value FROM `{}configuration` WHERE name IN "
                                      "('PS_SHOP_NAME','PS_THEME')",
                                      tablePrefixOrDefault(db.prefix)));
    if (!output) return;
    for (std::string_view line : text::splitOn(text::trimSpace(*output), '\n')) {
        // In a row of PS_THEME, a tab and classic, the tab is at index 8, so the name is the first
        // 8 characters and the value starts at 9. Empty output has no tab and is skipped. If a
        // name occurs twice, the last row wins.
        size_t tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        std::string_view name = line.substr(0, tab);
        if (name == "PS_THEME") result.themeName = line.substr(tab + 1);
        if (name == "PS_SHOP_NAME") result.shopName = line.substr(tab + 1);
    }
}

}  // namespace

std::string psAdminFolder(const ShopTree& shop, bool needsIndex) {
    for (const std::string& name : shop.directories("")) {
        if (name.size() < 5 || !name.starts_with("admin")) continue;
        if (!needsIndex || shop.hasFile(name + "/index.php")) return name;
    }
    return {};
}

std::optional<PSScanResult> detectPSAt(const ShopTree& shop, const std::string& reportedPath,
                                       const std::string& subPath) {
    // Either file marks a shop here, whereas psResolveShop accepts only parameters.php.
    if (!shop.hasFile("app/config/parameters.php") && !shop.hasFile("config/settings.inc.php")) {
        return std::nullopt;
    }
    PSScanResult result;
    result.path = reportedPath;
    result.psPath = subPath;
    result.version = psVersionFromSources(shop);
    PSDBInfo db = readPSDBInfo(shop);
    result.dbName = db.name;
    result.dbPrefix = db.prefix;
    result.adminFolder = psAdminFolder(shop, true);
    result.moduleCount = static_cast<int64_t>(shop.directories("modules").size());
    if (!db.name.empty()) psReadShopSettings(shop, db, result);
    // Reached when the query was not run, failed or named no theme. The directories come sorted,
    // so _libraries, classic and core give classic.
    if (result.themeName.empty()) {
        for (const std::string& theme : shop.directories("themes")) {
            if (theme.starts_with("_") || theme == "core") continue;
            result.themeName = theme;
            break;
        }
    }
    return result;
}

std::vector<PSScanResult> scanPSDocumentRoot(const PSSite& site, const std::string& givenRoot) {
    std::vector<PSScanResult> found;
    // Home stays the same for the root and each subdirectory, since it is the directory beneath
    // which files are opened; only the shop directory changes.
    ShopTree root{site.home, site.documentRoot};
    if (auto hit = detectPSAt(root, givenRoot, "/")) found.push_back(std::move(*hit));
    for (const std::string& name : root.directories("")) {
        ShopTree sub{site.home, site.documentRoot + "/" + name};
        // Files are opened through the cleaned root in `sub`, while the reported path is built on
        // the root as the request gave it.
        if (auto hit = detectPSAt(sub, fs::joinClean(givenRoot, name), "/" + name)) {
            found.push_back(std::move(*hit));
        }
    }
    return found;
}

PSDetails readPSDetails(const ShopTree& shop) {
    PSDetails details;
    details.version = psVersionFromSources(shop);
    // Falls back to the define() of the settings file. The optional quote in the pattern is the
    // one closing the constant's name: define('_PS_VERSION_', '1.2.3') gives 1.2.3.
    if (details.version.empty()) {
        if (auto settings = shop.readText("config/settings.inc.php")) {
            details.version = firstMatch(*settings, R"(_PS_VERSION_['"]?\s*,\s*['"]([^'"]+)['"])");
        }
    }
    if (auto parameters = shop.readText("app/config/parameters.php")) {
        details.dbName = firstMatch(*parameters, R"('database_name'\s*=>\s*'([^']+)')");
        details.dbPrefix = firstMatch(*parameters, R"('database_prefix'\s*=>\s*'([^']+)')");
    }
    // Without the index.php test that the scan makes, so a bare directory with a fitting name
    // counts here.
    details.adminFolder = psAdminFolder(shop, false);
    auto themes = shop.directories("themes");
    if (!themes.empty()) details.themeName = themes.front();
    details.moduleCount = static_cast<int64_t>(shop.directories("modules").size());
    return details;
}

void PrestaShopHandler::Scan(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<PSScanRequest>();
    if (!req) return;
    auto site = psCheckSite(customer::fixedCustomersRoot, req->linuxUsername, req->documentRoot);
    if (auto* refusal = std::get_if<PSRefusal>(&site)) {
        return ctx.envelope(refusal->status, nullptr, refusal->error, refusal->message);
    }
    auto found = scanPSDocumentRoot(std::get<PSSite>(site), req->documentRoot);
    logInfo(
        "prestashop scan completed",
        {{"user", req->linuxUsername}, {"docroot", req->documentRoot}, {"found", found.size()}});
    ctx.envelope(200, psJsonList(found), nullptr, "OK");
}

void PrestaShopHandler::Details(http::Context& ctx) const {
    auto shop = psResolveInstallDir(ctx);
    if (!shop) return;
    ctx.envelope(200, toJson(readPSDetails(shop->tree)), nullptr, "OK");
}

}  // namespace tamrel::prestashop
