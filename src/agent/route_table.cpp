#include "agent/route_table.hpp"

#include "agent/core_routes.hpp"
#include "agent/pending_route.hpp"
#include "core/http/middleware.hpp"
#include "core/nginx/nginx_handler.hpp"
#include "core/site_handler.hpp"
#include "runtimes/customer_slice_routes.hpp"
#include "runtimes/opcache_handler.hpp"
#include "runtimes/phpconfig_handler.hpp"
#include "runtimes/phpfpm_handler.hpp"
#include "runtimes/slice_handler.hpp"
#include "runtimes/system_handler.hpp"

namespace tamrel {

namespace {

// The handler objects of the built routes; each lives as long as the routes that use it.
struct HandlerObjects {
    std::shared_ptr<const SiteHandler> site;
    std::shared_ptr<const NginxHandler> nginx;
    std::shared_ptr<const PHPFPMHandler> phpfpm;
    std::shared_ptr<const PHPConfigHandler> phpConfig;
    std::shared_ptr<const SliceHandler> slice;
    std::shared_ptr<const SystemHandler> system;
    std::shared_ptr<const OPcacheHandler> opcache;
};

// A route handler that calls `method` of the shared object `handler`.
template <class H>
http::Handler on(std::shared_ptr<const H> handler, void (H::*method)(http::Context&) const) {
    return
        [handler = std::move(handler), method](http::Context& ctx) { ((*handler).*method)(ctx); };
}

void registerPublicRoutes(http::RouteGroup& root) {
    root.get("/mail/config-v1.1.xml", pending("EmailHandler::AutoconfigXML"));
    root.get("/.well-known/autoconfig/mail/config-v1.1.xml",
             pending("EmailHandler::AutoconfigXML"));
    root.post("/autodiscover/autodiscover.xml", pending("EmailHandler::AutodiscoverXML"));
    root.post("/Autodiscover/Autodiscover.xml", pending("EmailHandler::AutodiscoverXML"));
    root.post("/autodiscover/autodiscover.json", pending("EmailHandler::AutodiscoverXML"));
    root.get("/email/mobileconfig", pending("EmailHandler::MobileconfigProfile"));
    root.get("/groupware-sso", pending("SiteHandler::GroupwareSSOLogin"));
}

void registerApiRoutes(http::RouteGroup& api, const Config& cfg, const HandlerObjects& h) {
    auto sites = api.group("/sites");
    sites.post("", on(h.site, &SiteHandler::Create));
    sites.del("/:username", pending("SiteHandler::Delete"));
    sites.del("/:username/vhost/:domain", pending("SiteHandler::RemoveVhost"));
    sites.put("/:username/reconfigure", pending("SiteHandler::Reconfigure"));
    sites.post("/:username/staging-vhost", pending("SiteHandler::RenderStagingVhost"));
    sites.post("/:username/cli", pending("SiteHandler::RunSiteCLI"));
    sites.post("/:username/suspend", pending("SiteHandler::Suspend"));
    sites.post("/:username/restore", pending("SiteHandler::Restore"));
    sites.post("/:username/enable", pending("SiteHandler::Enable"));
    sites.post("/:username/disable", pending("SiteHandler::Disable"));
    sites.post("/:username/app/control", pending("SiteHandler::AppControl"));
    sites.get("/:username/app/status", pending("SiteHandler::AppStatus"));
    sites.get("/:username/app/logs", pending("SiteHandler::AppLogs"));
    sites.post("/:username/app/install-deps", pending("SiteHandler::AppInstallDeps"));
    sites.post("/:username/container/deploy", pending("SiteHandler::ContainerDeploy"));
    sites.post("/:username/container/control", pending("SiteHandler::ContainerControl"));
    sites.get("/:username/container/status", pending("SiteHandler::ContainerStatus"));
    sites.get("/:username/container/logs", pending("SiteHandler::ContainerLogs"));
    sites.get("/:username/container/images", pending("SiteHandler::ContainerImages"));
    sites.post("/:username/container/images/prune", pending("SiteHandler::ContainerImagePrune"));
    sites.get("/:username/status", pending("SiteHandler::Status"));
    sites.get("/:username/nginx-directives", pending("SiteHandler::GetCustomDirectives"));
    sites.put("/:username/nginx-directives", pending("SiteHandler::SetCustomDirectives"));
    sites.post("/:username/import-htaccess", pending("SiteHandler::ImportHtaccess"));
    sites.get("/:username/disk-usage", pending("SiteHandler::DiskUsage"));
    sites.get("/:username/export", pending("SiteHandler::Export"));
    sites.post("/:username/import", pending("SiteHandler::Import"));
    sites.post("/:username/malware-scan", pending("MalwareScanHandler::StartScan"));
    sites.post("/:username/malware-scan/quarantine", pending("MalwareScanHandler::Quarantine"));
    // Directly on /api/v1.
    api.get("/malware-scan/progress/:scan_id", pending("MalwareScanHandler::GetProgress"));
    api.post("/malware-scan/cancel/:scan_id", pending("MalwareScanHandler::CancelScan"));
    api.post("/system/site-diagnostics", pending("SiteDiagnosticsHandler::Diagnose"));
    api.post("/system/site-security-posture", pending("SiteDiagnosticsHandler::SecurityPosture"));
    api.post("/system/cleanup-site-logs", pending("LogsHandler::CleanupSiteLogs"));
    api.post("/system/cleanup-php-error-log", pending("LogsHandler::CleanupPHPErrorLog"));
    api.post("/system/ensure-maldet", pending("MalwareScanHandler::EnsureMaldet"));
    api.post("/system/ensure-clamav", pending("MalwareScanHandler::EnsureClamAV"));
    api.post("/system/ensure-modsecurity", pending("WAFHandler::EnsureModSecurity"));
    api.get("/waf/logs", pending("WAFHandler::GetLogs"));
    api.get("/waf/exclusions/:username", pending("WAFHandler::GetExclusions"));
    api.post("/waf/exclusions/:username", pending("WAFHandler::SaveExclusions"));
    api.get("/waf/learned/:username", pending("WAFHandler::GetLearnedRules"));
    api.post("/system/ensure-podman", pending("SiteHandler::EnsurePodman"));
    api.post("/system/ensure-grype", pending("SiteHandler::EnsureGrype"));
    api.post("/system/ensure-gvisor", pending("SiteHandler::EnsureGvisor"));
    api.post("/system/ensure-sogo", pending("SiteHandler::EnsureSOGo"));
    api.post("/system/configure-sogo", pending("SiteHandler::ConfigureSOGo"));
    api.post("/system/webmail-engine", pending("SiteHandler::SetWebmailEngine"));
    api.get("/system/webmail-engine", pending("SiteHandler::GetWebmailEngine"));
    api.post("/system/remove-roundcube", pending("SiteHandler::RemoveRoundcube"));
    api.post("/groupware/vhost", pending("SiteHandler::WriteGroupwareVhostHandler"));
    api.del("/groupware/vhost/:domain", pending("SiteHandler::RemoveGroupwareVhost"));
    api.post("/groupware/user-sync", pending("SiteHandler::SyncGroupwareUser"));
    api.post("/groupware/user-remove", pending("SiteHandler::RemoveGroupwareUser"));
    api.post("/groupware/migrate-contacts", pending("SiteHandler::MigrateRoundcubeContacts"));
    api.post("/system/log-forwarding", pending("SiteHandler::ConfigureLogForwarding"));
    api.post("/system/log-forwarding/test", pending("SiteHandler::TestLogForwarding"));
    api.post("/system/scan-image", pending("SiteHandler::ContainerScanImage"));
    api.get("/php-versions", pending("SiteHandler::PHPVersions"));
    api.get("/runtime-versions", pending("SiteHandler::RuntimeVersions"));
    api.post("/runtime-versions/install", pending("SiteHandler::InstallRuntimeVersion"));
    api.post("/runtime-versions/uninstall", pending("SiteHandler::UninstallRuntimeVersion"));
    api.post("/staging/clone", pending("SiteHandler::CloneSiteStaging"));
    api.post("/staging/delete", pending("SiteHandler::DeleteSiteStaging"));
    api.post("/staging/push-to-live", pending("SiteHandler::PushSiteToLive"));
    api.post("/nginx/validate-directives", pending("SiteHandler::ValidateNginxDirectives"));

    auto slices = api.group("/slices");
    slices.post("", on(h.slice, &SliceHandler::Create));
    slices.del("/:username", on(h.slice, &SliceHandler::Delete));
    slices.get("/:username", on(h.slice, &SliceHandler::Status));

    auto nginx = api.group("/nginx");
    nginx.post("/reload", on(h.nginx, &NginxHandler::Reload));
    nginx.get("/test", on(h.nginx, &NginxHandler::Test));

    auto phpfpm = api.group("/phpfpm");
    phpfpm.post("/reload", on(h.phpfpm, &PHPFPMHandler::Reload));
    phpfpm.post("/restart-user", on(h.phpfpm, &PHPFPMHandler::RestartUser));
    phpfpm.get("/status", on(h.phpfpm, &PHPFPMHandler::Status));
    phpfpm.get("/pool-drift", on(h.phpfpm, &PHPFPMHandler::PoolDriftScan));
    // Directly on /api/v1.
    api.post("/redirect-vhost", pending("SiteHandler::CreateRedirectVhost"));
    api.del("/redirect-vhost/:domain", pending("SiteHandler::DeleteRedirectVhost"));
    api.post("/webmail/vhost", pending("SiteHandler::CreateWebmailVhost"));
    api.del("/webmail/vhost/:hostname", pending("SiteHandler::RemoveWebmailVhost"));
    api.post("/mailhost/vhost", pending("SiteHandler::CreateMailHostVhost"));
    api.del("/mailhost/vhost/:hostname", pending("SiteHandler::RemoveMailHostVhost"));

    auto databases = api.group("/databases");
    databases.get("", pending("DatabaseHandler::List"));
    databases.post("", pending("DatabaseHandler::Create"));
    databases.del("/:db_name", pending("DatabaseHandler::Delete"));
    databases.post("/user-limits", pending("DatabaseHandler::SetDBUserLimits"));
    databases.post("/pg", pending("DatabaseHandler::CreatePG"));
    databases.del("/pg", pending("DatabaseHandler::DeletePG"));
    databases.post("/pg/reset-password", pending("DatabaseHandler::ChangePG"));
    databases.put("/:db_name/password", pending("DatabaseHandler::ChangePassword"));
    databases.post("/:db_name/export", pending("DatabaseHandler::Export"));
    databases.post("/:db_name/import", pending("DatabaseHandler::Import"));
    databases.post("/import-ssh", pending("DatabaseHandler::ImportDatabaseViaSSH"));
    databases.post("/phpmyadmin-sso-user", pending("DatabaseHandler::CreatePhpMyAdminSSOUser"));
    databases.del("/phpmyadmin-sso-user/:username",
                  pending("DatabaseHandler::DeletePhpMyAdminSSOUser"));
    databases.post("/phpmyadmin-signon-token", pending("DatabaseHandler::WriteSignonToken"));
    databases.get("/:db_name/users", pending("DatabaseHandler::ListUsers"));
    databases.post("/:db_name/users", pending("DatabaseHandler::CreateUser"));
    databases.put("/:db_name/users/:username", pending("DatabaseHandler::UpdateUserGrants"));
    databases.del("/:db_name/users/:username", pending("DatabaseHandler::DeleteUser"));
    databases.post("/:db_name/users/:username/password",
                   pending("DatabaseHandler::ResetUserPassword"));

    auto ssl = api.group("/ssl");
    ssl.post("/obtain", pending("SSLHandler::ObtainSSL"));
    ssl.post("/autoconfig", pending("SSLHandler::ObtainAutoconfigCert"));
    ssl.post("/groupware", pending("SSLHandler::ObtainGroupwareCert"));
    ssl.post("/autoconfig/remove", pending("SSLHandler::RemoveAutoconfigCert"));
    ssl.post("/mta-sts", pending("SSLHandler::EnableMTASTS"));
    ssl.post("/mta-sts/disable", pending("SSLHandler::DisableMTASTS"));
    ssl.post("/obtain-wildcard", pending("SSLHandler::ObtainWildcardSSL"));
    ssl.post("/force-renew", pending("SSLHandler::ForceRenew"));
    ssl.post("/revoke", pending("SSLHandler::RevokeSSL"));
    ssl.post("/install-custom", pending("SSLHandler::InstallCustomSSL"));
    ssl.post("/install-server", pending("SSLHandler::InstallServerSSL"));
    ssl.del("/:domain", pending("SSLHandler::DeleteSSL"));
    ssl.get("/:domain/cert", pending("SSLHandler::GetCert"));
    ssl.get("/:domain/info", pending("SSLHandler::CertInfo"));
    ssl.get("/list", pending("SSLHandler::ListCerts"));

    auto mailSni = api.group("/mail/sni");
    mailSni.post("", pending("SSLHandler::SetMailSNI"));
    mailSni.del("/:domain", pending("SSLHandler::DeleteMailSNI"));
    mailSni.post("/reconcile", pending("SSLHandler::ReconcileMailSNI"));
    // Directly on /api/v1.
    api.post("/mail/srs", pending("EmailHandler::ConfigureSRS"));
    api.get("/mail/outbound-stats", pending("EmailHandler::OutboundStats"));
    api.post("/mail/services", pending("EmailHandler::ApplyMailServices"));
    api.post("/mail/shared/grant", pending("EmailHandler::GrantSharedMailboxAccess"));
    api.post("/mail/shared/revoke", pending("EmailHandler::RevokeSharedMailboxAccess"));
    api.post("/mail/shared/delete", pending("EmailHandler::DeleteSharedFolder"));

    auto email = api.group("/email");
    email.post("/mailboxes", pending("EmailHandler::CreateMailbox"));
    email.post("/deliver-welcome", pending("EmailHandler::DeliverWelcomeEmail"));
    email.del("/mailboxes/:email", pending("EmailHandler::DeleteMailbox"));
    email.put("/mailboxes/:email/password", pending("EmailHandler::ChangeMailboxPassword"));
    email.post("/mailboxes/:email/resync", pending("EmailHandler::ForceResyncMailbox"));
    email.put("/mailboxes/:email/quota", pending("EmailHandler::UpdateMailboxQuota"));
    email.post("/mailboxes/usage", pending("EmailHandler::MailboxUsage"));
    email.post("/dmarc-drain", pending("EmailHandler::DrainDMARCReports"));
    email.post("/mailboxes/:email/migrate", pending("EmailHandler::MigrateMailbox"));
    email.get("/migrate-status/:jobId", pending("EmailHandler::MigrateMailboxStatus"));
    email.del("/migrate/:jobId", pending("EmailHandler::CancelMigrateMailbox"));
    email.post("/forwarders", pending("EmailHandler::CreateForwarder"));
    email.put("/forwarders/:source", pending("EmailHandler::UpdateForwarder"));
    email.del("/forwarders/:source", pending("EmailHandler::DeleteForwarder"));
    email.post("/catchalls", pending("EmailHandler::CreateCatchAll"));
    email.del("/catchalls/:domain", pending("EmailHandler::DeleteCatchAll"));

    auto ftp = api.group("/ftp");
    ftp.post("/accounts", pending("FTPHandler::Create"));
    ftp.del("/accounts/:username", pending("FTPHandler::Delete"));
    ftp.put("/accounts/:username/password", pending("FTPHandler::ChangePassword"));
    ftp.put("/tls", pending("FTPHandler::ApplyTLS"));

    auto subscriptionsSubIdMasterFtp = api.group("/subscriptions/:sub_id/master-ftp");
    subscriptionsSubIdMasterFtp.post("", pending("MasterFTPHandler::Setup"));
    subscriptionsSubIdMasterFtp.post("/sync", pending("MasterFTPHandler::Sync"));
    subscriptionsSubIdMasterFtp.del("", pending("MasterFTPHandler::Teardown"));

    auto system = api.group("/system");
    system.get("/version", versionAnswer);
    system.get("/metrics", pending("SystemHandler::Metrics"));
    system.get("/sogo-metrics", pending("SystemHandler::SOGoMetrics"));
    system.get("/service-load", on(h.system, &SystemHandler::ServiceLoad));
    system.get("/services", pending("SystemHandler::Services"));
    system.get("/failed-units", pending("SystemHandler::FailedUnits"));
    system.get("/fail2ban", pending("SystemHandler::Fail2ban"));
    system.post("/fail2ban/unban", pending("SystemHandler::Unban"));
    system.get("/postgres-status", pending("SystemHandler::PostgresStatus"));
    system.post("/postgres-upgrade", pending("SystemHandler::PostgresUpgrade"));
    system.post("/postgres-remote-access", pending("SystemHandler::EnsurePGRemoteAccess"));
    system.get("/mysql-remote", pending("SystemHandler::GetMySQLRemote"));
    system.put("/mysql-remote", pending("SystemHandler::UpdateMySQLRemote"));
    system.post("/panel-nginx", pending("SystemHandler::ReconfigurePanelNginx"));
    system.post("/mail-hostname", pending("SystemHandler::ConfigureMailHostname"));
    system.post("/rsync", pending("RsyncHandler::Rsync"));
    system.post("/extract-archive", pending("SystemHandler::ExtractArchive"));
    system.post("/courier-to-dovecot", pending("CourierToDovecot"));
    system.post("/run-command", pending("SystemHandler::RunCommand"));
    system.post("/ip/preflight", pending("SystemHandler::IPPreflight"));
    system.post("/ip/activate", pending("SystemHandler::IPActivate"));
    system.post("/ip/deactivate", pending("SystemHandler::IPDeactivate"));
    system.post("/repair", pending("SystemHandler::RepairSystem"));
    system.post("/mail-inbound-whitelist", pending("SystemHandler::ApplyMailInboundWhitelist"));
    system.post("/orphans", pending("SiteHandler::ListOrphans"));
    system.post("/orphans/cleanup", pending("SiteHandler::CleanupOrphan"));
    system.post("/apache-orphans", pending("SiteHandler::ListApacheOrphans"));
    system.post("/apache-orphans/cleanup", pending("SiteHandler::CleanupApacheOrphan"));
    system.post("/site-presence", pending("SiteHandler::CheckSitePresence"));
    system.post("/webroot-permissions", pending("SiteHandler::WebrootPermissions"));
    system.post("/notify-failure-config", pending("SystemHandler::ConfigureNotifyFailure"));
    // Directly on /api/v1.
    api.get("/apparmor/status", pending("AppArmorStatus"));
    api.post("/apparmor/mode", pending("AppArmorMode"));
    api.get("/apparmor/denials", pending("AppArmorDenials"));

    auto customers = api.group("/customers");
    customers.post("/:user/slice", [webRoot = cfg.webRoot](http::Context& ctx) {
        ApplyCustomerSlice(ctx, webRoot);
    });
    customers.del("/:user/slice", [webRoot = cfg.webRoot](http::Context& ctx) {
        DeleteCustomerSlice(ctx, webRoot);
    });
    customers.get("/:user/slice-metrics", [webRoot = cfg.webRoot](http::Context& ctx) {
        GetCustomerSliceMetrics(ctx, webRoot);
    });
    // Directly on /api/v1.
    api.get("/slices/metrics", GetAllSliceMetrics);
    api.post("/php-versions/install", pending("SystemHandler::InstallPHPVersion"));
    api.get("/php-versions/available", pending("SystemHandler::AvailablePHPVersions"));
    api.del("/php-versions/:version", pending("SystemHandler::RemovePHPVersion"));
    api.get("/php-versions/:version/modules", pending("SystemHandler::PHPModules"));

    auto dns = api.group("/dns");
    dns.get("/zones", pending("DNSHandler::ListZones"));
    dns.post("/zones", pending("DNSHandler::CreateZone"));
    dns.get("/zones/:zone", pending("DNSHandler::GetZone"));
    dns.del("/zones/:zone", pending("DNSHandler::DeleteZone"));
    dns.patch("/zones/:zone/records", pending("DNSHandler::PatchRecords"));
    dns.put("/zones/:zone/notify", pending("DNSHandler::NotifyZone"));
    dns.get("/zones/:zone/transfer", pending("DNSHandler::GetZoneTransfer"));
    dns.put("/zones/:zone/transfer", pending("DNSHandler::SetZoneTransfer"));
    dns.get("/zones/:zone/dnssec", pending("DNSHandler::GetDNSSEC"));
    dns.put("/zones/:zone/dnssec", pending("DNSHandler::SetDNSSEC"));

    auto backup = api.group("/backup");
    backup.post("/test", pending("BackupHandler::TestConnection"));
    backup.get("/sftp-pubkey", pending("BackupHandler::SFTPPubkey"));
    backup.get("/local-mount", pending("BackupHandler::BackupMountStatus"));
    backup.post("/local-mount", pending("BackupHandler::ApplyBackupMount"));
    backup.del("/local-mount", pending("BackupHandler::RemoveBackupMount"));
    backup.post("/run", pending("BackupHandler::Run"));
    backup.post("/start", pending("BackupHandler::Start"));
    backup.get("/status/:token", pending("BackupHandler::Status"));
    backup.post("/:username/restore", pending("BackupHandler::Restore"));
    backup.post("/:username/snapshots", pending("BackupHandler::Snapshots"));
    backup.post("/:username/forget", pending("BackupHandler::ForgetSnapshot"));
    backup.post("/:username/browse", pending("BackupHandler::Browse"));

    auto recovery = api.group("/recovery");
    recovery.post("/list-snapshots", pending("RecoveryHandler::ListSnapshots"));
    recovery.post("/preview", pending("RecoveryHandler::Preview"));
    recovery.post("/restore-panel", pending("RecoveryHandler::RestorePanel"));
    recovery.post("/restore-node", pending("RecoveryHandler::RestoreNode"));
    recovery.get("/state", pending("RecoveryHandler::State"));
    // Directly on /api/v1.
    api.put("/phpconfig/:username", on(h.phpConfig, &PHPConfigHandler::Update));
    api.get("/logs/:username", pending("LogsHandler::FilterTail"));
    api.get("/logs/:username/download", pending("LogsHandler::Download"));
    api.get("/logs/:username/rotation", pending("LogsHandler::Rotation"));
    api.get("/system-logs", pending("SystemLogsHandler::GetLogs"));
    api.get("/system-logs/download", pending("SystemLogsHandler::DownloadLogs"));
    api.get("/sites/:username/composer/status", pending("ComposerHandler::Status"));
    api.post("/sites/:username/composer/install", pending("ComposerHandler::Install"));
    api.post("/sites/:username/composer/update", pending("ComposerHandler::Update"));
    api.get("/sites/:username/screenshot", pending("ScreenshotHandler::TakeScreenshot"));
    api.post("/screenshots/refresh", pending("ScreenshotHandler::RefreshScreenshots"));

    auto opcache = api.group("/opcache");
    opcache.get("/:version/status", on(h.opcache, &OPcacheHandler::Status));
    opcache.post("/:version/reset", on(h.opcache, &OPcacheHandler::Reset));

    auto dkim = api.group("/dkim");
    dkim.post("/generate", pending("DKIMHandler::GenerateKey"));
    dkim.get("/key", pending("DKIMHandler::GetKey"));

    auto cron = api.group("/cron");
    cron.post("/install", pending("CronHandler::Install"));
    cron.del("/:job_id", pending("CronHandler::Remove"));

    auto htpasswd = api.group("/htpasswd");
    htpasswd.post("", pending("HtpasswdHandler::Create"));
    htpasswd.del("", pending("HtpasswdHandler::Delete"));
    htpasswd.put("/toggle", pending("HtpasswdHandler::Toggle"));

    auto errordocs = api.group("/errordocs");
    errordocs.post("", pending("ErrorDocHandler::Create"));
    errordocs.del("", pending("ErrorDocHandler::Delete"));
    errordocs.put("/toggle", pending("ErrorDocHandler::Toggle"));
    // Directly on /api/v1.
    api.get("/traffic/:username", pending("TrafficHandler::GetTraffic"));

    auto stats = api.group("/stats");
    stats.post("/data", pending("StatsHandler::StatsData"));
    stats.get("/:username/domains", pending("StatsHandler::Domains"));

    auto quota = api.group("/quota");
    quota.post("", pending("QuotaHandler::Set"));
    quota.get("/:username", pending("QuotaHandler::Get"));
    quota.del("/:username", pending("QuotaHandler::Remove"));

    auto ratelimit = api.group("/ratelimit");
    ratelimit.post("", pending("RateLimitHandler::Set"));
    ratelimit.del("/:username", pending("RateLimitHandler::Delete"));

    auto server = api.group("/server");
    server.get("/settings", pending("ServerSettingsHandler::Get"));
    server.get("/ips", pending("ServerSettingsHandler::ListIPs"));
    server.put("/settings/timezone", pending("ServerSettingsHandler::SetTimezone"));
    server.put("/settings/hostname", pending("ServerSettingsHandler::SetHostname"));
    server.post("/reboot", pending("ServerSettingsHandler::Reboot"));

    auto firewall = api.group("/firewall");
    firewall.get("/status", pending("FirewallHandler::Status"));
    firewall.get("/rules", pending("FirewallHandler::ListRules"));
    firewall.post("/rules", pending("FirewallHandler::AddRule"));
    firewall.put("/rules", pending("FirewallHandler::UpdateRule"));
    firewall.del("/rules", pending("FirewallHandler::DeleteRule"));
    firewall.post("/toggle", pending("FirewallHandler::Toggle"));
    firewall.get("/geoip", pending("FirewallHandler::GetGeoBlock"));
    firewall.post("/geoip", pending("FirewallHandler::SetGeoBlock"));
    firewall.post("/geoip/refresh", pending("FirewallHandler::RefreshGeoBlock"));
    firewall.get("/flood", pending("FirewallHandler::GetFloodProtection"));
    firewall.post("/flood", pending("FirewallHandler::SetFloodProtection"));

    auto mail = api.group("/mail");
    mail.get("/config", pending("MailConfigHandler::GetConfig"));
    mail.put("/config", pending("MailConfigHandler::UpdateConfig"));
    mail.get("/queue", pending("MailConfigHandler::GetQueue"));
    mail.post("/queue/flush", pending("MailConfigHandler::FlushQueue"));
    mail.del("/queue/:id", pending("MailConfigHandler::DeleteQueueEntry"));
    mail.del("/queue", pending("MailConfigHandler::DeleteAllQueue"));
    mail.put("/spam-settings", pending("MailConfigHandler::SetDomainSpamSettings"));
    mail.del("/spam-settings/:domain", pending("MailConfigHandler::DeleteDomainSpamSettings"));
    mail.get("/rbl", pending("MailConfigHandler::GetRBLConfig"));
    mail.put("/rbl", pending("MailConfigHandler::UpdateRBLConfig"));
    mail.get("/stats", pending("MailConfigHandler::GetMailStats"));
    mail.put("/rspamd-actions", pending("MailConfigHandler::UpdateRspamdActions"));
    // Directly on /api/v1.
    api.get("/dns/settings", pending("DNSSettingsHandler::Get"));
    api.get("/dns/pdns-config", pending("DNSSettingsHandler::GetPDNSConfig"));

    auto web = api.group("/web");
    web.get("/config", pending("WebConfigHandler::Get"));
    web.put("/config", pending("WebConfigHandler::Update"));

    auto security = api.group("/security");
    security.get("/config", pending("SecurityConfigHandler::Get"));
    security.put("/ssh", pending("SecurityConfigHandler::UpdateSSH"));
    security.put("/updates", pending("SecurityConfigHandler::UpdateUnattendedUpgrades"));
    security.get("/audit", pending("SecurityConfigHandler::Audit"));
    security.post("/fix", pending("SecurityConfigHandler::FixSecurityIssue"));

    auto fail2ban = api.group("/fail2ban");
    fail2ban.get("/jails", pending("Fail2banHandler::GetJails"));
    fail2ban.put("/jails/:name", pending("Fail2banHandler::UpdateJail"));
    fail2ban.del("/jails/:name/bans/:ip", pending("Fail2banHandler::UnbanIP"));
    fail2ban.post("/whitelist", pending("Fail2banHandler::SetWhitelist"));

    auto filemanager = api.group("/filemanager");
    filemanager.get("/list", pending("FileManagerHandler::List"));
    filemanager.get("/read", pending("FileManagerHandler::Read"));
    filemanager.post("/write", pending("FileManagerHandler::Write"));
    filemanager.post("/mkdir", pending("FileManagerHandler::Mkdir"));
    filemanager.post("/relocate-subdomain", pending("FileManagerHandler::RelocateSubdomain"));
    filemanager.post("/rename", pending("FileManagerHandler::Rename"));
    filemanager.del("", pending("FileManagerHandler::Delete"));
    filemanager.post("/chmod", pending("FileManagerHandler::Chmod"));
    filemanager.get("/download", pending("FileManagerHandler::Download"));
    filemanager.post("/upload", pending("FileManagerHandler::Upload"));
    filemanager.get("/disk", pending("FileManagerHandler::DiskUsage"));
    filemanager.post("/security-txt", pending("FileManagerHandler::PublishSecurityTxt"));
    filemanager.post("/bulk-delete", pending("FileManagerHandler::BulkDelete"));
    filemanager.post("/copy", pending("FileManagerHandler::Copy"));
    filemanager.post("/move", pending("FileManagerHandler::Move"));
    filemanager.post("/fix-permissions", pending("FileManagerHandler::FixPermissions"));

    auto wordpress = api.group("/wordpress");
    wordpress.post("", pending("WordPressHandler::Install"));
    wordpress.del("", pending("WordPressHandler::Uninstall"));
    wordpress.post("/details", pending("WordPressHandler::GetDetails"));
    wordpress.post("/update-core", pending("WordPressHandler::UpdateCore"));
    wordpress.post("/update-plugins", pending("WordPressHandler::UpdatePlugins"));
    wordpress.post("/update-themes", pending("WordPressHandler::UpdateThemes"));
    wordpress.post("/autologin", pending("WordPressHandler::GenerateLoginURL"));
    wordpress.post("/search-replace", pending("WordPressHandler::SearchReplace"));
    wordpress.post("/migrate", pending("WordPressHandler::MigrateFromBackup"));
    wordpress.post("/plugin/toggle", pending("WordPressHandler::TogglePlugin"));
    wordpress.post("/plugin/install", pending("WordPressHandler::InstallPlugin"));
    wordpress.post("/plugin/delete", pending("WordPressHandler::DeletePlugin"));
    wordpress.post("/theme/activate", pending("WordPressHandler::ActivateTheme"));
    wordpress.post("/theme/install", pending("WordPressHandler::InstallTheme"));
    wordpress.post("/theme/delete", pending("WordPressHandler::DeleteTheme"));
    wordpress.post("/reset-password", pending("WordPressHandler::ResetAdminPassword"));
    wordpress.post("/rename-admin", pending("WordPressHandler::RenameAdminUser"));
    wordpress.post("/hide-login/enable", pending("WordPressHandler::EnableHideLogin"));
    wordpress.post("/hide-login/disable", pending("WordPressHandler::DisableHideLogin"));
    wordpress.post("/db-optimize", pending("WordPressHandler::DBOptimize"));
    wordpress.post("/export-db", pending("WordPressHandler::ExportDB"));
    wordpress.post("/db-import", pending("WordPressHandler::ImportDB"));
    wordpress.post("/verify-checksums", pending("WordPressHandler::VerifyChecksums"));
    wordpress.post("/security-scan", pending("WordPressHandler::SecurityScan"));
    wordpress.post("/harden", pending("WordPressHandler::Harden"));
    wordpress.post("/maintenance-mode", pending("WordPressHandler::MaintenanceMode"));
    wordpress.post("/debug-mode", pending("WordPressHandler::DebugMode"));
    wordpress.post("/plugin/upload", pending("WordPressHandler::UploadPlugin"));
    wordpress.post("/theme/upload", pending("WordPressHandler::UploadTheme"));
    wordpress.post("/users", pending("WordPressHandler::ListUsers"));
    wordpress.post("/users/create", pending("WordPressHandler::CreateUser"));
    wordpress.post("/users/delete", pending("WordPressHandler::DeleteUser"));
    wordpress.post("/users/update-password", pending("WordPressHandler::UpdateUserPassword"));
    wordpress.post("/clone", pending("WordPressHandler::Clone"));
    wordpress.post("/delete-staging", pending("WordPressHandler::DeleteStaging"));
    wordpress.post("/push-to-live", pending("WordPressHandler::PushToLive"));
    wordpress.post("/cache-status", pending("WordPressHandler::CacheStatus"));
    wordpress.post("/cache-setup", pending("WordPressHandler::SetupCache"));
    wordpress.post("/cache-remove", pending("WordPressHandler::RemoveCache"));
    wordpress.post("/cache-flush", pending("WordPressHandler::FlushCache"));
    wordpress.post("/wp-cli", pending("WordPressHandler::RunWPCLI"));
    wordpress.post("/rollback-core", pending("WordPressHandler::RollbackCore"));
    // Directly on /api/v1.
    api.post("/prestashop", pending("PrestaShopHandler::Install"));
    api.post("/prestashop/scan", pending("PrestaShopHandler::Scan"));
    api.post("/prestashop/details", pending("PrestaShopHandler::Details"));
    api.post("/prestashop/modules/list", pending("PrestaShopHandler::Modules"));
    api.post("/prestashop/autologin", pending("PrestaShopHandler::AutoLogin"));
    api.post("/prestashop/delete", pending("PrestaShopHandler::Delete"));

    auto joomla = api.group("/joomla");
    joomla.post("", pending("JoomlaHandler::Install"));
    joomla.del("", pending("JoomlaHandler::Uninstall"));
    joomla.post("/details", pending("JoomlaHandler::GetDetails"));
    joomla.post("/update-core", pending("JoomlaHandler::UpdateCore"));
    joomla.post("/update-extensions", pending("JoomlaHandler::UpdateExtensions"));
    joomla.post("/autologin", pending("JoomlaHandler::GenerateLoginURL"));
    joomla.post("/extension/list", pending("JoomlaHandler::ListExtensions"));
    joomla.post("/extension/install", pending("JoomlaHandler::InstallExtension"));
    joomla.post("/extension/remove", pending("JoomlaHandler::RemoveExtension"));
    joomla.post("/extension/toggle", pending("JoomlaHandler::ToggleExtension"));
    joomla.post("/template/list", pending("JoomlaHandler::ListTemplates"));
    joomla.post("/template/activate", pending("JoomlaHandler::ActivateTemplate"));
    joomla.post("/reset-password", pending("JoomlaHandler::ResetAdminPassword"));
    joomla.post("/db-optimize", pending("JoomlaHandler::DBOptimize"));
    joomla.post("/export-db", pending("JoomlaHandler::ExportDB"));
    joomla.post("/db-import", pending("JoomlaHandler::ImportDB"));
    joomla.post("/maintenance-mode", pending("JoomlaHandler::MaintenanceMode"));
    joomla.post("/cache-clean", pending("JoomlaHandler::CacheClean"));
    joomla.post("/security-scan", pending("JoomlaHandler::SecurityScan"));
    joomla.post("/harden", pending("JoomlaHandler::Harden"));
    joomla.post("/users", pending("JoomlaHandler::ListUsers"));
    joomla.post("/users/create", pending("JoomlaHandler::CreateUser"));
    joomla.post("/users/delete", pending("JoomlaHandler::DeleteUser"));
    joomla.post("/users/update-password", pending("JoomlaHandler::UpdateUserPassword"));
    joomla.post("/clone", pending("JoomlaHandler::Clone"));
    joomla.post("/delete-staging", pending("JoomlaHandler::DeleteStaging"));
    joomla.post("/push-to-live", pending("JoomlaHandler::PushToLive"));
    joomla.post("/cli", pending("JoomlaHandler::RunCLI"));

    if (cfg.hasRole("mail_gateway")) {
        auto mailGateway = api.group("/mail-gateway");
        mailGateway.post("/transport-map", pending("MailGatewayHandler::AddTransportMap"));
        mailGateway.del("/transport-map/:domain",
                        pending("MailGatewayHandler::RemoveTransportMap"));
        mailGateway.post("/dovecot-proxy-map", pending("MailGatewayHandler::AddDovecotProxyMap"));
        mailGateway.del("/dovecot-proxy-map/:email",
                        pending("MailGatewayHandler::RemoveDovecotProxyMap"));
        mailGateway.post("/virtual-users", pending("MailGatewayHandler::AddVirtualUser"));
        mailGateway.del("/virtual-users/:email", pending("MailGatewayHandler::RemoveVirtualUser"));
        mailGateway.post("/virtual-aliases", pending("MailGatewayHandler::AddVirtualAlias"));
        mailGateway.del("/virtual-aliases/:source",
                        pending("MailGatewayHandler::RemoveVirtualAlias"));
        mailGateway.post("/reload", pending("MailGatewayHandler::Reload"));
    }
    if (cfg.hasRole("mail_storage")) {
        auto mailStorage = api.group("/mail-storage");
        mailStorage.post("/mailbox", pending("MailStorageHandler::CreateMailbox"));
        mailStorage.del("/mailbox/:email", pending("MailStorageHandler::DeleteMailbox"));
        mailStorage.put("/mailbox/:email/password", pending("MailStorageHandler::ChangePassword"));
        mailStorage.put("/mailbox/:email/quota", pending("MailStorageHandler::UpdateQuota"));
    }

    // Directly on /api/v1.
    api.post("/agent/update", pending("SelfUpdateHandler::Update"));
    api.post("/agent/bind-mode", pending("SelfUpdateHandler::SetBindMode"));
    api.post("/agent/trusted-source", pending("SelfUpdateHandler::SetTrustedSource"));
    api.post("/agent/apply-roles", pending("RoleSetupHandler::ApplyRoles"));
    api.post("/agent/check-roles", pending("RoleSetupHandler::CheckRoles"));
    api.get("/agent/package-versions", pending("UpdateHandler::PackageVersions"));
    api.post("/agent/upgrade-packages", pending("UpdateHandler::UpgradePackages"));
    api.post("/agent/downgrade-packages", pending("UpdateHandler::DowngradePackages"));
    api.get("/agent/upgrade-log", pending("UpdateHandler::UpgradeLog"));
    api.post("/agent/configure-auto-updates", pending("UpdateHandler::ConfigureAutoUpdates"));
    api.post("/agent/php-patch", pending("UpdateHandler::PatchPHP"));
    api.post("/agent/php-auto-patch", pending("UpdateHandler::SetPHPAutoPatch"));
    api.post("/agent/apt-channel", pending("UpdateHandler::SetAptChannel"));
    api.get("/agent/sbom", pending("UpdateHandler::GenerateSBOM"));
}

}  // namespace

Result<std::unique_ptr<http::Router>> buildRouter(const Config& cfg) {
    auto router = std::make_unique<http::Router>();
    router->use(http::recoveryMiddleware());
    router->use(http::requestLogger());

    http::RouteGroup root(*router, "");
    root.get("/health", healthAnswer);

    // Handler objects, made in the order their failures and side effects need.
    auto site = newSiteHandler(cfg);
    if (!site) return wrap("init site handler", site.error());
    HandlerObjects h;
    h.site = std::make_shared<const SiteHandler>(std::move(*site));
    h.nginx = std::make_shared<const NginxHandler>(NginxHandler{.cfg = &cfg});
    h.phpfpm = std::make_shared<const PHPFPMHandler>(PHPFPMHandler{.cfg = &cfg});
    auto phpConfig = NewPHPConfigHandler(cfg);
    if (!phpConfig) return wrap("init phpconfig handler", phpConfig.error());
    h.phpConfig = std::make_shared<const PHPConfigHandler>(std::move(*phpConfig));
    h.slice = std::make_shared<const SliceHandler>(SliceHandler{.webRoot = cfg.webRoot});
    h.system = std::make_shared<const SystemHandler>();
    h.opcache = std::make_shared<const OPcacheHandler>();

    registerPublicRoutes(root);

    http::RouteGroup api(*router, "/api/v1", {http::bearerToken(cfg.agentToken)});
    registerApiRoutes(api, cfg, h);
    return router;
}

}  // namespace tamrel
