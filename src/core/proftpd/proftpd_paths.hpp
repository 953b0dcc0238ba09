#pragma once

namespace tamrel::proftpd {

// The files of ProFTPD's configuration tree the agent reads or writes.

constexpr const char* mainConf() {
    return "/etc/proftpd/proftpd.conf";
}
// The module list, where mod_tls is loaded.
constexpr const char* modulesConf() {
    return "/etc/proftpd/modules.conf";
}
// The drop-ins proftpd.conf includes.
constexpr const char* confDir() {
    return "/etc/proftpd/conf.d";
}
constexpr const char* confDGlob() {
    return "/etc/proftpd/conf.d/*.conf";
}
// The agent's TLS drop-in.
constexpr const char* tlsConf() {
    return "/etc/proftpd/conf.d/01-tamrel-tls.conf";
}
// The virtual FTP accounts, in the format of /etc/passwd.
constexpr const char* passwdFile() {
    return "/etc/proftpd/ftpd.passwd";
}

// The tree itself.
constexpr const char* configDir() {
    return "/etc/proftpd";
}

// The agent's other drop-ins: every user locked into its home with the firewall's passive ports,
// the authentication against the virtual accounts (and an earlier drop-in that set a second
// AuthOrder), and the generic greeting.
constexpr const char* chrootConf() {
    return "/etc/proftpd/conf.d/00-tamrel-chroot.conf";
}
constexpr const char* authConf() {
    return "/etc/proftpd/conf.d/02-tamrel-auth.conf";
}
constexpr const char* legacyAuthConf() {
    return "/etc/proftpd/conf.d/tamrel.conf";
}
constexpr const char* identConf() {
    return "/etc/proftpd/conf.d/02-tamrel-ident.conf";
}
// The groups of the virtual FTP accounts, beside passwdFile().
constexpr const char* groupFile() {
    return "/etc/proftpd/ftpd.group";
}

}  // namespace tamrel::proftpd
