#pragma once

namespace tamrel::host {

// The base system's files the agent reads or writes, Debian's layout.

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

// The SSH server's main configuration, its drop-in directory and the agent's drop-in there.
inline constexpr const char* sshdConfigPath = "/etc/ssh/sshd_config";
inline constexpr const char* sshdDropInDir = "/etc/ssh/sshd_config.d";
inline constexpr const char* sshdDropInPath = "/etc/ssh/sshd_config.d/tamrel.conf";

// The server certificates of the panel and the mail services, "<dir>/<service>/fullchain.pem"
// and "privkey.pem".
inline constexpr const char* serverCertsDir = "/etc/ssl/server";

}  // namespace tamrel::host
