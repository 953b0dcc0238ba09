/*
 * Sets up and takes down the mount of a remote backup share. The share is mounted in a folder only
 * root can enter, and the backup path becomes a symbolic link to it. checkBackupPath must pass
 * before linkBackupPath, as it makes the parent directories and refuses places that others can
 * change. The functions for the unit derive its name from the mount point, so writing and removing
 * need the same one.
 */
#include "backup/mount/backup_mount.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>

#include <fmt/format.h>

#include "backup/mount/backup_mount_paths.hpp"
#include "core/config/agent_paths.hpp"
#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/exec/run.hpp"
#include "core/fs/clean_path.hpp"
#include "core/fs/file_exists.hpp"
#include "core/fs/make_dirs.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/fs/write_all.hpp"
#include "core/fs/write_file.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/systemd/systemd_paths.hpp"
#include "ftp/master_views/master_ftp_units.hpp"

namespace tamrel::backup {

// systemd accepts a mount unit only under the name that encodes its mount point, so the file name
// cannot be chosen freely.
std::string backupMountUnitFile(const std::string& mountPoint, const BackupMountPaths& paths) {
    return paths.unitDir + "/" + ftp::systemdMountUnitName(mountPoint);
}

// Installs the mount helper only when it is missing. Any type other than "cifs" is treated as NFS.
Result<void> ensureMountTools(std::stop_token stop, std::string_view type) {
    const std::string tool = type == "cifs" ? "mount.cifs" : "mount.nfs";
    const std::string package = type == "cifs" ? "cifs-utils" : "nfs-common";
    // /sbin is tried as well because it may not be in the agent's PATH.
    if (exec::lookPath(tool) || fs::fileExists("/sbin/" + tool)) return {};
    // Without the noninteractive setting a package could stop to ask a question that nobody
    // answers.
    auto installed =
        exec::runChecked({"apt-get", "install", "-y", package},
                         {.env = exec::agentEnvironment({"DEBIAN_FRONTEND=noninteractive"}),
                          .capture = exec::Capture::combined,
                          .stop = stop});
    if (!installed.ok()) {
        return std::unexpected(installed.errorAs(fmt::format("install {}", package)));
    }
    return {};
}

namespace {

Result<void> refusePath(const std::string& path, std::string_view why) {
    return fail(fmt::format("BACKUP_LOCAL_PATH {}: {}", path, why), ErrorCode::invalidInput);
}

bool linksToShare(const std::string& path, const BackupMountPaths& paths) {
    // readlink adds no terminating zero, so the length bounds the text. It returns -1 for a
    // missing path or one that is no link, which gives false. The target must match letter for
    // letter.
    char target[PATH_MAX];
    ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    return length > 0 && std::string_view(target, static_cast<size_t>(length)) == paths.share;
}

// Whether `path` is `dir` or lies below it.
bool within(std::string_view path, std::string_view dir) {
    // The "/" test keeps neighbours apart: "/srv/ab" starts with "/srv/a" but does not lie below
    // it.
    return path == dir ||
           (path.starts_with(dir) && path.size() > dir.size() && path[dir.size()] == '/');
}

bool emptyDirectory(const std::string& path) {
    // A directory that cannot be read counts as not empty, so it is refused and not replaced.
    std::error_code failed;
    return std::filesystem::is_empty(path, failed) && !failed;
}

// Makes `dir` (and keeps it) root's and 0700.
Result<void> makePrivateDir(const std::string& dir) {
    // An existing entry is accepted here; the open below then fails unless it is a real directory.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(fs::sysError("mkdir", dir, errno));
    }
    // O_NOFOLLOW refuses a link in the last place, and owner and mode are set through the handle,
    // so they reach the very directory that was opened even if the name changes meanwhile.
    fs::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(fs::sysError("open", dir, errno));
    if (::fchown(fd.get(), 0, 0) != 0 || ::fchmod(fd.get(), 0700) != 0) {
        return std::unexpected(fs::sysError("chmod", dir, errno));
    }
    return {};
}

}  // namespace

// Passes a path that is absent, already linked to the share, an empty directory or a mountpoint.
// On the way it creates the missing parents, but not the path itself.
Result<void> checkBackupPath(const std::string& path, const BackupMountPaths& paths) {
    if (!path.starts_with('/') || path == "/") {
        return refusePath(path, "not an absolute path below /");
    }
    // Tested both ways: the path may neither lie in the private folder nor contain it, since the
    // share it links to is kept there.
    if (within(path, paths.privateDir) || within(paths.privateDir, path)) {
        return refusePath(path, "overlaps the agent's own folder " + paths.privateDir);
    }
    const std::string parent = fs::joinClean(path, "..");
    std::string existing = parent;
    struct stat st {};
    // Climbs to the nearest parent that exists: for /srv/a/b with only /srv present it ends at
    // /srv. An error other than ENOENT also ends the climb, and the lstat below then fails again
    // and refuses the path.
    while (existing != "/" && ::lstat(existing.c_str(), &st) != 0 && errno == ENOENT) {
        existing = fs::joinClean(existing, "..");
    }
    // The folder the path is made in, and each one above it, only root can change.
    bool othersWrite = ::lstat(existing.c_str(), &st) != 0 || st.st_uid != 0 ||
                       (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // 0755 owned by root passes, 0775 is refused. A link is refused too, since lstat reports mode
    // 0777 for it on Linux.
    if (othersWrite || fs::trustedAncestor(existing) != existing) {
        return refusePath(path, existing + " is not a directory that only root can change");
    }
    // Only now are directories made, so none is created below a folder that others can change.
    if (auto made = fs::makeDirs(parent, 0755); !made) return made;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(fs::sysError("stat", path, errno));
    }
    // A link to the share is the result of an earlier setup, so setting up again passes.
    if (S_ISLNK(st.st_mode)) {
        if (linksToShare(path, paths)) return {};
        return refusePath(path,
                          "is a symbolic link; the share is linked there, so remove it first");
    }
    if (!S_ISDIR(st.st_mode)) return refusePath(path, "is not a directory");
    // Files in a mountpoint belong to the mounted file system and do not count. It has to be
    // unmounted before linkBackupPath, whose rmdir fails on a mounted directory.
    if (!emptyDirectory(path) && !isMountpoint(path)) {
        return refusePath(path,
                          "holds files; the share is linked in its place, so move them first");
    }
    return {};
}

// Works from the outside in, since makePrivateDir creates a single level. The private folder is
// closed to others before the share folder is made in it.
Result<void> makeShareMountPoint(const BackupMountPaths& paths) {
    if (auto made = fs::makeDirs(fs::joinClean(paths.privateDir, ".."), 0755); !made) return made;
    if (auto made = makePrivateDir(paths.privateDir); !made) return made;
    return makePrivateDir(paths.share);
}

Result<void> linkBackupPath(const std::string& path, const BackupMountPaths& paths) {
    if (linksToShare(path, paths)) return {};
    struct stat st {};
    bool present = ::lstat(path.c_str(), &st) == 0;
    // rmdir removes only an empty directory, so no file can be lost here. A regular file or a link
    // to somewhere else makes it fail, and the path stays as it was.
    if (present && ::rmdir(path.c_str()) != 0) {
        if (errno == ENOTEMPTY || errno == EEXIST) {
            return refusePath(path,
                              "holds files; the share is linked in its place, so move them first");
        }
        return std::unexpected(fs::sysError("remove", path, errno));
    }
    if (::symlink(paths.share.c_str(), path.c_str()) != 0) {
        return std::unexpected(fs::sysError("symlink", path, errno));
    }
    return {};
}

void unlinkBackupPath(const std::string& path, const BackupMountPaths& paths) {
    // A directory or a link to another place is left alone.
    if (linksToShare(path, paths)) ::unlink(path.c_str());
}

std::string shareMountOf(const std::string& path, const BackupMountPaths& paths) {
    // The mount table names the share folder and not the link, and isMountpoint does not follow
    // links. Questions about the mount therefore need this path.
    return linksToShare(path, paths) ? paths.share : path;
}

Result<void> writeCIFSCredentials(std::string_view user, std::string_view password,
                                  const BackupMountPaths& paths) {
    std::error_code made;
    if (!std::filesystem::is_directory(paths.configDir)) {
        std::filesystem::create_directories(paths.configDir, made);
        // The mode is set separately because the umask may have narrowed it. A directory that was
        // already there keeps its own mode.
        if (!made)
            std::filesystem::permissions(paths.configDir, std::filesystem::perms(0755), made);
        if (made) return failf("mkdir {}: {}", paths.configDir, made.message());
    }
    // Readable by its owner only, because the password is in it.
    return fs::writeFile(paths.credentials, renderCIFSCredentials(user, password), {.mode = 0600});
}

Result<void> writeBackupMountUnit(const std::string& mountPoint, std::string_view source,
                                  std::string_view type, std::string_view options,
                                  const BackupMountPaths& paths) {
    const std::string unit = ftp::systemdMountUnitName(mountPoint);
    const std::string file = backupMountUnitFile(mountPoint, paths);
    if (auto written = fs::writeFile(file, renderBackupMountUnit(mountPoint, source, type, options),
                                     {.mode = 0644});
        !written) {
        return wrap("write " + file, written.error());
    }
    // systemd has to read the new file before the unit is enabled. A failure here or below leaves
    // the file in place, and a second call writes it anew.
    if (auto reload = systemd::daemonReload(); !reload.ok()) {
        return std::unexpected(reload.errorAs("daemon-reload"));
    }
    if (auto enable = systemd::enable(unit); !enable.ok()) {
        return std::unexpected(enable.errorAs(fmt::format("enable {}", unit)));
    }
    return {};
}

Result<void> removeBackupMountUnit(const std::string& mountPoint, const BackupMountPaths& paths) {
    const std::string unit = ftp::systemdMountUnitName(mountPoint);
    // The unit is stopped and disabled while its file still exists, as systemd takes the links to
    // remove from that file. The results are not looked at and a missing file passes, so the
    // removal can be repeated.
    systemd::disableNow(unit);
    systemd::resetFailed(unit);
    const std::string file = backupMountUnitFile(mountPoint, paths);
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(fs::sysError("remove", file, errno));
    }
    // Makes systemd forget the unit whose file is now gone.
    systemd::daemonReload();
    return {};
}

// A mounted file system has another device number than the directory above it. A missing path
// gives false, and so does "/", which is its own parent.
bool isMountpoint(const std::string& path) {
    struct stat self {};
    struct stat parent {};
    const std::string up = fs::joinClean(path, "..");
    return ::lstat(path.c_str(), &self) == 0 && ::lstat(up.c_str(), &parent) == 0 &&
           self.st_dev != parent.st_dev;
}

// Really writes a file, since a share can be mounted and still refuse writes, for instance when it
// is exported read-only.
Result<void> verifyMountWritable(const std::string& path) {
    const std::string probe = fs::joinClean(path, backupMountProbeName);
    fs::UniqueFd fd(
        ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(fs::sysError("open", probe, errno));
    auto written = fs::writeAll(fd.get(), "ok", probe);
    // Closed before the removal, because an NFS client keeps a deleted file under a hidden name
    // while it is open. The probe is removed after a failed write too.
    fd.reset();
    ::unlink(probe.c_str());
    return written;
}

// Looks the path up as given, so a linked backup path has to go through shareMountOf first. An
// unreadable mount table gives nothing.
std::optional<MountLine> mountInfo(const std::string& path) {
    auto mounts = fs::readFile(procSelfMounts);
    if (!mounts) return std::nullopt;
    return findMountLine(*mounts, path);
}

}  // namespace tamrel::backup
