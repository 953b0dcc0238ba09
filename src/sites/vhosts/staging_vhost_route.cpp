// POST /api/v1/sites/:username/staging-vhost: renders, tests and loads a staging vhost.
#include <string>

#include <fmt/format.h>

#include "core/customer/customer_paths.hpp"
#include "core/customer/refusal_answer.hpp"
#include "core/http/context.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/config_value.hpp"
#include "sites/lifecycle/site_value_checks.hpp"
#include "sites/site_handler.hpp"
#include "sites/vhosts/staging_vhost_change.hpp"

namespace tamrel::sites {

namespace {

// The values renderStagingVhost checks, and where the staging path lies: a staging directory
// inside the customer's own home ("…/staging…"), no ".." and no symbolic link on the way, as a
// site's document root. The vhost serves it as root, so a link would publish another tree.
Result<void> checkStagingRequest(const StagingVhostRequest& r, const std::string& user) {
    if (!patterns::matches(patterns::domainNamePattern(), r.StagingDomain)) {
        return fail("invalid staging_domain");
    }
    if (!patterns::matches(patterns::phpVersionPattern(), r.PHPVersion)) {
        return fail("invalid php_version");
    }
    if (auto ok = text::checkConfigValue("staging_path", r.StagingPath, text::ConfigSyntax::nginx);
        !ok) {
        return ok;
    }
    const std::string home = std::string(customer::fixedCustomersRoot) + "/" + user;
    if (!r.StagingPath.starts_with(home + "/") || r.StagingPath.find("..") != std::string::npos ||
        r.StagingPath.find("staging") == std::string::npos) {
        return fail(fmt::format(
            "invalid staging_path: must lie in {}/, contain \"staging\" and no \"..\"", home));
    }
    return checkRootInsideHome(r.StagingPath, home, "staging_path");
}

}  // namespace

void SiteHandler::RenderStagingVhost(http::Context& ctx) const {
    const std::string user(ctx.param("username"));
    if (!patterns::matches(patterns::customerUsernamePattern(), user)) {
        return ctx.envelope(400, nullptr, "invalid username", "");
    }
    if (!customer::admitManagedCustomer(ctx, user, state->cfg->webRoot)) return;
    auto bound = ctx.bindJsonOr400<StagingVhostRequest>();
    if (!bound) return;
    const StagingVhostRequest& r = *bound;
    if (auto ok = checkStagingRequest(r, user); !ok) {
        return ctx.envelope(400, nullptr, ok.error().text(), "Invalid request body");
    }
    auto rendered = renderSiteStagingVhost(*state->cfg, user, r);
    if (!rendered) return answerRefusal(ctx, rendered.error());
    ctx.envelope(200, toJson(*rendered), nullptr, "Staging-Vhost gerendert");
}

}  // namespace tamrel::sites
