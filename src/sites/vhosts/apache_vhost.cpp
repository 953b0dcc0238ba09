/*
 * Renders a new site's Apache vhost and takes it into service. The request becomes settings, then
 * an ApacheVhostData record, then the JSON the template reads. The domain's earlier file and
 * enabled state are captured first and handed to the creation's undo before anything is written;
 * then one service change writes, tests, enables and reloads.
 */
#include "sites/vhosts/apache_vhost.hpp"

#include <sys/stat.h>

#include "core/apache/apache_paths.hpp"
#include "core/exec/checked_run.hpp"
#include "core/log/log.hpp"
#include "core/sitelogs/site_log_paths.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/tmpl/write_template.hpp"
#include "core/txn/prior_file.hpp"
#include "core/txn/refusal_answer.hpp"
#include "core/txn/service_change.hpp"
#include "sites/vhosts/apache_backend.hpp"
#include "sites/vhosts/provision_nginx_vhost.hpp"

namespace tamrel::sites {

namespace {

// lstat looks at the link itself, so a link whose target is missing still counts as enabled.
bool siteEnabled(const std::string& domain) {
    struct stat st {};
    return ::lstat(apache::enabledSiteConf(domain).c_str(), &st) == 0;
}

// A failure is only logged, and the reload that follows still runs.
void enableSite(const std::string& domain) {
    exec::CheckedRun enabled =
        exec::runChecked({"a2ensite", domain}, {.capture = exec::Capture::combined});
    if (!enabled.ok()) {
        logWarn("a2ensite failed",
                {{"domain", domain}, {"error", *enabled.failure}, {"output", enabled.said()}});
    }
}

void logRestoreFailure(const PriorFile& prior, const Error& error) {
    // No content means the domain had no file before, so putting back meant removing the new one.
    logError(prior.content ? "rollback: failed to restore apache config"
                           : "rollback: failed to remove apache config",
             {{"error", error}, {"path", prior.path}});
}

}  // namespace

ApacheVhostData apacheVhostData(const SiteVhostSettings& s) {
    const VhostPerformance perf = servedPerformance(s.Performance);
    // One Mbps is 1024 / 8 = 128 KB/s, so a limit of 10 Mbps gives 1280 KB/s, and 0 stays 0, no
    // limit, in both units.
    return {
        .Username = s.Username,
        .Domain = s.Domain,
        .PreviewDomain = s.PreviewDomain,
        .DocumentRoot = s.DocumentRoot,
        .PHPVersion = s.PHPVersion,
        .GzipEnabled = perf.GzipEnabled,
        .BrowserCacheTTL = perf.BrowserCacheTTL,
        .XMLRPCBlocked = perf.XMLRPCBlocked,
        .ClientMaxBodySize = perf.ClientMaxBodySize,
        .BandwidthLimitMbps = s.Access.BandwidthLimitMbps,
        .BandwidthLimitKBps = s.Access.BandwidthLimitMbps * 128,
        .AllowIPs = s.Access.AllowIPs,
        .DenyIPs = s.Access.DenyIPs,
    };
}

// The keys are the names the template looks up, so renaming one here means renaming it there too.
Json apacheTemplateData(const ApacheVhostData& d) {
    return Json{
        {"Username", d.Username},
        {"LogDir", sitelogs::siteLogDir(d.Username)},
        {"Domain", d.Domain},
        {"PreviewDomain", d.PreviewDomain},
        {"DocumentRoot", d.DocumentRoot},
        {"PHPVersion", d.PHPVersion},
        {"GzipEnabled", d.GzipEnabled},
        {"BrowserCacheTTL", d.BrowserCacheTTL},
        {"XMLRPCBlocked", d.XMLRPCBlocked},
        {"ClientMaxBodySize", d.ClientMaxBodySize},
        {"BandwidthLimitMbps", d.BandwidthLimitMbps},
        {"BandwidthLimitKBps", d.BandwidthLimitKBps},
        {"AllowIPs", d.AllowIPs},
        {"DenyIPs", d.DenyIPs},
    };
}

std::string apacheVhostPath(const std::string& domain) {
    return apache::siteConf(domain);
}

Result<void> provisionApacheVhost(const SiteHandlerState& handler, CreationUndo& undo,
                                  const CreateSiteRequest& request) {
    if (auto ready = ensureApacheBackendReady(); !ready) return ready;

    const std::string& domain = request.Domain;
    const std::string path = apacheVhostPath(domain);
    // Read before the write below replaces the file; both the undo step and undoOwn put back this
    // copy.
    auto prior = capturePriorFile(path);
    if (!prior) return wrap("write apache vhost config", prior.error());
    const bool wasEnabled = siteEnabled(domain);

    const ApacheVhostData data = apacheVhostData(creationVhostSettings(request));
    // Noted before the first write, so a failure from here on finds its undo step in place. If it
    // cannot be noted, nothing has been written yet.
    if (auto noted = undo.add(creation_undo::apacheVhost(domain, wasEnabled, *prior)); !noted) {
        return std::unexpected(noted.error());
    }
    // A refused test puts the vhost back at once; a failed reload leaves it to the creation's
    // undo, which also knows whether the site was enabled before.
    bool written = false;
    // Declared outside the plan because the reload's outcome does not decide the service change:
    // `regardless` wraps that step, and the result is judged after the change was applied.
    exec::CheckedRun reloaded;
    const ServiceRules plan{
        .service = "apache",
        .checks = {stepOf(apacheConfigTest)},
        .reloads = {regardless([&] {
            // Enabling comes before the reload, since Apache loads a site only through its link in
            // sites-enabled.
            enableSite(domain);
            reloaded = systemd::reload("apache2");
        })},
        .undoOwn =
            [&] {
                // When the template could not be written, the flag is still false and there is
                // nothing of this change to put back.
                if (!written) return;
                if (auto ok = restorePriorFile(*prior); !ok) logRestoreFailure(*prior, ok.error());
            },
    };
    auto applied = applyServiceChange(plan, writing([&]() -> Result<void> {
                                          auto ok = tmpl::writeTemplate(*handler.apacheTmpl, path,
                                                                        apacheTemplateData(data));
                                          if (!ok) {
                                              return wrap("write apache vhost config", ok.error());
                                          }
                                          written = true;
                                          return {};
                                      }));
    if (!applied) {
        return errorFor(applied.error(), {.check = {.context = "apache config test failed"}});
    }
    // Reached only once the change was applied, so `reloaded` holds the outcome of a reload that
    // ran. The vhost file stays in place here.
    if (!reloaded.ok()) {
        return std::unexpected(reloaded.errorAs("apache reload failed"));
    }
    return {};
}

}  // namespace tamrel::sites
