// POST /api/v1/sites/:username/suspend and …/restore: the site's vhost swapped for the blocked
// page and back, inside the nginx transaction.
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/lock/keyed_lock.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_probes.hpp"
#include "core/patterns/patterns.hpp"
#include "core/tmpl/embedded.hpp"
#include "core/txn/config_transaction.hpp"
#include "sites/vhosts/foreign_vhost.hpp"
#include "sites/vhosts/provision_nginx_vhost.hpp"
#include "sites/site_handler.hpp"
#include "sites/vhosts/ssl_paths.hpp"
#include "sites/states/suspended_vhost.hpp"

namespace tamrel::sites {

namespace {

struct SiteDomainRequest {
    std::string Domain;

    static constexpr auto fields() {
        return std::tuple{requiredField("domain", &SiteDomainRequest::Domain)};
    }
};

constexpr std::string_view blockedPageDir = "/var/www/suspended";

constexpr std::string_view blockedPage =
    "<!DOCTYPE html>\n"
    "<html lang=\"de\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<title>Website gesperrt</title>\n"
    "<style>body{font-family:sans-serif;text-align:center;padding:80px 20px;background:#f8fafc;"
    "color:#334155}h1{color:#ef4444;font-size:28px}p{font-size:16px;color:#64748b}</style>\n"
    "</head>\n"
    "<body>\n"
    "<h1>Website gesperrt</h1>\n"
    "<p>Diese Website wurde vorübergehend deaktiviert. Bitte kontaktieren Sie Ihren "
    "Hosting-Anbieter.</p>\n"
    "</body>\n"
    "</html>\n";

// The checks Suspend and Restore share; their refusals carry the key "error" alone. Returns the
// domain, or nothing once answered.
std::optional<std::string> checkedDomain(http::Context& ctx, const std::string& user) {
    if (!patterns::matches(patterns::customerUsernamePattern(), user)) {
        ctx.json(400, Json{{"error", "invalid username"}});
        return std::nullopt;
    }
    auto bound = ctx.bindJson<SiteDomainRequest>();
    if (!bound) {
        ctx.json(400, Json{{"error", bound.error().text()}});
        return std::nullopt;
    }
    if (!patterns::matches(patterns::domainNamePattern(), bound->Domain)) {
        ctx.json(400, Json{{"error", "invalid domain"}});
        return std::nullopt;
    }
    return std::move(bound->Domain);
}

// The customer's lock, or nothing once answered; also refuses a vhost of another customer
// whose name only looks like this customer's.
std::optional<KeyedLocks::Guard> lockCustomerVhost(http::Context& ctx, const std::string& user,
                                                   const std::string& vhost) {
    auto guard = customerLocks().tryLock({user});
    if (!guard) {
        ctx.envelope(409, nullptr, fmt::format("another request is changing customer {}", user),
                     "Site change already in progress");
    } else if (auto foreign = foreignVhostFile({vhost, suspendedBackupPath(vhost)}, user)) {
        ctx.envelope(409, nullptr, fmt::format("{} belongs to another customer", *foreign),
                     "Vhost belongs to another customer");
        guard.reset();
    }
    return guard;
}

void writeBlockedPage() {
    std::error_code ignored;
    std::filesystem::create_directories(blockedPageDir, ignored);
    (void)fs::writeFile(std::string(blockedPageDir) + "/index.html", blockedPage, {.mode = 0644});
}

}  // namespace

void SiteHandler::Suspend(http::Context& ctx) const {
    const std::string user(ctx.param("username"));
    auto domain = checkedDomain(ctx, user);
    if (!domain) return;

    // Parsed on every call: a suspension is rare, and the template is not one the handler holds.
    auto text = tmpl::findEmbeddedTemplate("nginx_suspended.tmpl");
    Result<tmpl::Template> parsed = fail("nginx_suspended.tmpl is not built in");
    if (text) parsed = tmpl::Template::parse("nginx_suspended.tmpl", *text, vhostTemplateFuncs());
    if (!parsed) {
        logError("failed to parse suspended template", {{"error", parsed.error()}});
        return ctx.json(500, Json{{"error", "template error"}});
    }
    const SSLPaths ssl = resolveSSLPaths(*domain);
    auto rendered = parsed->render(Json{{"Domain", *domain},
                                        {"SSLCertificate", ssl.certificate},
                                        {"SSLCertificateKey", ssl.key},
                                        {"HasQuic", nginxHasQuicSupport()}});
    if (!rendered) {
        logError("failed to render suspended template", {{"error", rendered.error()}});
        return ctx.json(500, Json{{"error", "template render error"}});
    }

    const std::string vhost = siteVhostPath(*state->cfg, user, *domain);
    auto guard = lockCustomerVhost(ctx, user, vhost);
    if (!guard) return;
    const std::string backup = suspendedBackupPath(vhost);
    writeBlockedPage();

    auto done = applyNginxChange(
        *state->cfg, fmt::format("suspend {} {}", user, *domain), [&]() -> Result<void> {
            // A second Suspend finds the suspended vhost in place and the site vhost in the backup:
            // the backup stays, or the site vhost would be lost. A vhost that is not the suspended
            // one (rewritten while suspended) is the newer site vhost and is saved.
            if (auto current = fs::readFile(vhost);
                current && !isSuspendedVhost(*current, *rendered)) {
                (void)fs::writeFile(backup, *current, {.mode = 0644, .keepExisting = true});
            }
            return fs::writeFile(vhost, *rendered, {.mode = 0644, .keepExisting = true});
        });
    if (!done) {
        logError("suspend failed (rolled back)", {{"username", user}, {"error", done.error()}});
        return ctx.envelope(500, nullptr, done.error().text(),
                            "Suspend abgebrochen — nginx zurückgerollt");
    }
    logInfo("site suspended", {{"username", user}, {"domain", *domain}});
    ctx.envelope(200, nullptr, nullptr, "Site suspended");
}

void SiteHandler::Restore(http::Context& ctx) const {
    const std::string user(ctx.param("username"));
    auto domain = checkedDomain(ctx, user);
    if (!domain) return;
    const std::string vhost = siteVhostPath(*state->cfg, user, *domain);
    auto guard = lockCustomerVhost(ctx, user, vhost);
    if (!guard) return;
    const std::string backup = suspendedBackupPath(vhost);

    auto done = applyNginxChange(
        *state->cfg, fmt::format("restore {} {}", user, *domain), [&]() -> Result<void> {
            auto saved = fs::readFile(backup);
            if (!saved) {
                logWarn("no backup found for restore — site may need manual reconfiguration",
                        {{"username", user}, {"domain", *domain}});
                return {};
            }
            if (auto ok = fs::writeFile(vhost, *saved, {.mode = 0644, .keepExisting = true}); !ok) {
                return wrap("write restored vhost", ok.error());
            }
            ::unlink(backup.c_str());
            return {};
        });
    if (!done) {
        logError("restore failed (rolled back)", {{"username", user}, {"error", done.error()}});
        return ctx.envelope(500, nullptr, done.error().text(),
                            "Restore abgebrochen — nginx zurückgerollt");
    }
    logInfo("site restored", {{"username", user}, {"domain", *domain}});
    ctx.envelope(200, nullptr, nullptr, "Site restored");
}

}  // namespace tamrel::sites
