#include "sites/vhosts/provision_nginx_vhost.hpp"

#include "core/nginx/nginx_change.hpp"
#include "core/tmpl/write_template.hpp"
#include "core/txn/prior_file.hpp"
#include "core/txn/refusal_answer.hpp"
#include "sites/lifecycle/creation_undo.hpp"
#include "sites/vhosts/apache_vhost.hpp"
#include "sites/vhosts/stale_vhosts.hpp"
#include "sites/vhosts/waf_exclusions.hpp"

namespace tamrel::sites {

SiteVhostSettings creationVhostSettings(const CreateSiteRequest& r) {
    return {.Username = r.Username,
            .Domain = r.Domain,
            .DocumentRoot = r.DocumentRoot,
            .PHPVersion = r.PHPVersion,
            .AppType = siteAppType(r),
            .AppPort = r.AppPort,
            .RedirectHTTPToHTTPS = r.RedirectHTTPToHTTPS,
            .Performance = {.GzipEnabled = true,
                            .GzipLevel = 5,
                            .BrowserCacheTTL = 365,
                            .XMLRPCBlocked = true,
                            .ClientMaxBodySize = 2048},
            .Access = {.WafEnabled = r.WafEnabled}};
}

std::string siteVhostPath(const Config& cfg, const std::string& user, const std::string& domain) {
    return cfg.nginxConfigDir + "/" + user + "-" + domain + ".conf";
}

Result<void> provisionNginxVhost(const SiteHandlerState& handler, CreationUndo& undo,
                                 const CreateSiteRequest& request) {
    const Config& cfg = *handler.cfg;
    const std::string path = siteVhostPath(cfg, request.Username, request.Domain);

    // Another site's vhost is moved aside, never lost: a failed creation puts it back.
    std::vector<MovedVhost> moved = disableStaleVhosts(cfg.nginxConfigDir, request.Domain, path);
    if (!moved.empty()) {
        if (auto noted = undo.add(creation_undo::restoreMovedVhosts(moved)); !noted) {
            restoreMovedVhosts(moved);
            return std::unexpected(noted.error());
        }
    }

    if (request.WafEnabled) {
        if (auto ok = EnsureWafExclusionFile(request.Username); !ok) {
            return wrap("ensure WAF exclusion file", ok.error());
        }
    }
    const bool apache = request.PHPHandler == "apache";
    Json data = vhostTemplateData(buildSiteVhostData(creationVhostSettings(request)));

    // Apache's backend vhost first: the nginx vhost is written under the web server's lock and
    // taken up right after.
    if (apache) {
        if (auto ok = provisionApacheVhost(handler, undo, request); !ok) return ok;
    }
    auto prior = capturePriorFile(path);
    const char* writeContext =
        apache ? "write nginx proxy vhost config" : "write nginx vhost config";
    if (!prior) return wrap(writeContext, prior.error());
    auto vhostUndo =
        undo.add(creation_undo::restoreFile(*prior, "rollback: failed to remove nginx config"));
    if (!vhostUndo) return std::unexpected(vhostUndo.error());
    const tmpl::Template& tmpl = apache ? *handler.nginxProxyTmpl : *handler.nginxTmpl;

    // Creations running at the same time share one test and reload; a refused test puts back
    // the vhost file of the creation it names, or of every creation when it names none of them.
    auto takenUp =
        nginx::applyChange({.label = "site vhost",
                            .reload = {.by = nginx::Reload::shared, .command = cfg.nginxReloadCmd},
                            .files = {path}},
                           [&]() -> Result<ChangeMade> {
                               if (auto ok = tmpl::writeTemplate(tmpl, path, data); !ok) {
                                   return wrap(writeContext, ok.error());
                               }
                               return ChangeMade::written;
                           });
    if (takenUp) return {};
    const ServiceRefusal& refusal = takenUp.error();
    // The refused vhost is put back already: the creation's undo leaves it alone.
    if (refusal.step == ServiceRefusal::Step::check) undo.drop(*vhostUndo);
    return errorFor(refusal,
                    {.check = {.context = "nginx config test failed after vhost generation"},
                     .reload = {.context = "nginx reload"},
                     .byWhich = {{ServiceRefusal::Step::capture, 0, {.context = writeContext}}}});
}

}  // namespace tamrel::sites
