/*
 * Brings the host to its expected state at start-up by running a fixed sequence of named repair
 * steps. Each table entry pairs a name with a function that takes the config; the small lambdas
 * fit functions of another shape to that form, dropping the config or a result, or passing the web
 * root instead. RunHardeningMigration runs the first table, then the customer pass, then the later
 * table. The tables hand no result from one step to the next, so a step builds on what earlier
 * ones left on the host, and the order of the entries is part of the behaviour.
 */
#include "startup/hardening_migration.hpp"

#include <string>

#include "backup/restore/pg_dump_import.hpp"
#include "certdns/dns/pdns_conf_repairs.hpp"
#include "core/certchain/cert_chain_audit.hpp"
#include "core/certchain/preferred_chain.hpp"
#include "core/certchain/renewal_hooks.hpp"
#include "core/customer/customer_paths.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "databases/postgres_heal.hpp"
#include "databases/provider_plugins_heal.hpp"
#include "firewall/fail2ban/startup_jails.hpp"
#include "firewall/rule_dedup.hpp"
#include "ftp/accounts/ftp_account_repair.hpp"
#include "ftp/master_views/master_ftp_units.hpp"
#include "hostadmin/failed_units/failed_services_watch.hpp"
#include "mail/catchall_protection.hpp"
#include "mail/lmtp_username_format.hpp"
#include "mail/mail_quota.hpp"
#include "mail/submission_overrides.hpp"
#include "mailsvc/restricted_lists/restricted_list_rule.hpp"
#include "mailsvc/srs/srs_config.hpp"
#include "mailsvc/webmail/panel_retrofits.hpp"
#include "mailsvc/webmail/webmail_startup_steps.hpp"
#include "runtimes/phpfpm/customer_fpm_assets.hpp"
#include "runtimes/phpfpm/customer_fpm_migration.hpp"
#include "runtimes/phpfpm/customer_fpm_teardown.hpp"
#include "runtimes/phpfpm/fpm_orphan_pools.hpp"
#include "runtimes/phpfpm/legacy_pool_limits.hpp"
#include "runtimes/phpfpm/php_ffi_hardening.hpp"
#include "runtimes/slices/app_unit_slices.hpp"
#include "runtimes/slices/customer_slice.hpp"
#include "security/apparmor/apparmor_sync.hpp"
#include "startup/host/apache_backend_heal.hpp"
#include "startup/mail/autoconfig_catchall_vhost.hpp"
#include "startup/certs/customer_certs_loadable.hpp"
#include "startup/sites/customer_pass.hpp"
#include "startup/host/dns_configured.hpp"
#include "startup/mail/dovecot_special_folders.hpp"
#include "startup/mail/dovecot_ssl_migration.hpp"
#include "startup/vhosts/dropin_folders.hpp"
#include "startup/hardening_step.hpp"
#include "startup/vhosts/htpasswd_root_snippets.hpp"
#include "startup/vhosts/legacy_body_size.hpp"
#include "startup/rspamd/mail_blocks.hpp"
#include "startup/mail/mail_configured.hpp"
#include "startup/nginx/nginx_heal.hpp"
#include "startup/vhosts/nginx_log_format.hpp"
#include "startup/vhosts/nginx_server_header.hpp"
#include "startup/nginx/nginx_strict_include.hpp"
#include "startup/host/orvek_php_repo.hpp"
#include "startup/panel/panel_cert_loadable.hpp"
#include "startup/panel/panel_fullchain.hpp"
#include "startup/panel/panel_security_headers.hpp"
#include "startup/ftp/proftpd_repairs.hpp"
#include "startup/host/resolver_unit.hpp"
#include "startup/mail/roundcube_submission.hpp"
#include "startup/rspamd/rspamd_signing.hpp"
#include "startup/sites/saved_directives_recheck.hpp"
#include "startup/sites/site_log_migration.hpp"
#include "startup/sites/site_user_heal.hpp"
#include "startup/ssh/ssh_hardening.hpp"
#include "startup/ssh/ssh_sftp_access.hpp"
#include "startup/host/sysctl_hardening.hpp"
#include "startup/vhosts/vhost_retrofits.hpp"
#include "startup/mail/virtual_domains_sync.hpp"
#include "startup/sites/wp_mu_plugins_owner.hpp"

namespace tamrel::startup {

namespace {

// Gives the steps that take a path rather than the config their root. An empty cfg.webRoot gives
// customer::fixedCustomersRoot; "/srv/www" comes back as it is, with no check that it exists. A
// new step that needs the root should ask here: one that read cfg.webRoot directly would get ""
// where the setting is empty and work on another tree than its neighbours.
std::string webRootOf(const Config& cfg) {
    return cfg.webRoot.empty() ? customer::fixedCustomersRoot : cfg.webRoot;
}

// Steps 1 to 21, with the recheck of the saved custom directives right after the log move.
const HardeningStep firstGroup[] = {
    {"healMissingSiteUsers",
     [](const Config& cfg) { healMissingSiteUsers(webRootOf(cfg), nginx::siteVhostDir(cfg)); }},
    {"ensureNginxLogFormat", [](const Config&) { ensureNginxLogFormat(); }},
    {"migrateVhostsToVeltraxLogFormat", [](const Config&) { migrateVhostsToVeltraxLogFormat(); }},
    {"migrateSiteLogs", migrateSiteLogs},
    {"recheckSavedCustomDirectives", recheckSavedCustomDirectives},
    {"retrofitWordPressPHPDenyRules", [](const Config&) { retrofitWordPressPHPDenyRules(); }},
    {"retrofitWellKnownLocation", [](const Config&) { retrofitWellKnownLocation(); }},
    {"retrofitPanelSecurityTxt", mailsvc::retrofitPanelSecurityTxt},
    {"retrofitPanelAssetCompression", mailsvc::retrofitPanelAssetCompression},
    {"fixPdnsConfPermissions", [](const Config&) { certdns::fixPdnsConfPermissions(); }},
    {"ProFTPD block", [](const Config&) { runProftpdRepairs(); }},
    {"fixFTPAccountUIDs", [](const Config&) { ftp::fixFTPAccountUIDs(); }},
    {"ensureSSHSFTPConfig", [](const Config&) { ensureSSHSFTPConfig(); }},
    {"ensureMasterFTPHomesRootOwned", [](const Config&) { ensureMasterFTPHomesRootOwned(); }},
    {"migrateDovecotSSLConfig", [](const Config&) { migrateDovecotSSLConfig(); }},
    {"configureMailQuota", [](const Config&) { mail::configureMailQuota(); }},
    {"ensureOrvekRepo", ensureOrvekRepo},
    {"migrateAppServiceSlices", [](const Config&) { runtimes::migrateAppServiceSlices(); }},
    {"ensureSysctlHardening", [](const Config&) { ensureSysctlHardening(); }},
    {"ensureFFIDisabled", [](const Config&) { runtimes::ensureFFIDisabled(); }},
};

// Steps 22 to 73. The order matters where one step prepares another: the FPM template unit exists
// before pools move to customers' own masters (59, 60), orphaned shared pools are moved aside
// before and after that move (55, 61), and services are started last, after every file repair.
const HardeningStep laterGroups[] = {
    {"ensureLMTPUsernameFormat", [](const Config&) { mail::ensureLMTPUsernameFormat(); }},
    {"ensureVirtualDomainsSynced", [](const Config&) { ensureVirtualDomainsSynced(); }},
    {"ensureAutoconfigVhost", ensureAutoconfigVhost},
    {"ensureNginxStrictInclude", [](const Config&) { ensureNginxStrictInclude(); }},
    {"Rspamd block", runRspamdBlock},
    {"Dovecot block", runDovecotBlock},
    {"ensurePostfixSubmissionOverrides",
     [](const Config&) { mail::ensurePostfixSubmissionOverrides(); }},
    {"ensureMailConfigured", ensureMailConfigured},
    {"ensureRspamdRestrictedListsRule",
     [](const Config&) { mailsvc::ensureRspamdRestrictedListsRule(); }},
    {"ensureRoundcubeSMTPConfig", [](const Config&) { ensureRoundcubeSMTPConfig(); }},
    {"ensureRspamdDKIM", [](const Config&) { ensureRspamdDKIM(); }},
    {"ensureRspamdARC", [](const Config&) { ensureRspamdARC(); }},
    {"ensureSRS", [](const Config&) { mailsvc::srs::ensureSRS(); }},
    {"MigrateCatchAllMailboxProtection",
     [](const Config&) { mail::MigrateCatchAllMailboxProtection(); }},
    {"ensureManageSieve", [](const Config&) { mailsvc::ensureManageSieve(); }},
    {"migrateSieveScriptsToSOGo", [](const Config&) { mailsvc::migrateSieveScriptsToSOGo(); }},
    {"ensureRoundcubePassword", mailsvc::ensureRoundcubePassword},
    {"ensureDovecotAuthMechanisms", [](const Config&) { mailsvc::ensureDovecotAuthMechanisms(); }},
    {"ensureDovecotSpecialFolders", [](const Config&) { ensureDovecotSpecialFolders(); }},
    {"ensureRelaySASLModules", [](const Config&) { mailsvc::ensureRelaySASLModules(); }},
    {"cleanupTemporaryRenewalHooks", [](const Config&) { cleanupTemporaryRenewalHooks(); }},
    {"ensureCertbotPreferredChain", [](const Config&) { ensureCertbotPreferredChain(); }},
    {"ensurePanelCertLoadable", [](const Config&) { ensurePanelCertLoadable(); }},
    {"ensureCustomerCertsLoadable", [](const Config&) { ensureCustomerCertsLoadable(); }},
    {"ensurePanelFullchain", [](const Config&) { ensurePanelFullchain(); }},
    {"ensurePanelSecurityHeaders", [](const Config&) { ensurePanelSecurityHeaders(); }},
    {"ensureNginxServerHeaderHidden", [](const Config&) { ensureNginxServerHeaderHidden(); }},
    {"ensureSSHCryptoHardening", [](const Config&) { ensureSSHCryptoHardening(); }},
    {"ensureSSHPasswordAuthHardening", [](const Config&) { ensureSSHPasswordAuthHardening(); }},
    {"auditCertChains", [](const Config&) { (void)auditCertChains(); }},
    {"ensureApacheBackend", ensureApacheBackend},
    {"ensureDNSConfigured", ensureDNSConfigured},
    {"ensurePDNSAPIKeySync", certdns::ensurePDNSAPIKeySync},
    {"bumpLegacyPHPPoolLimits", [](const Config&) { runtimes::bumpLegacyPHPPoolLimits(); }},
    {"bumpLegacyNginxBodySize", [](const Config&) { bumpLegacyNginxBodySize(); }},
    {"cleanupOrphanSharedFPMPools", [](const Config&) { runtimes::cleanupOrphanSharedFPMPools(); }},
    {"ensureAppArmorProfiles", security::apparmor::ensureAppArmorProfiles},
    {"RunSliceMigration", [](const Config& cfg) { runtimes::RunSliceMigration(webRootOf(cfg)); }},
    {"cleanupLegacyCustomerSlices", [](const Config&) { runtimes::cleanupLegacyCustomerSlices(); }},
    {"EnsureFPMTemplateAssets", [](const Config&) { (void)runtimes::EnsureFPMTemplateAssets(); }},
    {"RunFPMMigration", [](const Config& cfg) { runtimes::RunFPMMigration(webRootOf(cfg)); }},
    {"cleanupOrphanSharedFPMPools", [](const Config&) { runtimes::cleanupOrphanSharedFPMPools(); }},
    {"ReconcileOrphanPerCustomerFPM",
     [](const Config&) { runtimes::ReconcileOrphanPerCustomerFPM(); }},
    {"ensureUnboundResolvconfSuppressed",
     [](const Config&) { ensureUnboundResolvconfSuppressed(); }},
    {"CleanupOrphanMasterFTPMounts", [](const Config&) { ftp::CleanupOrphanMasterFTPMounts(); }},
    {"ensureFail2banJails", [](const Config&) { firewall::ensureFail2banJails(); }},
    {"ensureWPLoginFail2banJail", [](const Config&) { firewall::ensureWPLoginFail2banJail(); }},
    {"ensureFailedServicesWatch", [](const Config&) { hostadmin::ensureFailedServicesWatch(); }},
    {"dedupNftablesRules", [](const Config&) { firewall::dedupNftablesRules(); }},
    {"migrateHtpasswdRootSnippets", [](const Config&) { migrateHtpasswdRootSnippets(); }},
    {"moveDropinsIntoCustomerFolders", moveDropinsIntoCustomerFolders},
    {"healNginxIfDown", [](const Config&) { healNginxIfDown(); }},
    {"healMariaDBProviderPlugins", [](const Config&) { databases::healMariaDBProviderPlugins(); }},
    {"healPostgreSQLIfDown", [](const Config&) { databases::healPostgreSQLIfDown(); }},
    {"dropLeftoverPGRestoreRoles", [](const Config&) { backup::dropLeftoverPGRestoreRoles(); }},
};

// Fits runCustomerPass to the step table by using up its error here: this function returns
// nothing, so the step runner cannot see that the pass failed.
void runCustomerPassStep(const Config& cfg) {
    if (auto pass = runCustomerPass(webRootOf(cfg)); !pass) {
        // A pass that could not run leaves a debug line and does not stop the run: the function
        // returns normally, so the ownership repair and laterGroups still follow. The message
        // speaks of this pass alone, and later steps must not take it for granted that the pass
        // has done its work.
        logDebug("hardening migration skipped", {{"reason", pass.error()}});
    }
}

}  // namespace

// A new step gets its place by what it reads and changes. migrateDovecotSSLConfig, for example,
// sits in the first table, so the TLS snippet has normally reached its current name before the
// Dovecot block in laterGroups runs. A step must also bear being repeated on a host that an
// earlier start-up has already put right: migrateDovecotSSLConfig compares the rendered text with
// the file and then leaves without a write or reload.
void RunHardeningMigration(const Config& cfg) {
    // ensureNginxLogFormat stands before migrateVhostsToVeltraxLogFormat because nginx refuses an
    // access_log that names an undefined format. The ProFTPD block is a single entry although it
    // makes six repairs, since they share one follow-up and so at most one reload or restart at
    // its end.
    runHardeningSteps(firstGroup, cfg);
    // A local table, so that these two go through the same runner as the others, each under its
    // own name. The lambda captures nothing: the cfg it uses is its own parameter, which hides the
    // outer one and is filled in by the runner.
    const HardeningStep pass[] = {
        {"per-customer pass", runCustomerPassStep},
        {"repairWPMuPluginsOwnership",
         [](const Config& cfg) { repairWPMuPluginsOwnership(webRootOf(cfg)); }},
    };
    // Runs after healMissingSiteUsers and migrateSiteLogs, and before RunSliceMigration and
    // RunFPMMigration, which take the same web root; moving this call changes the state the pass
    // finds.
    runHardeningSteps(pass, cfg);
    // The two cleanupOrphanSharedFPMPools entries in this table are both needed: RunFPMMigration
    // stands between them, and the second deals with shared pools orphaned by the move. A step
    // name therefore does not identify a single entry. healNginxIfDown follows
    // migrateHtpasswdRootSnippets and moveDropinsIntoCustomerFolders, so an nginx started there
    // reads the files after those changes; a new step that edits nginx files belongs before it.
    runHardeningSteps(laterGroups, cfg);
}

}  // namespace tamrel::startup
