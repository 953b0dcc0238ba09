/*
 * Creates and deletes the vhost that redirects a domain, each as one webserver transaction. Both
 * directions build a claim over the same two file paths and have it checked, then change the files
 * in a callback given to nginx::applyWebserverChange, and turn a failed transaction into a 500
 * refusal. The aliases and the target must have passed checkRedirectValues before a creation,
 * because createRedirectVhost hands them to the template without checking them again.
 */
#include "sites/vhosts/redirect_vhost_changes.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/certchain/ssl_paths.hpp"
#include "core/customer/vhost_claim.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_probes.hpp"
#include "core/nginx/webserver_change.hpp"
#include "core/text/config_value.hpp"
#include "core/tmpl/write_template.hpp"
#include "core/txn/config_transaction.hpp"

namespace tamrel::sites {

namespace {

// Vhost and link share this one name rule: "example.com" gives "<dir>/example.com.conf". The
// domain is not checked here, so callers pass one that has matched the domain pattern.
std::string redirectFile(const std::string& dir, const std::string& domain) {
    return fmt::format("{}/{}.conf", dir, domain);
}

// A redirect belongs to no customer: its names must not be another customer's, and its files
// must not be a customer's vhost ("<user>-<domain>.conf" of one site is "<domain>.conf" of
// another domain's redirect).
customer::VhostClaim redirectClaim(const std::string& domain, std::vector<std::string> aliases,
                                   const NginxTransactionPaths& paths) {
    // The domain itself comes first, followed by the aliases; a deletion passes no aliases and
    // claims the domain alone.
    std::vector<std::string> names{domain};
    names.insert(names.end(), std::make_move_iterator(aliases.begin()),
                 std::make_move_iterator(aliases.end()));
    return {.customer = "",
            .serverNames = std::move(names),
            .files = {redirectFile(paths.sitesAvailable, domain),
                      redirectFile(paths.sitesEnabled, domain)}};
}

}  // namespace

// The first bad value ends the check, aliases before the target. A request without aliases passes,
// but an empty entry in the list does not.
Result<void> checkRedirectValues(const CreateRedirectVhostRequest& r) {
    for (const std::string& alias : r.Aliases) {
        if (alias.empty()) return fail("invalid alias: empty", ErrorCode::invalidInput);
        if (auto ok = text::checkConfigValue("alias", alias, text::ConfigSyntax::nginx); !ok) {
            return ok;
        }
    }
    if (r.RedirectURL.empty()) return fail("invalid redirect_url: empty", ErrorCode::invalidInput);
    return text::checkConfigValue("redirect_url", r.RedirectURL, text::ConfigSyntax::nginx);
}

Outcome<> createRedirectVhost(const SiteHandlerState& handler, const CreateRedirectVhostRequest& r,
                              const NginxTransactionPaths& paths) {
    const Config& cfg = *handler.cfg;
    if (auto ok = customer::checkVhostClaim(cfg, redirectClaim(r.Domain, r.Aliases, paths)); !ok) {
        return refuse(409, ok.error().text(), "Domain wird bereits verwendet");
    }
    // The callback below dereferences this pointer, so a missing template is refused before a
    // transaction is started.
    if (!handler.nginxRedirectTmpl) {
        return refuse(500, "nginx_redirect.tmpl is not built in",
                      "Redirect-Vhost abgebrochen — nginx zurückgerollt");
    }
    // 0 is what the field holds when the request names no type: 0 gives 301, while 302 stays 302.
    const std::int64_t type = r.RedirectType == 0 ? 301 : r.RedirectType;
    // A certificate found for the domain turns HTTPS on even when the request did not ask for it:
    // found true and SSLEnabled false still render HTTPS. The request can switch it on but not
    // off.
    const SSLPaths ssl = resolveSSLPaths(r.Domain);
    const Json data{{"Domain", r.Domain},
                    {"Aliases", r.Aliases},
                    {"RedirectURL", r.RedirectURL},
                    {"RedirectType", type},
                    {"SSLEnabled", ssl.found || r.SSLEnabled},
                    {"SSLCertificate", ssl.certificate},
                    {"SSLCertificateKey", ssl.key},
                    {"HasQuic", nginx::hasQuicSupport()}};
    const std::string file = redirectFile(paths.sitesAvailable, r.Domain);
    const std::string link = redirectFile(paths.sitesEnabled, r.Domain);

    auto done = nginx::applyWebserverChange(
        cfg, "create-redirect " + r.Domain,
        [&]() -> Result<void> {
            // The vhost is written before the link is touched, so a failed write leaves the
            // enabled directory as it was.
            if (auto ok = tmpl::writeTemplate(*handler.nginxRedirectTmpl, file, data); !ok) {
                return wrap("write redirect vhost", ok.error());
            }
            ::unlink(link.c_str());
            // symlink fails with EEXIST when the name is taken, so an older link is removed first
            // and a second creation for the same domain can replace the first. The result of
            // unlink is not needed: a missing link is the normal case, and a name that could not
            // be removed shows up as the symlink error.
            if (::symlink(file.c_str(), link.c_str()) != 0) {
                return fail(fmt::format("enable redirect vhost: symlink {} {}: {}", file, link,
                                        std::strerror(errno)));
            }
            return {};
        },
        {}, paths);
    if (!done) {
        logError("redirect vhost create failed (rolled back)",
                 {{"domain", r.Domain}, {"error", done.error()}});
        return refuse(500, done.error().text(), "Redirect-Vhost abgebrochen — nginx zurückgerollt");
    }
    logInfo(
        "redirect vhost created",
        {{"domain", r.Domain}, {"target", r.RedirectURL}, {"type", type}, {"ssl", r.SSLEnabled}});
    return {};
}

Outcome<> deleteRedirectVhost(const Config& cfg, const std::string& domain,
                              const NginxTransactionPaths& paths) {
    // Only the files are checked, not the server names, because a deletion claims no name; this
    // keeps it from removing a customer's vhost that has the same file name.
    if (auto ok = customer::checkVhostFiles(redirectClaim(domain, {}, paths)); !ok) {
        return refuse(409, ok.error().text(), "Vhost gehört nicht zu dieser Weiterleitung");
    }
    auto done = nginx::applyWebserverChange(
        cfg, "delete-redirect " + domain,
        [&]() -> Result<void> {
            ::unlink(redirectFile(paths.sitesEnabled, domain).c_str());
            ::unlink(redirectFile(paths.sitesAvailable, domain).c_str());
            // The link goes before the file it points to, so the enabled directory holds no
            // dangling link in between.
            return {};
        },
        {}, paths);
    if (!done) {
        logError("redirect vhost delete failed (rolled back)",
                 {{"domain", domain}, {"error", done.error()}});
        return refuse(500, done.error().text(),
                      "Redirect-Löschung abgebrochen — nginx zurückgerollt");
    }
    logInfo("redirect vhost deleted", {{"domain", domain}});
    return {};
}

}  // namespace tamrel::sites
