// POST /api/v1/agent/apply-roles: one long request that installs what the roles need, enables
// their services, records them in the agent's environment file and sets each role up. Apart from
// a malformed body it answers 200 and reports what failed.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/exec/checked_run.hpp"
#include "core/exec/run.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"
#include "mail/mail_storage.hpp"
#include "mailsvc/gateway/local_resolver.hpp"
#include "mailsvc/gateway/mail_gateway.hpp"
#include "roles/agent_env.hpp"
#include "roles/composer_install.hpp"
#include "roles/imapsync_install.hpp"
#include "roles/nginx_traffic_log.hpp"
#include "roles/php_modules.hpp"
#include "roles/powerdns_setup.hpp"
#include "roles/role_packages.hpp"
#include "roles/role_setup_handler.hpp"
#include "roles/role_tables.hpp"
#include "roles/tool_settings.hpp"
#include "roles/web_role.hpp"
#include "roles/wpcli_install.hpp"
#include "sites/vhosts/apache_backend.hpp"

namespace tamrel::roles {

namespace {

struct ApplyRolesRequest {
    std::string Roles;
    std::string Webserver;  // accepted, not used: the web server recorded is always nginx
    std::string MailHostname;

    static constexpr auto fields() {
        using R = ApplyRolesRequest;
        return std::tuple{requiredField("roles", &R::Roles), field("webserver", &R::Webserver),
                          field("mail_hostname", &R::MailHostname)};
    }
};

struct Collected {
    std::vector<std::string> packages;  // duplicates removed, first occurrence kept
    std::vector<std::string> services;
};

void appendRow(std::vector<std::string>& to, const std::vector<std::string>& row) {
    to.insert(to.end(), row.begin(), row.end());
}

// The rows of the named roles in the order named; "standalone" takes every row and ends the walk.
Collected collect(const std::vector<std::string>& elements) {
    Collected c;
    for (const std::string& element : elements) {
        if (element == "standalone") {
            for (const auto& [role, row] : rolePackages()) appendRow(c.packages, row);
            for (const auto& [role, row] : roleServices()) appendRow(c.services, row);
            break;
        }
        if (auto row = rolePackages().find(element); row != rolePackages().end()) {
            appendRow(c.packages, row->second);
            appendRow(c.services, roleServices().at(element));
        }
    }
    std::set<std::string, std::less<>> seen;
    std::erase_if(c.packages, [&](const std::string& p) { return !seen.insert(p).second; });
    return c;
}

void enableServices(const std::vector<std::string>& entries) {
    std::set<std::string, std::less<>> handled;
    for (const std::string& entry : entries) {
        for (const std::string& unit : expandServiceName(entry)) {
            if (!handled.insert(unit).second) continue;
            if (!systemd::hasUnitFile(unit)) {
                logDebug("skipping service enable (unit not present)", {{"service", unit}});
                continue;
            }
            if (exec::CheckedRun enabled = systemd::enableNow(unit); !enabled.ok()) {
                logWarn("failed to enable service",
                        {{"service", unit}, {"error", enabled.error()}});
            }
        }
    }
}

void setUpWebRole(const RoleSetupHandler& handler) {
    (void)systemd::enableNow("nginx");
    updateAgentEnvWebserver("nginx");
    sites::configureApacheBackend();
    configureNginxHTTP3();
    configureNginxTrafficLog();
    enableAllPHPModules(toolSettings().install);
    (void)exec::runChecked({"update-alternatives", "--set", "php", "/usr/bin/php8.4"},
                           {.capture = exec::Capture::combined});
    installComposerGlobally(*handler.cfg);
    installWPCLI(*handler.cfg);
    if (handler.nginxPerfTuning) handler.nginxPerfTuning();
}

// The mail set-ups each element asks for, in order; true when DNS is wanted.
bool setUpMailRoles(const std::vector<std::string>& elements, const std::string& mailHostname) {
    bool dns = false;
    for (const std::string& element : elements) {
        if (element == "standalone" || element == "mail_gateway") {
            mailsvc::configureMailGateway(mailHostname);
        }
        if (element == "standalone" || element == "mail_storage") mail::configureMailStorage();
        if (element == "standalone" || element == "dns") dns = true;
    }
    return dns;
}

std::set<std::string> criticalServices(const std::vector<std::string>& elements) {
    std::set<std::string> critical;
    for (const std::string& element : elements) {
        if (element == "dns") critical.insert("pdns");
        if (element == "web") critical.insert("nginx");
        if (element == "standalone") {
            critical.insert({"nginx", "mariadb", "postfix", "dovecot", "rspamd", "pdns"});
        }
        if (element == "mail_gateway" || element == "mail_storage") {
            critical.insert({"postfix", "dovecot", "rspamd"});
        }
    }
    return critical;
}

std::vector<std::string> inactiveOf(const std::set<std::string>& services) {
    std::vector<std::string> inactive;
    for (const std::string& service : services) {
        if (!systemd::hasUnitFile(service) || systemd::isActiveOrReloading(service)) continue;
        logError("apply-roles: critical service not active after configure",
                 {{"service", service}});
        inactive.push_back(service);
    }
    return inactive;
}

Json listOrNull(const std::vector<std::string>& list) {
    return list.empty() ? Json(nullptr) : Json(list);
}

}  // namespace

void RoleSetupHandler::ApplyRoles(http::Context& ctx) const {
    auto bound = ctx.bindJson<ApplyRolesRequest>();
    if (!bound) return ctx.envelope(400, nullptr, bound.error().text(), "");
    const ApplyRolesRequest& r = *bound;
    // The text goes into the agent's environment file as it is: refused before anything changes.
    if (auto refused = envValueRefusal(r.Roles)) {
        return ctx.envelope(400, nullptr, "roles: " + *refused, "");
    }

    const std::vector<std::string> elements = roleElements(r.Roles);
    const Collected wanted = collect(elements);
    PackageRun packages;
    if (!wanted.packages.empty()) {
        packages = installRolePackages(r.Roles, wanted.packages, toolSettings().install);
    }
    enableServices(wanted.services);
    updateAgentEnvRoles(r.Roles);

    if (std::ranges::any_of(elements,
                            [](const std::string& e) { return e == "web" || e == "standalone"; })) {
        setUpWebRole(*this);
    }
    const bool dnsWanted = setUpMailRoles(elements, r.MailHostname);
    if (dnsWanted) configurePowerDNS();
    installImapsync(*cfg);
    if (dnsWanted) mailsvc::fixUnboundPortConflict();

    const std::vector<std::string> inactive = inactiveOf(criticalServices(elements));

    std::string message = fmt::format("{} Pakete installiert", packages.installed.size());
    if (!packages.failed.empty()) {
        message += fmt::format(", {} fehlgeschlagen: {}", packages.failed.size(),
                               fmt::join(packages.failed, ", "));
    }
    if (!inactive.empty()) {
        message += fmt::format(", {} Dienst(e) NICHT aktiv: {}", inactive.size(),
                               fmt::join(inactive, ", "));
    }
    logInfo("roles applied", {{"roles", r.Roles},
                              {"installed", packages.installed.size()},
                              {"failed", packages.failed.size()},
                              {"inactive_services", fmt::format("{}", fmt::join(inactive, ", "))}});
    ctx.envelope(200,
                 Json{{"installed", listOrNull(packages.installed)},
                      {"failed", listOrNull(packages.failed)},
                      {"inactive_services", listOrNull(inactive)}},
                 nullptr, message);
}

}  // namespace tamrel::roles
