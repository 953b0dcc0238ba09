#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/systemd/systemd_paths.hpp"
#include "ftp/master_views/master_ftp_paths.hpp"

namespace tamrel::ftp {

// The systemd mount units of the master FTP views, one per view, in systemd's unit folder: the
// site's web root (What=) mounted with bindfs at the view's mount point (Where=) below the master
// account's home, shown as the master account's own files. bindfs runs as the site's user
// (mount.fuse's setuid=), so every access through the view, the resolution of the web root's
// path at mount time included, has that user's rights and no more: a web root the customer
// replaced by a link shows only what the customer could see there. What the master account
// creates is the site user's. The mount point belongs to the site's user, as FUSE requires.

// The unit name of a mount at `path` ("var-www-subscriptions-12-shop.example.mount"):
// systemd-escape --path --suffix=mount of the cleaned path, or, when that tool fails, the cleaned
// path with "/" turned into "-", the leading "-" dropped and ".mount" appended. Never fails.
std::string systemdMountUnitName(const std::string& path);

// The unit file of a view. Besides the ownership options, perms=o-rwx keeps every account but
// the master account and its group out of the view (allow_other lets others reach the mount,
// and the mount points must stay world-searchable for the SSH chroot); allow_other needs
// "user_allow_other" in FUSE's settings (ensureFuseUserAllowOther).
std::string renderMasterFTPMountUnit(std::string_view mountPoint, std::string_view webRoot,
                                     std::string_view siteUser, std::string_view masterUser);

// Writes the view's unit (mode 0644) into `unitDir`, reloads systemd's units and enables it (a
// failed enable is only logged). Does not start it. Failures: "write <file>: <why>",
// "daemon-reload: <why>: <what systemctl said>".
Result<void> writeMasterFTPMountUnit(const std::string& mountPoint, const std::string& webRoot,
                                     const std::string& siteUser, const std::string& masterUser,
                                     const std::string& unitDir = systemd::unitDir());

// Stops and disables the view's unit (unmounting it; failures ignored), resets its failed state,
// deletes the unit file from `unitDir` and reloads systemd's units. Fails only when the file cannot
// be deleted (a missing file is fine): "remove <file>: <why>".
Result<void> removeMasterFTPMountUnit(const std::string& mountPoint,
                                      const std::string& unitDir = systemd::unitDir());

// The view units in `unitDir` whose mount point (the first Where= line) lies below `dir`: mount
// point → unit file name. Never fails; unreadable files are skipped.
std::map<std::string, std::string> masterFTPMountUnitsUnder(
    const std::string& dir, const std::string& unitDir = systemd::unitDir());

// The start-up clean-up: removes every view unit whose source web root is gone, or has become
// (or passes through) a link, together with its empty mount point, and logs each at Warn. When
// views remain it makes sure FUSE admits their master accounts, and rewrites a unit that still
// mounts as root (written before views ran as the site's user), mounting the view again when it
// was mounted. Reads only the view units when nothing needs a change. Never fails. The folders
// and files are those of `paths`.
void CleanupOrphanMasterFTPMounts(const MasterFTPPaths& paths = {});

}  // namespace tamrel::ftp
