#pragma once

#include <string>

#include "core/host/host_paths.hpp"
#include "core/systemd/systemd_paths.hpp"

namespace tamrel::ftp {

// Where the master accounts of subscriptions live: the home of subscription N's account subN.
inline constexpr const char* subscriptionsRoot = "/var/www/subscriptions";

// The kernel's table of what is mounted where.
inline constexpr const char* mountTable = "/proc/mounts";

// Where the master FTP features find the subscriptions' homes, the views' mount units, FUSE's
// settings and the mount table: the host's, unless a test gives others.
struct MasterFTPPaths {
    std::string subscriptions = subscriptionsRoot;
    std::string units = systemd::unitDir();
    std::string fuseConf = host::fuseConfPath;
    std::string mounts = mountTable;
};

}  // namespace tamrel::ftp
