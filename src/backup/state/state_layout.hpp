#pragma once

#include <array>
#include <string>
#include <string_view>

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

// Host paths the archives are made from.
inline constexpr const char* panelConfigSource = "/etc/tamrel";
inline constexpr const char* agentConfigSource = "/etc/tamrel-agent";
inline constexpr const char* phpConfigRoot = "/etc/php";
inline constexpr const char* nftablesRuleset = "/etc/nftables.conf";
inline constexpr const char* unboundConfigDir = "/etc/unbound";
inline constexpr const char* powerdnsConfigDir = "/etc/powerdns";
inline constexpr const char* passwdPath = "/etc/passwd";
inline constexpr const char* shadowPath = "/etc/shadow";
inline constexpr const char* groupPath = "/etc/group";
inline constexpr std::array<std::string_view, 2> roundcubeDirs = {"/var/lib/roundcube",
                                                                  "/usr/share/roundcube"};

// The network files copied byte for byte into "network", and the two taken when they exist.
inline constexpr std::array<std::string_view, 3> networkFiles = {"/etc/hostname", "/etc/hosts",
                                                                 "/etc/resolv.conf"};
inline constexpr const char* interfacesFile = "/etc/network/interfaces";
inline constexpr const char* netplanDir = "/etc/netplan";

// One archive of a service's directory in "system-config", and the server role that makes a
// node collect it (empty: every node).
struct ServiceArchive {
    std::string_view archive;
    std::string_view source;
    std::string_view role;
};

// The node's role table, in the order a node collects it.
inline constexpr std::array<ServiceArchive, 16> nodeServiceArchives = {{
    {"nginx.tar.gz", "/etc/nginx", "web"},
    {"fail2ban.tar.gz", "/etc/fail2ban", "web"},
    {"fail2ban-lib.tar.gz", "/var/lib/fail2ban", "web"},
    {"postfix.tar.gz", "/etc/postfix", "mail_gateway"},
    {"dovecot.tar.gz", "/etc/dovecot", "mail_storage"},
    {"dovecot-lib.tar.gz", "/var/lib/dovecot", "mail_storage"},
    {"rspamd.tar.gz", "/etc/rspamd", "mail_gateway"},
    {"rspamd-bayes.tar.gz", "/var/lib/rspamd", "mail_gateway"},
    {"proftpd.tar.gz", "/etc/proftpd", "web"},
    {"powerdns.tar.gz", "/etc/powerdns", "dns"},
    {"powerdns-lib.tar.gz", "/var/lib/powerdns", "dns"},
    {"unbound.tar.gz", "/etc/unbound", "dns"},
    {"unbound-lib.tar.gz", "/var/lib/unbound", "dns"},
    {"cron.tar.gz", "/etc/cron.d", ""},
    {"crontabs.tar.gz", "/var/spool/cron/crontabs", ""},
    {"letsencrypt.tar.gz", "/etc/letsencrypt", ""},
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
// "/etc/php/8.2/" for php-8.2.tar.gz), "/etc/" for any other name.
std::string archiveDestination(std::string_view archive);

}  // namespace tamrel::backup::state
