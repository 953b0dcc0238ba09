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

}  // namespace tamrel::proftpd
