/*
 * Turns the JSON body of a creation request into a checked request and hands it to createSite. The
 * first check that fails sends its answer and ends the handler, so createSite is reached only when
 * all of them passed. The order matters: the user name is matched before the home path is built
 * from it, and the PHP version and document root are rewritten in the request before the later
 * checks, which therefore judge the values the site will really use.
 */
#include "core/customer/document_root.hpp"
#include "core/customer/managed_customer.hpp"
#include "core/customer/refusal_answer.hpp"
#include "core/fs/clean_path.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "sites/lifecycle/create_site_request.hpp"
#include "sites/lifecycle/php_version_resolve.hpp"
#include "sites/lifecycle/site_creation.hpp"
#include "sites/lifecycle/site_value_checks.hpp"
#include "sites/site_handler.hpp"
#include "sites/vhosts/vhost_settings_check.hpp"

namespace tamrel::sites {

namespace {

// Checks beyond the request's own fields: every value the site writes into configuration text
// and units, and a document root that stays inside the customer's own home. Returns the error
// and message of a 400 answer.
std::optional<std::pair<std::string, std::string>> checkSiteValues(const CreateSiteRequest& r,
                                                                   const Config& cfg) {
    const std::string home = customer::managedCustomerHome(cfg.webRoot, r.Username);
    // The root is absolute by now, since Create has joined a relative one to the same home. The
    // first failure ends the checks, so one answer names one problem.
    if (auto root = sites::checkRootInsideHome(r.DocumentRoot, home, "document_root"); !root) {
        return std::pair{root.error().text(), "Invalid document_root path"};
    }
    if (auto ok = checkSiteVhostSettings(creationVhostSettings(r), cfg.webRoot); !ok) {
        return std::pair{ok.error().text(), "Invalid site settings"};
    }
    if (auto ok = sites::checkPHPSizes({{"php_memory_limit", r.PHPMemoryLimit},
                                        {"php_upload_max_filesize", r.PHPUploadMaxSize},
                                        {"php_post_max_size", r.PHPPostMaxSize}});
        !ok) {
        return std::pair{ok.error().text(), "Invalid PHP settings"};
    }
    if (auto ok = sites::checkAppCommand(siteAppType(r), r.AppCommand); !ok) {
        return std::pair{ok.error().text(), "Invalid app_command"};
    }
    return std::nullopt;
}

}  // namespace

void sites::SiteHandler::Create(http::Context& ctx) const {
    const Config* cfg = state->cfg;
    auto bound = ctx.bindJsonOr400<CreateSiteRequest>();
    if (!bound) return;
    CreateSiteRequest req = std::move(*bound);

    // The name becomes part of the home path and the vhost file name, so it has to match before
    // its first use below.
    if (!patterns::matches(patterns::customerUsernamePattern(), req.Username)) {
        return ctx.envelope(400, nullptr, "invalid username",
                            "Username must start with a letter and contain only lowercase "
                            "letters, digits, underscores or hyphens (max 32 chars)");
    }
    if (!patterns::matches(patterns::phpVersionPattern(), req.PHPVersion)) {
        return ctx.envelope(400, nullptr, "invalid php_version",
                            "PHP version must match pattern X.Y (e.g. 8.3)");
    }
    // The version is replaced, not refused. If 8.3 is asked for and the resolver returns 8.2, the
    // site is built with 8.2; the caller sees this only in the php_version of the answer, as the
    // warning goes to the log.
    std::string resolved = resolveInstalledPHPVersion(req.PHPVersion);
    if (resolved != req.PHPVersion) {
        logWarn("requested PHP version not installed — falling back",
                {{"requested", req.PHPVersion}, {"using", resolved}, {"domain", req.Domain}});
        req.PHPVersion = resolved;
    }
    if (!patterns::matches(patterns::domainNamePattern(), req.Domain)) {
        return ctx.envelope(400, nullptr, "invalid domain", "Domain contains invalid characters");
    }
    // The root is kept as it was sent, because joining cleans the path: "a/../b" would become "b"
    // below the home and the ".." would no longer be there to find.
    const std::string givenRoot = req.DocumentRoot;
    // An empty root counts as relative too, and is joined to the home like the others.
    if (!req.DocumentRoot.starts_with('/')) {
        req.DocumentRoot =
            fs::joinClean(customer::managedCustomerHome(cfg->webRoot, req.Username), givenRoot);
    }
    if (auto ok = customer::validateDocumentRoot(req.DocumentRoot, cfg->webRoot); !ok) {
        return ctx.envelope(400, nullptr, ok.error().text(), "Invalid document_root path");
    }
    // This looks at the root as sent, not at the joined one, so a ".." is refused even where the
    // cleaned path would stay inside the home.
    if (customer::hasDotDotElement(givenRoot)) {
        return ctx.envelope(400, nullptr, "document_root must not contain \"..\"",
                            "Invalid document_root path");
    }
    if (auto refused = checkSiteValues(req, *cfg)) {
        return ctx.envelope(400, nullptr, refused->first, refused->second);
    }
    // A new name or one of the agent's own customers: a system account would get the pool, the
    // document root and a login shell.
    if (auto managed = customer::requireManagedCustomer(req.Username, cfg->webRoot,
                                                        customer::MissingAccount::allow);
        !managed) {
        return customer::answerCustomerRefusal(ctx, managed.error());
    }
    // The locks are taken inside createSite, not here. Two equal requests can therefore both pass
    // the checks above, and the one that finds the locks held gets its 409 from the refusal below.
    auto created = createSite(*state, req);
    if (!created) return answerRefusal(ctx, created.error());
    ctx.envelope(201, toJson(*created), nullptr, "Site created successfully");
}

}  // namespace tamrel::sites
