/*
 * Turns a reconfigure request into vhost settings and rewrites the site's nginx and Apache vhosts
 * as one web-server change. applySiteVhostChange hands a callback to the transaction: the old
 * domain's files go first, stale vhosts of the new domain follow, and then one of two writers
 * fills the site's nginx path. Both writers use that same path, so a change of handler replaces
 * the file. An error returned by the callback fails the change, while a2ensite and Apache reload
 * problems do not.
 */
#include "sites/reconfigure/reconfigure_vhost.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/fs/file_exists.hpp"
#include "core/fs/read_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/webserver_change.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/tmpl/write_template.hpp"
#include "core/txn/config_transaction.hpp"
#include "sites/accounts/customer_files.hpp"
#include "sites/lifecycle/site_conflicts.hpp"
#include "sites/vhosts/apache_backend.hpp"
#include "sites/vhosts/apache_vhost.hpp"
#include "sites/vhosts/provision_nginx_vhost.hpp"
#include "sites/vhosts/stale_vhosts.hpp"

namespace tamrel::sites {

// Request validation calls this too, so the settings are checked with the same mapping before a
// file is touched. The designated initializers must stay in the order in which SiteVhostSettings
// declares its members.
SiteVhostSettings reconfigureVhostSettings(const std::string& user,
                                           const ReconfigureSiteRequest& r) {
    return {.Username = user,
            .Domain = r.Domain,
            .Aliases = r.Aliases,
            .PreviewDomain = r.PreviewDomain,
            .DocumentRoot = r.DocumentRoot,
            .PHPVersion = r.PHPVersion,
            .AppType = r.AppType,
            .AppPort = r.AppPort,
            .RedirectHTTPToHTTPS = r.RedirectHTTPToHTTPS,
            .Performance = r.Performance,
            .Access = r.Access,
            .Subdomains = r.Subdomains};
}

namespace {

// The Apache vhost of `domain` exists and was written for this customer.
bool ownApacheVhost(const std::string& domain, const std::string& user) {
    // A file that cannot be read gives no text and counts as not owned, so the callers then
    // neither disable nor delete anything.
    auto text = fs::readFile(apacheVhostPath(domain));
    return text && vhostFileCustomer(*text) == user;
}

exec::CheckedRun runCombined(std::vector<std::string> argv) {
    return exec::runChecked(std::move(argv), {.capture = exec::Capture::combined});
}

// Returns no error: a missing file is skipped and a foreign one stays. It runs only inside the
// transaction callback, which is what allows the deleted files to come back when the change is
// refused.
void leaveOldDomain(const Config& cfg, const VhostUpdate& u) {
    const std::string old = siteVhostPath(cfg, u.user, u.oldDomain);
    if (fs::fileExists(old)) {
        // The path is derived from customer and domain names alone, so the owner is read from the
        // file itself before it is deleted.
        if (vhostFileBelongsTo(old, u.user)) {
            ::unlink(old.c_str());
            logInfo("removed old nginx vhost after domain change", {{"old", old}});
        } else {
            logWarn("old nginx vhost belongs to another customer, left in place", {{"old", old}});
        }
    }
    // a2dissite runs before the file is deleted, because it removes the link in sites-enabled;
    // deleting first would leave that link pointing at nothing in the meantime.
    if (ownApacheVhost(u.oldDomain, u.user)) {
        (void)runCombined({"a2dissite", u.oldDomain});
        ::unlink(apacheVhostPath(u.oldDomain).c_str());
        logInfo("removed old apache vhost after domain change",
                {{"old", apacheVhostPath(u.oldDomain)}});
    }
}

// Writes nginx as a proxy in front of an Apache backend. A backend that is not ready or a template
// that cannot be written returns an error and ends the change; the two Apache commands after that
// only report their failure.
Result<void> writeBehindApache(const SiteHandlerState& handler, const VhostUpdate& u,
                               const std::string& path, std::vector<std::string>& warnings) {
    const std::string& domain = u.request.Domain;
    if (auto ready = ensureApacheBackendReady(); !ready) return ready;
    if (auto ok = tmpl::writeTemplate(*handler.nginxProxyTmpl, path,
                                      vhostTemplateData(u.vhost, u.logsRoot));
        !ok) {
        return wrap("write nginx proxy", ok.error());
    }
    // The vhost file has to exist before a2ensite runs, since a2ensite refuses a site that has no
    // configuration file.
    if (auto ok = tmpl::writeTemplate(*handler.apacheTmpl, apacheVhostPath(domain),
                                      apacheTemplateData(u.apacheVhost));
        !ok) {
        return wrap("write apache vhost", ok.error());
    }
    if (exec::CheckedRun enabled = runCombined({"a2ensite", domain}); !enabled.ok()) {
        logWarn("a2ensite failed during reconfigure",
                {{"domain", domain}, {"error", *enabled.failure}, {"output", enabled.said()}});
    }
    // Unlike the a2ensite failure, which reaches the log alone, a failed reload is also added to
    // warnings for the caller to pass on.
    if (exec::CheckedRun reloaded = systemd::reload("apache2"); !reloaded.ok()) {
        logWarn("apache reload failed during reconfigure",
                {{"domain", domain}, {"error", *reloaded.failure}, {"output", reloaded.said()}});
        warnings.push_back(fmt::format("Apache reload: {}", reloaded.failure->text()));
    }
    return {};
}

// Writes the nginx vhost that serves the site without Apache. An Apache vhost this customer still
// has for the domain, as after a switch away from the Apache handler, is disabled and deleted
// first, and Apache is reloaded only in that case.
Result<void> writeForFPM(const SiteHandlerState& handler, const VhostUpdate& u,
                         const std::string& path) {
    const std::string& domain = u.request.Domain;
    if (ownApacheVhost(domain, u.user)) {
        (void)runCombined({"a2dissite", domain});
        ::unlink(apacheVhostPath(domain).c_str());
        (void)systemd::reload("apache2");
    }
    if (auto ok =
            tmpl::writeTemplate(*handler.nginxTmpl, path, vhostTemplateData(u.vhost, u.logsRoot));
        !ok) {
        return wrap("write nginx vhost", ok.error());
    }
    return {};
}

}  // namespace

Result<void> applySiteVhostChange(const SiteHandlerState& handler, const VhostUpdate& u,
                                  std::vector<std::string>& warnings) {
    const Config& cfg = *handler.cfg;
    const std::string& domain = u.request.Domain;
    const std::string path = siteVhostPath(cfg, u.user, domain);
    return nginx::applyWebserverChange(
        cfg, fmt::format("reconfigure {} {}", u.user, domain), [&]() -> Result<void> {
            // Inside the transaction: a result nginx refuses puts the old domain's vhosts and the
            // vhosts moved aside back with everything else.
            if (!u.oldDomain.empty()) leaveOldDomain(cfg, u);
            // Receives the site's own path as well as the domain, to tell the file written next
            // from other vhosts of the same domain. It runs before the write so that both do not
            // serve the domain at once.
            disableStaleVhosts(cfg.nginxConfigDir, domain, path);
            return u.apacheHandler ? writeBehindApache(handler, u, path, warnings)
                                   : writeForFPM(handler, u, path);
        });
}

}  // namespace tamrel::sites
