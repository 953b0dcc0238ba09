// POST /api/v1/redirect-vhost and DELETE /api/v1/redirect-vhost/:domain: a domain that answers
// every request with a redirect to one target, in the fixed nginx directories.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/customer/vhost_claim.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/nginx/nginx_probes.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/config_value.hpp"
#include "core/tmpl/write_template.hpp"
#include "core/txn/config_transaction.hpp"
#include "sites/site_handler.hpp"
#include "sites/vhosts/ssl_paths.hpp"

namespace tamrel::sites {

namespace {

struct CreateRedirectVhostRequest {
    std::string Domain;
    std::vector<std::string> Aliases;
    std::string RedirectURL;
    std::int64_t RedirectType = 0;
    bool SSLEnabled = false;

    static constexpr auto fields() {
        using R = CreateRedirectVhostRequest;
        return std::tuple{requiredField("domain", &R::Domain), field("aliases", &R::Aliases),
                          requiredField("redirect_url", &R::RedirectURL),
                          field("redirect_type", &R::RedirectType),
                          field("ssl_enabled", &R::SSLEnabled)};
    }
};

std::string availablePath(const std::string& domain) {
    return fmt::format("{}/{}.conf", nginx::sitesAvailableDir(), domain);
}

std::string enabledPath(const std::string& domain) {
    return fmt::format("{}/{}.conf", nginx::sitesEnabledDir(), domain);
}

// Each value stands as one nginx argument: it must neither end its directive nor open a block.
Result<void> checkValues(const CreateRedirectVhostRequest& r) {
    for (const std::string& alias : r.Aliases) {
        if (alias.empty()) return fail("invalid alias: empty", ErrorCode::invalidInput);
        if (auto ok = text::checkConfigValue("alias", alias, text::ConfigSyntax::nginx); !ok) {
            return ok;
        }
    }
    if (r.RedirectURL.empty()) return fail("invalid redirect_url: empty", ErrorCode::invalidInput);
    return text::checkConfigValue("redirect_url", r.RedirectURL, text::ConfigSyntax::nginx);
}

// A redirect belongs to no customer: its names must not be another customer's, and its files
// must not be a customer's vhost ("<user>-<domain>.conf" of one site is "<domain>.conf" of
// another domain's redirect).
customer::VhostClaim redirectClaim(const std::string& domain, std::vector<std::string> aliases) {
    std::vector<std::string> names{domain};
    names.insert(names.end(), std::make_move_iterator(aliases.begin()),
                 std::make_move_iterator(aliases.end()));
    return {.customer = "",
            .serverNames = std::move(names),
            .files = {availablePath(domain), enabledPath(domain)}};
}

}  // namespace

void SiteHandler::CreateRedirectVhost(http::Context& ctx) const {
    auto bound = ctx.bindJson<CreateRedirectVhostRequest>();
    if (!bound) return ctx.envelope(400, nullptr, bound.error().text(), "Ungültige Anfrage");
    CreateRedirectVhostRequest& r = *bound;
    if (!patterns::matches(patterns::domainNamePattern(), r.Domain)) {
        return ctx.envelope(400, nullptr, "invalid domain", "Ungültiger Domain-Name");
    }
    if (auto ok = checkValues(r); !ok) {
        return ctx.envelope(400, nullptr, ok.error().text(), "Ungültige Anfrage");
    }
    if (auto ok = customer::checkVhostClaim(*state->cfg, redirectClaim(r.Domain, r.Aliases)); !ok) {
        return ctx.envelope(409, nullptr, ok.error().text(), "Domain wird bereits verwendet");
    }
    if (!state->nginxRedirectTmpl) {
        return ctx.envelope(500, nullptr, "nginx_redirect.tmpl is not built in",
                            "Redirect-Vhost abgebrochen — nginx zurückgerollt");
    }
    const std::int64_t type = r.RedirectType == 0 ? 301 : r.RedirectType;
    const SSLPaths ssl = resolveSSLPaths(r.Domain);
    const Json data{{"Domain", r.Domain},
                    {"Aliases", r.Aliases},
                    {"RedirectURL", r.RedirectURL},
                    {"RedirectType", type},
                    {"SSLEnabled", ssl.found || r.SSLEnabled},
                    {"SSLCertificate", ssl.certificate},
                    {"SSLCertificateKey", ssl.key},
                    {"HasQuic", nginxHasQuicSupport()}};
    const std::string file = availablePath(r.Domain);
    const std::string link = enabledPath(r.Domain);

    auto done = applyNginxChange(*state->cfg, "create-redirect " + r.Domain, [&]() -> Result<void> {
        if (auto ok = tmpl::writeTemplate(*state->nginxRedirectTmpl, file, data); !ok) {
            return wrap("write redirect vhost", ok.error());
        }
        ::unlink(link.c_str());
        if (::symlink(file.c_str(), link.c_str()) != 0) {
            return fail(fmt::format("enable redirect vhost: symlink {} {}: {}", file, link,
                                    std::strerror(errno)));
        }
        return {};
    });
    if (!done) {
        logError("redirect vhost create failed (rolled back)",
                 {{"domain", r.Domain}, {"error", done.error()}});
        return ctx.envelope(500, nullptr, done.error().text(),
                            "Redirect-Vhost abgebrochen — nginx zurückgerollt");
    }
    logInfo(
        "redirect vhost created",
        {{"domain", r.Domain}, {"target", r.RedirectURL}, {"type", type}, {"ssl", r.SSLEnabled}});
    ctx.envelope(200, Json{{"domain", r.Domain}}, nullptr, "Redirect-Vhost erstellt");
}

void SiteHandler::DeleteRedirectVhost(http::Context& ctx) const {
    const std::string domain(ctx.param("domain"));
    if (!patterns::matches(patterns::domainNamePattern(), domain)) {
        return ctx.envelope(400, nullptr, "invalid domain", "Ungültiger Domain-Name");
    }
    if (auto ok = customer::checkVhostFiles(redirectClaim(domain, {})); !ok) {
        return ctx.envelope(409, nullptr, ok.error().text(),
                            "Vhost gehört nicht zu dieser Weiterleitung");
    }
    auto done = applyNginxChange(*state->cfg, "delete-redirect " + domain, [&]() -> Result<void> {
        ::unlink(enabledPath(domain).c_str());
        ::unlink(availablePath(domain).c_str());
        return {};
    });
    if (!done) {
        logError("redirect vhost delete failed (rolled back)",
                 {{"domain", domain}, {"error", done.error()}});
        return ctx.envelope(500, nullptr, done.error().text(),
                            "Redirect-Löschung abgebrochen — nginx zurückgerollt");
    }
    logInfo("redirect vhost deleted", {{"domain", domain}});
    ctx.envelope(200, nullptr, nullptr, "Redirect-Vhost gelöscht");
}

}  // namespace tamrel::sites
