/*
 * Carries out a roles request in one fixed order: the roles text is split into elements, the
 * elements select package and service rows, and packages are installed before their services are
 * enabled. The roles are then recorded and the per-role set-ups run through the RoleSetUps
 * callbacks, so applyRoles holds the sequence while hostRoleSetUps supplies the callbacks that act
 * on the host. Critical services are looked at last, after the set-ups have had their chance to
 * change or restart them. Package and service results end up both in the structured answer and in
 * the German summary.
 */
#include "roles/role_apply.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/exec/checked_run.hpp"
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

// The service list may repeat entries; enableServices drops the repeats itself, because it can
// only compare units once the wildcard entry is expanded.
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
            // The table is a sorted map, so "standalone" appends the rows by role name: backup,
            // dns, mail_gateway, mail_storage, web. Installation therefore starts with restic and
            // lftp.
            for (const auto& [role, row] : rolePackages()) appendRow(c.packages, row);
            for (const auto& [role, row] : roleServices()) appendRow(c.services, row);
            // Every row is in by now, so later elements could add only duplicates.
            break;
        }
        // An element that matches no role, such as an empty one from a trailing comma, is passed
        // over silently.
        if (auto row = rolePackages().find(element); row != rolePackages().end()) {
            appendRow(c.packages, row->second);
            // at() throws when the key is absent, so each role in the package table needs a row in
            // the service table too, even an empty one like that of "backup".
            appendRow(c.services, roleServices().at(element));
        }
    }
    std::set<std::string, std::less<>> seen;
    // The lambda captures the set by reference, so copies of it made by the algorithm still share
    // one record of what was seen. For "mail_gateway,mail_storage" all six Dovecot packages of the
    // second row are already in the first, and 17 of 23 entries remain.
    std::erase_if(c.packages, [&](const std::string& p) { return !seen.insert(p).second; });
    return c;
}

// Enables units in table order and carries on after a failure, so one broken service does not keep
// the following ones from starting.
void enableServices(const std::vector<std::string>& entries) {
    std::set<std::string, std::less<>> handled;
    for (const std::string& entry : entries) {
        for (const std::string& unit : expandServiceName(entry)) {
            // Compared after expansion, so a unit shared by several roles is handled once: with
            // "standalone", fail2ban comes from three rows but is enabled a single time.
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

// The mail set-ups each element asks for, in order; true when DNS is wanted.
bool setUpMailRoles(const std::vector<std::string>& elements, const std::string& mailHostname,
                    const RoleSetUps& setUps) {
    // DNS is only noted here, not set up, so that the caller can run PowerDNS after all mail
    // set-ups wherever "dns" stands in the list: "dns,mail_gateway" still does the mail gateway
    // first.
    bool dns = false;
    for (const std::string& element : elements) {
        if (element == "standalone" || element == "mail_gateway") setUps.mailGateway(mailHostname);
        if (element == "standalone" || element == "mail_storage") setUps.mailStorage();
        if (element == "standalone" || element == "dns") dns = true;
    }
    return dns;
}

// Names the services that must be running for these roles. The set merges overlaps, so
// "mail_gateway,mail_storage" gives three names, not six; "backup" and unknown elements add none.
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
        // A service without a unit file is left out of the result, so the list holds only units
        // that exist but do not run. One that is reloading still counts as active.
        if (!systemd::hasUnitFile(service) || systemd::isActiveOrReloading(service)) continue;
        logError("apply-roles: critical service not active after configure",
                 {{"service", service}});
        inactive.push_back(service);
    }
    return inactive;
}

std::optional<std::vector<std::string>> unlessEmpty(std::vector<std::string> list) {
    if (list.empty()) return std::nullopt;
    return list;
}

}  // namespace

// The web and imapsync callbacks keep a reference to `cfg`, so the configuration must outlive the
// returned object and its copies.
RoleSetUps hostRoleSetUps(const Config& cfg, std::function<void()> nginxPerfTuning) {
    return RoleSetUps{
        .recordRoles = [](const std::string& roles) { updateAgentEnvRoles(roles); },
        .web =
            [&cfg, tuning = std::move(nginxPerfTuning)] {
                (void)systemd::enableNow("nginx");
                updateAgentEnvWebserver("nginx");
                sites::configureApacheBackend();
                configureNginxHTTP3();
                configureNginxTrafficLog();
                enableAllPHPModules(toolSettings().install);
                (void)exec::runChecked({"update-alternatives", "--set", "php", "/usr/bin/php8.4"},
                                       {.capture = exec::Capture::combined});
                installComposerGlobally(cfg);
                installWPCLI(cfg);
                // Calling an empty std::function throws, hence the test.
                if (tuning) tuning();
            },
        .mailGateway = [](const std::string& hostname) { mailsvc::configureMailGateway(hostname); },
        .mailStorage = [] { mail::configureMailStorage(); },
        .powerDNS = [] { configurePowerDNS(); },
        .imapsync = [&cfg] { installImapsync(cfg); },
        .unboundPortConflict = [] { mailsvc::fixUnboundPortConflict(); },
    };
}

RolesApplied applyRoles(const ApplyRolesRequest& request, const RoleSetUps& setUps) {
    const std::vector<std::string> elements = roleElements(request.Roles);
    const Collected wanted = collect(elements);
    PackageRun packages;
    // When no element names a known role, the lock wait and the package index update are skipped
    // as well; recording the roles and the imapsync set-up still happen.
    if (!wanted.packages.empty()) {
        packages = installRolePackages(request.Roles, wanted.packages, toolSettings().install);
    }
    enableServices(wanted.services);
    // The text is recorded as it was sent, not as the split elements, and also when some packages
    // failed to install.
    setUps.recordRoles(request.Roles);

    // Asking once over the whole list runs the web set-up a single time, even for
    // "web,standalone".
    if (std::ranges::any_of(elements,
                            [](const std::string& e) { return e == "web" || e == "standalone"; })) {
        setUps.web();
    }
    const bool dnsWanted = setUpMailRoles(elements, request.MailHostname, setUps);
    if (dnsWanted) setUps.powerDNS();
    setUps.imapsync();
    if (dnsWanted) setUps.unboundPortConflict();

    std::vector<std::string> inactive = inactiveOf(criticalServices(elements));

    // Counts only packages this run installed; those already there are not mentioned. With three
    // installed, lftp failed and pdns down, the text reads "3 Pakete installiert, 1
    // fehlgeschlagen: lftp, 1 Dienst(e) NICHT aktiv: pdns".
    std::string message = fmt::format("{} Pakete installiert", packages.installed.size());
    if (!packages.failed.empty()) {
        message += fmt::format(", {} fehlgeschlagen: {}", packages.failed.size(),
                               fmt::join(packages.failed, ", "));
    }
    if (!inactive.empty()) {
        message += fmt::format(", {} Dienst(e) NICHT aktiv: {}", inactive.size(),
                               fmt::join(inactive, ", "));
    }
    logInfo("roles applied", {{"roles", request.Roles},
                              {"installed", packages.installed.size()},
                              {"failed", packages.failed.size()},
                              {"inactive_services", fmt::format("{}", fmt::join(inactive, ", "))}});
    // The lists are moved out here, so the summary and the log entry, which read them, have to be
    // built before this point.
    return RolesApplied{.answer = {.Installed = unlessEmpty(std::move(packages.installed)),
                                   .Failed = unlessEmpty(std::move(packages.failed)),
                                   .InactiveServices = unlessEmpty(std::move(inactive))},
                        .message = std::move(message)};
}

}  // namespace tamrel::roles
