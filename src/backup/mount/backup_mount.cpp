#include "backup/mount/backup_mount.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "backup/mount/backup_mount_paths.hpp"
#include "core/config/agent_paths.hpp"
#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/exec/run.hpp"
#include "core/fs/clean_path.hpp"
#include "core/fs/file_exists.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/fs/write_all.hpp"
#include "core/fs/write_file.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/systemd/systemd_paths.hpp"
#include "ftp/master_views/master_ftp_units.hpp"

namespace tamrel::backup {

namespace {

std::string unitFileOf(const std::string& mountPoint, const BackupMountPaths& paths) {
    return paths.unitDir + "/" + ftp::systemdMountUnitName(mountPoint);
}

}  // namespace

Result<void> ensureMountTools(std::stop_token stop, std::string_view type) {
    const std::string tool = type == "cifs" ? "mount.cifs" : "mount.nfs";
    const std::string package = type == "cifs" ? "cifs-utils" : "nfs-common";
    if (exec::lookPath(tool) || fs::fileExists("/sbin/" + tool)) return {};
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

Result<void> closeMountParent(const std::string& mountPoint) {
    const std::string parent = fs::joinClean(mountPoint, "..");
    if (parent.rfind('/') == 0) {
        return failf("mount point {}: its parent {} is a top-level directory", mountPoint, parent);
    }
    fs::UniqueFd fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(fs::sysError("open", parent, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(fs::sysError("stat", parent, errno));
    if (st.st_uid != 0) {
        return failf("mount point {}: its parent {} does not belong to root", mountPoint, parent);
    }
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
        return std::unexpected(fs::sysError("chmod", parent, errno));
    }
    return {};
}

Result<void> writeCIFSCredentials(std::string_view user, std::string_view password,
                                  const BackupMountPaths& paths) {
    std::error_code made;
    if (!std::filesystem::is_directory(paths.configDir)) {
        std::filesystem::create_directories(paths.configDir, made);
        if (!made)
            std::filesystem::permissions(paths.configDir, std::filesystem::perms(0755), made);
        if (made) return failf("mkdir {}: {}", paths.configDir, made.message());
    }
    return fs::writeFile(paths.credentials, renderCIFSCredentials(user, password), {.mode = 0600});
}

Result<void> writeBackupMountUnit(const std::string& mountPoint, std::string_view source,
                                  std::string_view type, std::string_view options,
                                  const BackupMountPaths& paths) {
    const std::string unit = ftp::systemdMountUnitName(mountPoint);
    const std::string file = unitFileOf(mountPoint, paths);
    if (auto written = fs::writeFile(file, renderBackupMountUnit(mountPoint, source, type, options),
                                     {.mode = 0644});
        !written) {
        return wrap("write " + file, written.error());
    }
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
    systemd::disableNow(unit);
    systemd::resetFailed(unit);
    const std::string file = unitFileOf(mountPoint, paths);
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(fs::sysError("remove", file, errno));
    }
    systemd::daemonReload();
    return {};
}

bool isMountpoint(const std::string& path) {
    struct stat self {};
    struct stat parent {};
    const std::string up = fs::joinClean(path, "..");
    return ::lstat(path.c_str(), &self) == 0 && ::lstat(up.c_str(), &parent) == 0 &&
           self.st_dev != parent.st_dev;
}

Result<void> verifyMountWritable(const std::string& path) {
    const std::string probe = fs::joinClean(path, backupMountProbeName);
    fs::UniqueFd fd(
        ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(fs::sysError("open", probe, errno));
    auto written = fs::writeAll(fd.get(), "ok", probe);
    fd.reset();
    ::unlink(probe.c_str());
    return written;
}

std::optional<MountLine> mountInfo(const std::string& path) {
    auto mounts = fs::readFile(procSelfMounts);
    if (!mounts) return std::nullopt;
    return findMountLine(*mounts, path);
}

}  // namespace tamrel::backup
