/*
 * Keeps two ordered lists of start-up work and runs them from first to last with the agent's
 * configuration. The first list runs on the calling thread before the routes are built, so a slow
 * task there delays the moment the agent can serve. The second follows it and hands the role
 * package and external tool work to background threads, while its other two entries are called
 * directly. The role package thread also carries refreshWebPieces as a callback, which brings the
 * nginx settings up to date after an install.
 */
#include "agent/startup_tasks.hpp"

#include <functional>
#include <string_view>

#include "certdns/autoconfig/reconcile_autoconfig.hpp"
#include "core/background/background_threads.hpp"
#include "core/customer/subid.hpp"
#include "core/host/debian_codename.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_conf_lock.hpp"
#include "databases/accounts/pma_temp_users.hpp"
#include "firewall/geoip/country_db.hpp"
#include "firewall/legacy_rule_cleanup.hpp"
#include "firewall/seed_default_rules.hpp"
#include "mail/mailboxes/mailbox_intent.hpp"
#include "mailsvc/cutover/groupware_startup.hpp"
#include "roles/startup_installers.hpp"
#include "roles/updates/auto_update_snippets.hpp"
#include "roles/upstream/upstream_repos.hpp"
#include "security/apparmor/apparmor_watcher.hpp"
#include "security/waf/modsecurity_setup.hpp"
#include "sites/lifecycle/creation_undo.hpp"
#include "sites/vhosts/restore_moved_vhosts.hpp"
#include "sitetools/webconf/nginx_compression.hpp"
#include "startup/hardening_migration.hpp"
#include "startup/nginx/nginx_perf_tuning.hpp"
#include "startup/tamrel_naming.hpp"
#include "startup/vhosts/nginx_log_format.hpp"

namespace tamrel {

namespace {

// Gives tasks of different shapes one signature: a function that takes the Config is stored as it
// is, and one that takes nothing is wrapped in a lambda that drops the argument.
struct StartupTask {
    std::string_view name;
    std::function<void(const Config&)> run;
};

// What the start-up run lays down for nginx, again once the role packages brought nginx after it.
// The agent already serves, so the edits hold the nginx.conf lock as the routes' do.
void refreshWebPieces(const Config& cfg) {
    // The scope of `lock` is this if statement, so it covers the log format edit and has ended
    // before the tuning below starts. When the lock cannot be had, the log format is skipped with
    // a warning and the tuning still runs.
    if (auto lock = nginx::lockConf(); lock) {
        startup::ensureNginxLogFormat();
    } else {
        logWarn("nginx log format not refreshed", {{"error", lock.error()}});
    }
    startup::RunNginxPerfTuning(cfg);
}

}  // namespace

void runStartupTasks(const Config& cfg) {
    // Several tasks set up package sources by the code name; the release stays while we start.
    const host::RememberedCodename codename;
    const StartupTask tasks[] = {
        // Before anything reads the host: a site creation the last run did not finish is undone.
        {"RollBackUnfinishedSiteCreations", sites::rollBackUnfinishedCreations},
        {"SettleUnfinishedMailboxChanges",
         [](const Config&) { mail::settleUnfinishedMailboxChanges(); }},
        {"RunHardeningMigration", startup::RunHardeningMigration},
        {"RunSubIDMigration", [](const Config&) { runtimes::RunSubIDMigration(); }},
        {"RunTamrelNamingMigration", startup::RunTamrelNamingMigration},
        {"RunNginxPerfTuning", startup::RunNginxPerfTuning},
        {"RunUpstreamRepos", roles::RunUpstreamRepos},
        {"EnsureSecurityAutoUpdates", roles::EnsureSecurityAutoUpdates},
        {"EnsureTamrelAutoUpdates", roles::EnsureTamrelAutoUpdates},
        {"EnsureAptReleaseInfoTolerance", roles::EnsureAptReleaseInfoTolerance},
        {"EnsureGeoIPCountryDB", [](const Config&) { firewall::EnsureGeoIPCountryDB(); }},
        {"SetupModSecurityConfig", [](const Config&) { security::waf::SetupModSecurityConfig(); }},
        {"EnsureNginxCompression", [](const Config&) { sitetools::EnsureNginxCompression(); }},
        {"RestoreVhostsDisabledByNameCollision",
         [](const Config&) { sites::restoreVhostsDisabledByNameCollision(); }},
        {"ReconcileAutoconfigVhosts", certdns::ReconcileAutoconfigVhosts},
        {"SeedDefaultRules", firewall::SeedDefaultRules},
        {"CleanupLegacyFirewallRules",
         [](const Config&) { firewall::CleanupLegacyFirewallRules(); }},
        {"StartAppArmorDeniedWatcher",
         [](const Config&) {
             security::apparmor::StartAppArmorDeniedWatcher([] {
                 logWarn(
                     "apparmor: auto-revert completed — all profiles switched back to complain "
                     "mode");
             });
         }},
    };
    // A task hands back no result, so one that failed and logged it does not keep the next from
    // running. An exception would leave the loop and skip the tasks after it.
    for (const StartupTask& task : tasks) task.run(cfg);
}

void startBackgroundTasks(const Config& cfg) {
    const StartupTask tasks[] = {
        {"EnsureRolePackages",
         [](const Config& agentCfg) {
             // The thread's closure captures the configuration by value, because the work goes on
             // after this call has returned and must not lean on the caller's reference. The stop
             // token is passed down so that a shutdown can ask the installation to end early.
             background::start("EnsureRolePackages", [agentCfg](std::stop_token stop) {
                 // The callback refers to the closure's own copy of the configuration, which lives
                 // as long as this call runs; keeping the callback beyond that would leave it with
                 // a dangling reference.
                 roles::EnsureRolePackages(
                     agentCfg, [&agentCfg] { refreshWebPieces(agentCfg); }, stop);
             });
         }},
        {"EnsureExternalTools",
         [](const Config& agentCfg) {
             // Runs on a thread of its own, beside EnsureRolePackages, so neither may count on the
             // other having finished. The roles come from the same captured copy as the
             // configuration.
             background::start("EnsureExternalTools", [agentCfg](std::stop_token stop) {
                 roles::EnsureExternalTools(agentCfg, agentCfg.serverRoles, stop);
             });
         }},
        {"EnsureSOGoOnMailServer",
         [](const Config& agentCfg) { mailsvc::cutover::EnsureSOGoOnMailServer(agentCfg); }},
        // Drops the temporary phpMyAdmin accounts once they expire, those a previous run left
        // behind included.
        {"CleanupExpiredPMAUsers", [](const Config&) { databases::startPMATempUserSweep(); }},
    };
    for (const StartupTask& task : tasks) task.run(cfg);
}

}  // namespace tamrel
