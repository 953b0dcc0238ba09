#pragma once

namespace tamrel::dovecot {

// The files of Dovecot's configuration tree the agent reads or writes.

constexpr const char* configDir() {
    return "/etc/dovecot";
}
constexpr const char* mainConf() {
    return "/etc/dovecot/dovecot.conf";
}
// The drop-ins dovecot.conf includes, read in name order.
constexpr const char* confDir() {
    return "/etc/dovecot/conf.d";
}

// The per-domain certificates: links named after the domains, and the drop-in that names them.
constexpr const char* sniDir() {
    return "/etc/dovecot/sni";
}
constexpr const char* sniConf() {
    return "/etc/dovecot/conf.d/11-sni-tamrel.conf";
}

// The server certificate: the package's TLS settings, the agent's drop-in that overrides them,
// and the name that drop-in had before.
constexpr const char* sslConf() {
    return "/etc/dovecot/conf.d/10-ssl.conf";
}
constexpr const char* serverCertConf() {
    return "/etc/dovecot/conf.d/91-ssl-tamrel.conf";
}
constexpr const char* legacyServerCertConf() {
    return "/etc/dovecot/conf.d/99-tamrel-ssl.conf";
}

// The logins of running mailbox imports (earlier one file, now one file per mailbox in the
// directory), and the drop-in that lets them in.
constexpr const char* importLoginsFile() {
    return "/etc/dovecot/tamrel-import-logins";
}
constexpr const char* importLoginsDir() {
    return "/etc/dovecot/tamrel-import-logins.d";
}
constexpr const char* importLoginsConf() {
    return "/etc/dovecot/conf.d/95-tamrel-import-logins.conf";
}

// The shared-folder namespace of the team mailboxes.
constexpr const char* sharedFoldersConf() {
    return "/etc/dovecot/conf.d/90-tamrel-shared.conf";
}

// Earlier names of the server certificate's drop-in, which the agent removes.
constexpr const char* olderServerCertConf() {
    return "/etc/dovecot/conf.d/10-ssl-tamrel.conf";
}
constexpr const char* formerNameServerCertConf() {
    return "/etc/dovecot/conf.d/10-ssl-veltrax.conf";
}

// The special folders every mailbox subscribes to, with the connection cap.
constexpr const char* specialFoldersConf() {
    return "/etc/dovecot/conf.d/99-tamrel-mailboxes.conf";
}

}  // namespace tamrel::dovecot
