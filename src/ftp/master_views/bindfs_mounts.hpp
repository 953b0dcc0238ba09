#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "ftp/master_views/master_ftp_paths.hpp"

namespace tamrel::ftp {

// One line of the mount table, its octal escapes ("\040" for a blank) decoded.
struct MountLine {
    std::string source;
    std::string target;
    std::string type;
};

// The lines of a mount table's text that have at least three fields.
std::vector<MountLine> parseMounts(std::string_view text);

// True when a FUSE file system ("fuse.bindfs" or "fuse") is mounted exactly at the cleaned
// `path`; false also when the mount table `table` cannot be read.
bool stillMounted(const std::string& path, const std::string& table = mountTable);

// The master FTP views mounted below `dir` (mount point → source): FUSE mounts whose mount point
// lies below the cleaned `dir` and whose source lies below /var/www/customers/. Fails with the
// read error of the mount table `table`.
Result<std::map<std::string, std::string>> listMasterFTPMounts(
    const std::string& dir, const std::string& table = mountTable);

// Every mount point at or below the cleaned `dir`, whatever is mounted there. Fails with the read
// error of the mount table `table`.
Result<std::vector<std::string>> mountsAtOrBelow(const std::string& dir,
                                                 const std::string& table = mountTable);

// "fusermount -u <mountPoint>", and when that fails (a busy view) the lazy "umount -l", whose
// failure is returned.
Result<void> unmountBindfs(const std::string& mountPoint);

}  // namespace tamrel::ftp
