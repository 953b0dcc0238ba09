#pragma once

namespace tamrel::host {

// The base system's files the agent reads or writes, Debian's layout.

// dpkg's administrative directory: its status file and its "updates/" journal.
inline constexpr const char* dpkgAdminDir = "/var/lib/dpkg";

// The identity of the operating system.
inline constexpr const char* osReleasePath = "/etc/os-release";
// The local accounts.
inline constexpr const char* passwdPath = "/etc/passwd";
// FUSE's settings.
inline constexpr const char* fuseConfPath = "/etc/fuse.conf";

// The certificates: the self-signed pair the ssl-cert package makes, which stands in where no
// other certificate is installed, and the directory of the customers' own pairs,
// "<dir>/<domain>/fullchain.pem" and "privkey.pem".
inline constexpr const char* snakeoilCertPath = "/etc/ssl/certs/ssl-cert-snakeoil.pem";
inline constexpr const char* snakeoilKeyPath = "/etc/ssl/private/ssl-cert-snakeoil.key";
inline constexpr const char* customCertsDir = "/etc/ssl/certs/custom";

// The system logger's drop-ins the agent writes: the forwarding of logs to a collector, and the
// CA that collector's certificate must chain to.
inline constexpr const char* rsyslogForwardConfPath = "/etc/rsyslog.d/00-tamrel-forward.conf";
inline constexpr const char* rsyslogForwardCAPath = "/etc/rsyslog.d/tamrel-forward-ca.pem";

// The server certificates of the panel and the mail services, "<dir>/<service>/fullchain.pem"
// and "privkey.pem".
inline constexpr const char* serverCertsDir = "/etc/ssl/server";

// The local accounts' passwords and groups, beside passwdPath.
inline constexpr const char* shadowPath = "/etc/shadow";
inline constexpr const char* groupPath = "/etc/group";

// The subordinate uid and gid ranges that rootless containers map their users into.
inline constexpr const char* subUIDPath = "/etc/subuid";
inline constexpr const char* subGIDPath = "/etc/subgid";

// The seccomp profile the container tools install in the administrator's tree.
inline constexpr const char* containersSeccompPath = "/etc/containers/seccomp.json";

// cron's drop-in directory, one crontab a file.
inline constexpr const char* cronDropInDir = "/etc/cron.d";

// The network's identity and set-up: the host name, the static host table, the resolver, and
// ifupdown's and netplan's settings.
inline constexpr const char* hostnamePath = "/etc/hostname";
inline constexpr const char* hostsPath = "/etc/hosts";
inline constexpr const char* resolvConfPath = "/etc/resolv.conf";
inline constexpr const char* interfacesPath = "/etc/network/interfaces";
inline constexpr const char* netplanDir = "/etc/netplan";

// The root of the host's configuration, where the archives of its directories are unpacked.
inline constexpr const char* configRoot = "/etc";

// The drop-in directories of sudo's rules and of the login sessions' resource limits.
inline constexpr const char* sudoersDropInDir = "/etc/sudoers.d";
inline constexpr const char* limitsDropInDir = "/etc/security/limits.d";

}  // namespace tamrel::host
