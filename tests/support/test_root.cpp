/*
 * Fills the path structures that the agent's features take with places below one test root, so
 * their code can work on a private tree instead of the host's directories. Each method builds its
 * structure anew from fixed relative names. Methods that use the same relative name therefore meet
 * in the same file or directory, which lets one feature see what another left behind. Some
 * directories are created on the way; the remaining paths are just names until a test or the code
 * under test makes them.
 */
#include "support/test_root.hpp"

#include <filesystem>
#include <initializer_list>
#include <string>

#include "backup/mount/backup_mount_paths.hpp"
#include "certdns/certs/lineage_paths.hpp"
#include "core/dovecot/dovecot_change.hpp"
#include "core/postfix/postfix_change.hpp"
#include "core/txn/transaction_paths.hpp"
#include "databases/pgadmin/cluster_upgrade.hpp"
#include "ftp/master_views/master_ftp_paths.hpp"
#include "mail/sni/sni_files.hpp"
#include "mailsvc/hostname/mail_hostname.hpp"
#include "mailsvc/srs/srs_config.hpp"
#include "mailsvc/webmail/groupware_vhost.hpp"
#include "runtimes/phpfpm/customer_runtime.hpp"
#include "runtimes/phpfpm/fpm_orphan_pools.hpp"
#include "sites/lifecycle/provision_site.hpp"
#include "sites/lifecycle/site_teardown.hpp"
#include "sites/reconfigure/reconfigure_site.hpp"
#include "sites/states/site_suspension.hpp"
#include "sites/vhosts/nginx_include_dirs.hpp"

namespace tamrel::test {

// Missing parents are made and existing directories are accepted, so the methods can run
// repeatedly and in any order on one root.
static void makeRootDirs(std::initializer_list<std::string> dirs) {
    for (const std::string& dir : dirs) std::filesystem::create_directories(dir);
}

// Creates all five directories. Methods that call this one, such as siteTeardown and suspension,
// get them as a side effect.
NginxTransactionPaths TestRoot::nginxTransaction() const {
    NginxTransactionPaths paths{.sitesEnabled = *this / "nginx/sites-enabled",
                                .sitesAvailable = *this / "nginx/sites-available",
                                .modsec = *this / "nginx/modsec.d",
                                .apacheSitesEnabled = *this / "apache2/sites-enabled",
                                .apacheSitesAvailable = *this / "apache2/sites-available"};
    makeRootDirs({paths.sitesEnabled, paths.sitesAvailable, paths.modsec, paths.apacheSitesEnabled,
                  paths.apacheSitesAvailable});
    return paths;
}

// Creates nothing, so a test that needs main.cf or master.cf has to put it there. `sniMapDb` is
// `sniMap` plus ".db", the name postmap gives a compiled table, so the two have to change
// together.
postfix::ChangePaths TestRoot::postfixTransaction() const {
    return {.mainCf = *this / "postfix/main.cf",
            .masterCf = *this / "postfix/master.cf",
            .sniMap = *this / "postfix/sni_maps",
            .sniMapDb = *this / "postfix/sni_maps.db",
            .sniDir = *this / "postfix/sni"};
}

// mailSNI and mailHostname place their own files in this same dovecot/conf.d; renaming it here
// means renaming it there too.
dovecot::ChangePaths TestRoot::dovecotTransaction() const {
    return {.confDir = *this / "dovecot/conf.d"};
}

// The include directories are made by the features themselves, below nginx's own directory.
sites::NginxIncludeDirs TestRoot::nginxIncludes() const {
    makeRootDirs({*this / "nginx"});
    return {.htpasswd = *this / "nginx/htpasswd.d",
            .errorDocs = *this / "nginx/errordocs.d",
            .wordpress = *this / "nginx/wordpress.d",
            .prestashop = *this / "nginx/prestashop.d",
            .customDirectives = *this / "nginx/custom.d"};
}

// The * stands for one path component: shared/8.2/fpm/pool.d matches. No such directory is made
// here, so the pattern finds nothing until a test adds one. The backup directory lies outside the
// pattern, so pools kept there do not match it.
runtimes::OrphanPoolPaths TestRoot::orphanPools() const {
    return {.poolDirsGlob = *this / "shared/*/fpm/pool.d",
            .backupDir = *this / "fpm-orphan-backup"};
}

// The subordinate ID files are written right away, with no entries; the sockets directory and the
// limits file are left to be made. `orphans` comes from orphanPools, so it agrees with what
// teardown and reconfigure look at.
runtimes::CustomerRuntimePaths TestRoot::customerRuntime() const {
    return {.subIDs = {.uids = write("subuid", ""), .gids = write("subgid", "")},
            .sockets = *this / "run/php",
            .sliceLimits = *this / "slice-limits.json",
            .orphans = orphanPools()};
}

// Besides the nginx directory that nginxIncludes makes, just the tmp directory is created. The
// AppArmor, intents and log directories do not exist yet unless another call or the test made
// them.
sites::SiteCreationPaths TestRoot::siteCreation() const {
    sites::SiteCreationPaths paths{.includes = nginxIncludes(),
                                   .appArmorProfiles = *this / "apparmor.d",
                                   .intents = *this / "intents",
                                   .siteLogs = *this / "sitelogs",
                                   .customerTmp = *this / "tmp",
                                   .runtime = customerRuntime()};
    makeRootDirs({paths.customerTmp});
    return paths;
}

// Uses the same relative names as siteCreation for includes, AppArmor profiles, logs, tmp and
// orphan pools, so a site created below this root can be torn down from it.
sites::SiteTeardownPaths TestRoot::siteTeardown() const {
    // Also called for its effect: the vhost directories exist from here on, and its `modsec`
    // becomes the place of the WAF exclusions.
    const NginxTransactionPaths webserver = nginxTransaction();
    sites::SiteTeardownPaths paths{.apacheSitesEnabled = webserver.apacheSitesEnabled,
                                   .apacheSitesAvailable = webserver.apacheSitesAvailable,
                                   .customCertsDir = *this / "certs",
                                   .appArmorProfilesDir = *this / "apparmor.d",
                                   .orphanPools = orphanPools(),
                                   .includes = nginxIncludes(),
                                   .wafExclusions = webserver.modsec,
                                   .siteLogs = *this / "sitelogs",
                                   .customerTmp = *this / "tmp"};
    makeRootDirs({paths.customCertsDir, paths.appArmorProfilesDir, paths.customerTmp});
    return paths;
}

// `wafExclusions` spells out the directory that nginxTransaction calls `modsec`, without creating
// it. The two strings have to stay equal for teardown to find the exclusions written here.
sites::ReconfigurePaths TestRoot::reconfigure() const {
    sites::ReconfigurePaths paths{.phpConfigRoot = *this / "php",
                                  .includes = nginxIncludes(),
                                  .wafExclusions = *this / "nginx/modsec.d",
                                  .appArmorProfiles = *this / "apparmor.d",
                                  .orphanPools = orphanPools(),
                                  .siteLogs = *this / "sitelogs"};
    makeRootDirs({paths.appArmorProfiles});
    return paths;
}

// The webserver directories are created by nginxTransaction; the directory of the blocked page is
// not.
sites::SuspensionPaths TestRoot::suspension() const {
    return {.blockedPageDir = *this / "suspended", .webserver = nginxTransaction()};
}

// The snippet lies inside the `confDir` of the Dovecot paths given beside it, so a change of that
// directory has to reach both.
mail::MailSNIPaths TestRoot::mailSNI() const {
    return {.postfixConfig = postfixTransaction(),
            .dovecotConfig = dovecotTransaction(),
            .dovecotLinkDir = *this / "dovecot/sni",
            .dovecotSnippet = *this / "dovecot/conf.d/97-sni.conf"};
}

// Dovecot reads conf.d in name order and a later setting replaces an earlier one, so the number
// prefixes matter: 10 comes first, then 91, mailSNI's 97 and last 99.
mailsvc::hostname::MailHostnamePaths TestRoot::mailHostname() const {
    return {.dovecotSSLConf = *this / "dovecot/conf.d/10-ssl.conf",
            .legacyServerCertConf = *this / "dovecot/conf.d/99-tamrel-ssl.conf",
            .serverCertConf = *this / "dovecot/conf.d/91-tamrel-ssl.conf",
            .postfixConfig = postfixTransaction(),
            .dovecotConfig = dovecotTransaction()};
}

// The access table sits beside main.cf in the postfix directory, and the state file in the tamrel
// directory that backupMount uses for its configuration.
mailsvc::srs::SRSPaths TestRoot::srs() const {
    return {.postsrsdDefaults = *this / "default/postsrsd",
            .accessTable = *this / "postfix/srs_recipient_access.regexp",
            .stateFile = *this / "tamrel/srs.state",
            .postfixConfig = postfixTransaction()};
}

mailsvc::GroupwarePaths TestRoot::groupware() const {
    // The same directory as `sitesEnabled` in nginxTransaction, so these vhosts lie among the
    // sites. nginx includes a wildcard in sorted order, which puts the 00- file ahead of names
    // that start with a letter.
    const std::string vhosts = *this / "nginx/sites-enabled";
    makeRootDirs({vhosts});
    return {.vhostDir = vhosts,
            .catchall = vhosts + "/00-tamrel-groupware.conf",
            .webroot = *this / "groupware-webroot"};
}

// `units` is the directory backupMount creates; here it is just named, so a test that uses this
// method alone may have to make it.
ftp::MasterFTPPaths TestRoot::masterFTP() const {
    return {.subscriptions = *this / "subscriptions",
            .units = *this / "systemd/system",
            .fuseConf = *this / "fuse.conf",
            .mounts = *this / "mounts"};
}

databases::ClusterUpgradePaths TestRoot::clusterUpgrade() const {
    return {.versionsRoot = *this / "postgresql", .backupDir = *this / "pg-upgrade-backups"};
}

// The final slash of `live` and `renewal` is part of the value: appending "example.com" to `live`
// ends in live/example.com, whereas `webroot` needs a separator first.
certdns::LineagePaths TestRoot::lineage() const {
    return {.live = *this / "letsencrypt/live/",
            .renewal = *this / "letsencrypt/renewal/",
            .webroot = *this / "acme-webroot"};
}

// `credentials` lies in `configDir` and `share` in `privateDir`, so those parents have to exist
// before either is made. Just the unit directory is created here, as systemd's would already exist
// on a host.
backup::BackupMountPaths TestRoot::backupMount() const {
    backup::BackupMountPaths paths{.configDir = *this / "tamrel",
                                   .credentials = *this / "tamrel/backup-mount.cred",
                                   .unitDir = *this / "systemd/system",
                                   .privateDir = *this / "lib/backup-mount",
                                   .share = *this / "lib/backup-mount/share"};
    makeRootDirs({paths.unitDir});
    return paths;
}

}  // namespace tamrel::test
