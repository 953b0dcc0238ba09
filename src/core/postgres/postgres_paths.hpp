#pragma once

namespace tamrel::postgres {

// PostgreSQL's configuration tree, Debian's layout: "<root>/<version>/<cluster>/postgresql.conf",
// one directory per cluster.

constexpr const char* configRoot() {
    return "/etc/postgresql";
}
// The main configuration of every cluster.
constexpr const char* clusterConfsGlob() {
    return "/etc/postgresql/*/*/postgresql.conf";
}

// The drop-in directory of every version's main cluster.
constexpr const char* mainClusterConfDirsGlob() {
    return "/etc/postgresql/*/main/conf.d";
}

}  // namespace tamrel::postgres
