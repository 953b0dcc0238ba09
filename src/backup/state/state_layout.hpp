#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/certchain/letsencrypt_paths.hpp"
#include "core/dovecot/dovecot_paths.hpp"
#include "core/host/host_paths.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/paths/fail2ban_paths.hpp"
#include "core/paths/rspamd_paths.hpp"
#include "core/paths/unbound_paths.hpp"
#include "core/postfix/postfix_paths.hpp"
#include "core/powerdns/powerdns_paths.hpp"
#include "core/proftpd/proftpd_paths.hpp"

namespace tamrel::backup::state {

// The disaster-recovery archives: one directory per run in the temporary directory, found again
// in a restored snapshot by the beginning of its name.
inline constexpr std::string_view panelStatePrefix = "tamrel-panel-state-";
inline constexpr std::string_view nodeStatePrefix = "tamrel-node-state-";

// Subdirectories of a state directory.
inline constexpr const char* panelConfigDir = "panel-config";
inline constexpr const char* systemConfigDir = "system-config";
inline constexpr const char* networkDir = "network";

// Files of a state directory.
inline constexpr const char* panelMetaFile = "panel-meta.json";
inline constexpr const char* nodeMetaFile = "node-meta.json";
inline constexpr const char* uidMapFile = "uid-map.json";
inline constexpr const char* groupMapFile = "group-map.json";
inline constexpr const char* postgresAllFile = "postgres-all.sql";
inline constexpr const char* panelDBFile = "panel-db.sql";
inline constexpr const char* mariadbAllFile = "mariadb-all.sql";
inline constexpr const char* panelConfigArchive = "etc-tamrel-sitedesk.tar.gz";
inline constexpr const char* agentConfigArchive = "etc-tamrel-agent.tar.gz";

// Host paths the archives are made from, beside those of the core paths modules.
inline constexpr std::array<std::string_view, 2> roundcubeDirs = {"/var/lib/roundcube",
                                                                  "/usr/share/roundcube"};

// The network files copied byte for byte into "network", and the two taken when they exist.
inline constexpr std::array<std::string_view, 3> networkFiles = {
    host::hostnamePath, host::hostsPath, host::resolvConfPath};

// One archive of a service's directory in "system-config", and the server role that makes a
// node collect it (empty: every node).
struct ServiceArchive {
    std::string_view archive;
    std::string_view source;
    std::string_view role;
};

// The node's role table, in the order a node collects it.
inline constexpr std::array<ServiceArchive, 16> nodeServiceArchives = {{
    {"nginx.tar.gz", nginx::configDir(), "web"},
    {"fail2ban.tar.gz", fail2ban::configDir(), "web"},
    {"fail2ban-lib.tar.gz", "/var/lib/fail2ban", "web"},
    {"postfix.tar.gz", postfix::configDir(), "mail_gateway"},
    {"dovecot.tar.gz", dovecot::configDir(), "mail_storage"},
    {"dovecot-lib.tar.gz", "/var/lib/dovecot", "mail_storage"},
    {"rspamd.tar.gz", rspamd::configDir(), "mail_gateway"},
    {"rspamd-bayes.tar.gz", "/var/lib/rspamd", "mail_gateway"},
    {"proftpd.tar.gz", proftpd::configDir(), "web"},
    {"powerdns.tar.gz", powerdns::configDir(), "dns"},
    {"powerdns-lib.tar.gz", "/var/lib/powerdns", "dns"},
    {"unbound.tar.gz", unbound::configDir(), "dns"},
    {"unbound-lib.tar.gz", "/var/lib/unbound", "dns"},
    {"cron.tar.gz", host::cronDropInDir, ""},
    {"crontabs.tar.gz", "/var/spool/cron/crontabs", ""},
    {"letsencrypt.tar.gz", letsencrypt::configDir(), ""},
}};

// The same archives in the order the panel host collects all of them.
inline constexpr std::array<std::string_view, 16> panelServiceArchiveOrder = {
    "nginx.tar.gz",    "postfix.tar.gz",      "dovecot.tar.gz",  "dovecot-lib.tar.gz",
    "proftpd.tar.gz",  "cron.tar.gz",         "crontabs.tar.gz", "letsencrypt.tar.gz",
    "fail2ban.tar.gz", "fail2ban-lib.tar.gz", "powerdns.tar.gz", "powerdns-lib.tar.gz",
    "rspamd.tar.gz",   "rspamd-bayes.tar.gz", "unbound.tar.gz",  "unbound-lib.tar.gz",
};

// The archive of PHP version `version`'s "fpm" directory: "php-<version>.tar.gz".
std::string phpArchiveName(std::string_view version);

// Where an archive of "system-config" is unpacked so that it recreates its source directory:
// the parent of the source with a trailing "/" ("/var/lib/" for dovecot-lib.tar.gz,
// "<php::configRoot()>/8.2/" for php-8.2.tar.gz), host::configRoot with a trailing "/" for any
// other name.
std::string archiveDestination(std::string_view archive);

}  // namespace tamrel::backup::state
