// POST /api/v1/sites/:username/staging-vhost: renders, tests and loads a staging vhost.
#include <string>

#include <fmt/format.h>

#include "core/customer/vhost_claim.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/lock/keyed_lock.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_control.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/config_value.hpp"
#include "core/txn/prior_file.hpp"
#include "sites/site_handler.hpp"
#include "sites/lifecycle/site_value_checks.hpp"
#include "sites/vhosts/staging_vhost.hpp"

namespace tamrel::sites {

namespace {

struct StagingVhostRequest {
    std::string PHPVersion;
    std::string StagingPath;
    std::string StagingDomain;

    static constexpr auto fields() {
        using R = StagingVhostRequest;
        return std::tuple{requiredField("php_version", &R::PHPVersion),
                          requiredField("staging_path", &R::StagingPath),
                          requiredField("staging_domain", &R::StagingDomain)};
    }
};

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
    const std::string home = "/var/www/customers/" + user;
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
    auto bound = ctx.bindJson<StagingVhostRequest>();
    if (!bound) return ctx.envelope(400, nullptr, bound.error().text(), "Invalid request body");
    const StagingVhostRequest& r = *bound;
    if (auto ok = checkStagingRequest(r, user); !ok) {
        return ctx.envelope(400, nullptr, ok.error().text(), "Invalid request body");
    }
    auto guard = customerLocks().tryLock({user});
    if (!guard) {
        return ctx.envelope(409, nullptr,
                            fmt::format("another request is changing customer {}", user),
                            "Site change already in progress");
    }

    const std::string path = stagingVhostPath(user, r.StagingDomain);
    if (auto ok = customer::checkVhostClaim(
            *state->cfg, {.customer = user, .serverNames = {r.StagingDomain}, .files = {path}});
        !ok) {
        return ctx.envelope(409, nullptr, ok.error().text(), "Domain wird bereits verwendet");
    }
    auto prior = capturePriorFile(path);
    if (!prior) {
        return ctx.envelope(500, nullptr, prior.error().text(),
                            "Konnte Staging-Vhost nicht schreiben");
    }
    if (auto ok = renderStagingVhost(path, user, r.PHPVersion, r.StagingPath, r.StagingDomain);
        !ok) {
        return ctx.envelope(500, nullptr, ok.error().text(),
                            "Konnte Staging-Vhost nicht schreiben");
    }
    if (auto ok = nginxTest(); !ok) {
        // A broken staging vhost never stays enabled.
        if (auto back = restorePriorFile(*prior); !back) {
            logError("rollback: failed to put the staging vhost back",
                     {{"path", path}, {"error", back.error()}});
        }
        return ctx.envelope(500, nullptr, ok.error().text(), "nginx -t fehlgeschlagen");
    }
    if (auto ok = nginxReload(state->cfg->nginxReloadCmd); !ok) {
        return ctx.envelope(500, nullptr, ok.error().text(), "nginx reload fehlgeschlagen");
    }
    logInfo("staging vhost rendered", {{"username", user}, {"path", path}});
    ctx.envelope(200, Json{{"path", path}}, nullptr, "Staging-Vhost gerendert");
}

}  // namespace tamrel::sites
