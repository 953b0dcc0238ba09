#include "startup/ssh/ssh_sftp_access.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/exec/checked_run.hpp"
#include "core/fs/file_exists.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/host/linux_user.hpp"
#include "core/log/log.hpp"
#include "core/sshd/sshd_paths.hpp"
#include "ftp/master_views/master_ftp_views.hpp"
#include "startup/ssh/ssh_hardening.hpp"

namespace tamrel::startup {

const std::string_view sshSFTPText =
    "# Managed by tamrel Sitedesk — do not edit manually.\n"
    "# SFTP-only access for master-FTP subscription users on port 22.\n"
    "# ChrootDirectory requires the home directory to be root:root and not world-writable.\n"
    "Match Group tamrel-sftp\n"
    "    ForceCommand internal-sftp\n"
    "    ChrootDirectory %h\n"
    "    PasswordAuthentication yes\n"
    "    PubkeyAuthentication yes\n"
    "    X11Forwarding no\n"
    "    AllowTcpForwarding no\n"
    "    AllowAgentForwarding no\n"
    "    PermitTunnel no\n";

namespace {

void ensureSFTPGroup() {
    exec::CheckedRun known = exec::runChecked({"getent", "group", sftpGroup});
    if (known.ok() && !known.output().empty()) return;
    if (exec::CheckedRun added = exec::runChecked({"groupadd", "--system", sftpGroup});
        !added.ok()) {
        logWarn("ensureSSHSFTPConfig: groupadd failed",
                {{"group", sftpGroup}, {"error", added.error()}});
    }
}

// Chowns one subscription directory to root:root and admits its user to the SFTP group.
void rootOwnSubscriptionHome(const std::string& name) {
    const std::string path = std::string(ftp::subscriptionsRoot) + "/" + name;
    if (auto changed = fs::setOwnerModeBeneath(ftp::subscriptionsRoot, path, fs::Ownership{0, 0},
                                               std::nullopt);
        !changed) {
        logWarn("ensureMasterFTPHomesRootOwned: chown failed",
                {{"path", path}, {"error", changed.error()}});
        return;
    }
    const std::string user = ftp::masterFTPUser(name);
    if (host::linuxUserExists(user)) {
        (void)exec::runChecked({"usermod", "-a", "-G", sftpGroup, "--", user});
    }
    logInfo("ensureMasterFTPHomesRootOwned: fixed", {{"path", path}});
}

}  // namespace

void ensureSSHSFTPConfig() {
    ensureSFTPGroup();
    std::error_code ec;
    if (!std::filesystem::is_directory(sshd::sshdDropInDir, ec) ||
        fs::fileExists(sshd::sshdSFTPDropInPath))
        return;
    if (!applySSHDDropIn(sshd::sshdSFTPDropInPath, sshSFTPText, "ensureSSHSFTPConfig")) return;
    logInfo("ensureSSHSFTPConfig: installed tamrel-sftp Match Group block");
}

void ensureMasterFTPHomesRootOwned() {
    fs::UniqueFd dirFd(::open(ftp::subscriptionsRoot, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() < 0) return;
    // The listing takes its own descriptor; dirFd stays for fstatat.
    int listFd = ::dup(dirFd.get());
    DIR* dir = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (dir == nullptr) {
        if (listFd >= 0) ::close(listFd);
        return;
    }
    std::vector<std::string> toFix;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(dirFd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(st.st_mode) || (st.st_uid == 0 && st.st_gid == 0)) continue;
        toFix.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : toFix) rootOwnSubscriptionHome(name);
}

}  // namespace tamrel::startup
