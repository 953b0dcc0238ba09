#pragma once

namespace tamrel::mariadb {

// The MariaDB server's and clients' settings, Debian's layout.

// The clients' settings (the server's socket among them).
constexpr const char* clientConf() {
    return "/etc/mysql/my.cnf";
}
// The server's settings, where its listen address is.
constexpr const char* serverConf() {
    return "/etc/mysql/mariadb.conf.d/50-server.cnf";
}

// The drop-ins that each load a compression provider plugin.
constexpr const char* providerDropInsGlob() {
    return "/etc/mysql/mariadb.conf.d/provider_*.cnf";
}

}  // namespace tamrel::mariadb
