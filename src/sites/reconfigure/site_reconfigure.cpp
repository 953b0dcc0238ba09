/*
 * Answers the reconfigure route: it validates the request, normalizes a few values and hands the
 * result to reconfigureSite. Cheap pattern checks on the username, PHP version and domain come
 * first, then the document root is made absolute, and checkValues goes through the remaining
 * values. The managed-customer check follows, and only then does the change itself start. Each
 * refusal ends the handler with its own answer, so a request that fails here has changed nothing
 * on the host.
 */
#include <optional>
#include <string>

#include "core/customer/customer_paths.hpp"
#include "core/customer/document_root.hpp"
#include "core/customer/managed_customer.hpp"
#include "core/customer/refusal_answer.hpp"
#include "core/fs/clean_path.hpp"
#include "core/http/context.hpp"
#include "core/patterns/patterns.hpp"
#include "sites/apps/app_service.hpp"
#include "sites/lifecycle/create_site_request.hpp"
#include "sites/lifecycle/site_value_checks.hpp"
#include "sites/reconfigure/reconfigure_site.hpp"
#include "sites/reconfigure/reconfigure_vhost.hpp"
#include "sites/site_handler.hpp"
#include "sites/vhosts/vhost_settings_check.hpp"

namespace tamrel::sites {

namespace {

// Why a request is refused with 400.
struct ValueRefusal {
    // The precise cause, such as the text of a failed check; Reconfigure sends it as the error of
    // the envelope.
    std::string error;
    // The short, general sentence sent beside the error.
    std::string message;
};

// Every value that reaches a path, a unit or configuration text, checked with the patterns site
// creation uses; document roots, the subdomains' included, stay inside the customer's own home
// with no link on the way.
std::optional<ValueRefusal> checkValues(const Config& cfg, const std::string& user,
                                        const ReconfigureSiteRequest& r) {
    // Expects r.DocumentRoot to be absolute already and the two old values to be filtered, so
    // Reconfigure calls this after those steps. The checks run in order and the first failure is
    // the one reported.
    const std::string home = customer::managedCustomerHome(cfg.webRoot, user);
    if (auto ok = checkRootInsideHome(r.DocumentRoot, home, "document_root"); !ok) {
        return ValueRefusal{ok.error().text(), "Invalid document_root"};
    }
    for (const SubdomainRequestEntry& sub : r.Subdomains) {
        // An empty root is allowed for a subdomain and has no path to check; without this skip the
        // request would be judged on an empty path.
        if (sub.DocumentRoot.empty()) continue;
        if (auto ok = checkRootInsideHome(sub.DocumentRoot, home, "subdomain document_root"); !ok) {
            return ValueRefusal{ok.error().text(), "Invalid request body"};
        }
    }
    // Builds the settings with the function that belongs to the vhost step, so a field added to
    // that mapping is handed to this check without further work here.
    if (auto ok = checkSiteVhostSettings(reconfigureVhostSettings(user, r), cfg.webRoot); !ok) {
        return ValueRefusal{ok.error().text(), "Invalid request body"};
    }
    if (auto ok = checkPHPSizes({{"php_memory_limit", r.PHPMemoryLimit},
                                 {"php_upload_max_size", r.PHPUploadMaxSize},
                                 {"php_post_max_size", r.PHPPostMaxSize}});
        !ok) {
        return ValueRefusal{ok.error().text(), "Invalid request body"};
    }
    // The message names the JSON key and not the C++ member, so the sender can find the value in
    // its own request.
    if (!patterns::matches(patterns::phpErrorReportingPattern(), r.PHPIni.errorReporting)) {
        return ValueRefusal{"invalid php_error_reporting", "Invalid request body"};
    }
    if (!patterns::matches(patterns::phpDisableFunctionsPattern(),
                           r.PHPIni.disableFunctionsExtra)) {
        return ValueRefusal{"invalid php_disable_functions_extra", "Invalid request body"};
    }
    // The command is checked against the normalized application type, while the request itself
    // keeps the type as it was sent.
    if (auto ok = checkAppCommand(normalizedAppType(r.AppType), r.AppCommand); !ok) {
        return ValueRefusal{ok.error().text(), "Invalid request body"};
    }
    return std::nullopt;
}

}  // namespace

// The username comes from the path and is checked before it is used to build the home directory or
// any file name.
void SiteHandler::Reconfigure(http::Context& ctx) const {
    const Config& cfg = *state->cfg;
    const std::string user(ctx.param("username"));
    if (!patterns::matches(patterns::customerUsernamePattern(), user)) {
        return ctx.envelope(400, nullptr, "invalid username", "Invalid username");
    }
    // On failure the helper has already answered with 400, so the handler must return without
    // writing a second response.
    auto bound = ctx.bindJsonOr400<ReconfigureSiteRequest>();
    if (!bound) return;
    ReconfigureSiteRequest r = std::move(*bound);
    if (!patterns::matches(patterns::phpVersionPattern(), r.PHPVersion)) {
        return ctx.envelope(400, nullptr, "invalid php_version", "PHP version must match X.Y");
    }
    if (!patterns::matches(patterns::domainNamePattern(), r.Domain)) {
        return ctx.envelope(400, nullptr, "invalid domain", "Invalid domain");
    }
    const std::string home = customer::managedCustomerHome(cfg.webRoot, user);
    // Keeps the text as sent, because r.DocumentRoot may be replaced by the joined path on the
    // next line and the ".." check further down needs the original.
    const std::string givenRoot = r.DocumentRoot;
    if (!givenRoot.starts_with('/')) r.DocumentRoot = fs::joinClean(home, givenRoot);
    if (auto ok = customer::validateDocumentRoot(r.DocumentRoot, cfg.webRoot); !ok) {
        return ctx.envelope(400, nullptr, ok.error().text(), "Invalid document_root");
    }
    // Looks at the original text because a cleaned path no longer shows the element: "a/../b"
    // would have become "b" below the home and passed unnoticed.
    if (customer::hasDotDotElement(givenRoot)) {
        return ctx.envelope(400, nullptr, "document_root must not contain \"..\"",
                            "Invalid document_root");
    }
    // The old values are only hints about what to tidy up, so a malformed one is emptied instead
    // of refused. For the vhosts an empty old domain means the site keeps its domain, and no old
    // vhost is removed.
    if (!patterns::matches(patterns::domainNamePattern(), r.OldDomain)) r.OldDomain.clear();
    if (!patterns::matches(patterns::phpVersionPattern(), r.OldPHPVersion)) r.OldPHPVersion.clear();
    if (auto refused = checkValues(cfg, user, r)) {
        return ctx.envelope(400, nullptr, refused->error, refused->message);
    }
    // Only the agent's own customers: a system account would get the pool, the document root
    // and a login shell.
    if (auto managed = customer::requireManagedCustomer(user, cfg.webRoot); !managed) {
        return customer::answerCustomerRefusal(ctx, managed.error());
    }

    // The request is moved away here and must not be read afterwards; the answer is built from the
    // returned result alone.
    auto done = reconfigureSite(*state, user, std::move(r));
    if (!done) return answerRefusal(ctx, done.error());
    ctx.envelope(200, toJson(*done), nullptr, "Site reconfigured successfully");
}

}  // namespace tamrel::sites
