/*
 * Turns the user name, document root and sub-path of a request into a ShopTree or a refusal.
 * psCheckSite settles home and document root, psResolveShop adds the sub-path and looks for the
 * parameters file, and psResolveInstallDir does both for a handler and answers the refusal itself.
 * The path checks compare text only; links on disk are a matter for the calls that open files.
 */
#include <fmt/format.h>

#include "core/customer/customer_paths.hpp"
#include "core/fs/clean_path.hpp"
#include "core/http/context.hpp"
#include "core/patterns/patterns.hpp"
#include "prestashop/ps_handler.hpp"

namespace tamrel::prestashop {

std::variant<PSSite, PSRefusal> psCheckSite(std::string_view base, const std::string& user,
                                            const std::string& documentRoot) {
    // Checked first, because the name becomes a path component in the next step.
    if (!patterns::matches(patterns::cmsUsernamePattern(), user)) {
        return PSRefusal{400, "invalid_user", "Ungültiger Linux-User"};
    }
    std::string home = fmt::format("{}/{}", base, user);
    std::string root = fs::cleanPath(documentRoot);
    // The added slash keeps out neighbours: for home /c/max, the root /c/max2/web is refused, and
    // so is /c/max itself.
    if (!root.starts_with(home + "/")) {
        return PSRefusal{400, "invalid_docroot", "DocumentRoot außerhalb des Kunden-Webroots"};
    }
    return PSSite{std::move(home), std::move(root)};
}

std::variant<ShopTree, PSRefusal> psResolveShop(std::string_view base,
                                                const PSDetailsRequest& req) {
    auto site = psCheckSite(base, req.linuxUsername, req.documentRoot);
    if (auto* refusal = std::get_if<PSRefusal>(&site)) return *refusal;
    auto& [home, root] = std::get<PSSite>(site);
    // Cleaned as an absolute path, the sub-path can never climb above the document root.
    std::string sub = fs::cleanPath("/" + (req.psPath.empty() ? std::string("/") : req.psPath));
    std::string dir = sub == "/" ? root : root + sub;
    if (dir != root && !dir.starts_with(root + "/")) {
        return PSRefusal{400, "invalid_path", "Installationspfad außerhalb des Webroots"};
    }
    // home refers into `site` and is moved from here, so it must not be read afterwards.
    ShopTree shop{std::move(home), std::move(dir)};
    if (!shop.hasFile("app/config/parameters.php")) {
        return PSRefusal{404, "not_found", "PrestaShop-Installation nicht gefunden"};
    }
    return shop;
}

std::optional<PSResolvedShop> PrestaShopHandler::psResolveInstallDir(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<PSDetailsRequest>();
    if (!req) return std::nullopt;
    auto shop = psResolveShop(customer::fixedCustomersRoot, *req);
    if (auto* refusal = std::get_if<PSRefusal>(&shop)) {
        ctx.envelope(refusal->status, nullptr, refusal->error, refusal->message);
        return std::nullopt;
    }
    return PSResolvedShop{std::move(*req), std::get<ShopTree>(std::move(shop))};
}

}  // namespace tamrel::prestashop
