#include "backup/targets/ftp_staging.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "backup/repo_tree_check.hpp"
#include "backup/targets/lftp_run.hpp"
#include "backup/targets/lftp_script.hpp"
#include "core/fs/file_exists.hpp"
#include "core/fs/make_dirs.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/remove_beneath.hpp"
#include "core/fs/sys_error.hpp"
#include "core/lock/keyed_lock.hpp"
#include "core/log/log.hpp"
#include "core/text/split.hpp"

namespace tamrel::backup {

namespace {

constexpr std::string_view stageRefusal =
    "bestehendes FTP-Backup-Repo konnte nicht lokal bereitgestellt werden — Abbruch, um die "
    "vorhandenen Backups nicht zu überschreiben";

// One download or upload per stage directory at a time.
KeyedLocks& ftpStageLocks() {
    static KeyedLocks locks;
    return locks;
}

Result<KeyedLocks::Guard> lockFTPStage(const std::string& stage, std::stop_token stop) {
    auto guard = ftpStageLocks().lockUntil(
        stage, std::chrono::steady_clock::now() + std::chrono::hours(24 * 365), stop);
    if (!guard) return fail("cancelled", ErrorCode::cancelled);
    return std::move(*guard);
}

std::string ftpScript(const RestoreLikeFTP& ftp, std::string_view rest) {
    return lftpSettings(ftp.ftpTLS, ftp.ftpNoCheckCert) +
           lftpOpen(ftp.ftpHost, ftp.ftpPort, ftp.ftpUser, ftp.ftpTLS) + std::string(rest);
}

std::string ftpRemoteDir(const RestoreLikeFTP& ftp, std::string_view segment) {
    return fmt::format("{}/{}", ftpBaseDir(ftp.ftpPath), segment);
}

std::string stageParent(const std::string& stage) {
    size_t slash = stage.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : stage.substr(0, slash);
}

// Puts the completed download `partial` where the stage is: a rename, or, when a stage without
// a repository is there already, an exchange after which the old stage is removed.
Result<void> installFTPStage(const std::string& partial, const std::string& stage) {
    if (::rename(partial.c_str(), stage.c_str()) == 0) return {};
    if (errno != ENOTEMPTY && errno != EEXIST)
        return std::unexpected(fs::sysError("rename", partial, errno));
    if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, stage.c_str(), RENAME_EXCHANGE) != 0) {
        return std::unexpected(fs::sysError("rename", partial, errno));
    }
    return fs::removeTreeBeneath(stageParent(stage), partial);
}

// The first entry under the server's directory of `segment` that the server lists as a
// symbolic link ("find -l": a long listing whose lines begin with the type letter), by its path
// on the server; none when there is none. The downloads leave such entries out, so a
// repository that holds one is incomplete in the stage, and its upload would fail on them.
Result<std::optional<std::string>> firstRemoteLink(std::stop_token stop, const RestoreLikeFTP& ftp,
                                                   std::string_view segment) {
    const std::string remote = ftpRemoteDir(ftp, segment);
    auto listed = runLftpCapture(stop, ftp.ftpPassword,
                                 ftpScript(ftp, ";find -l " + lftpQuote(remote) + ";bye"));
    if (!listed) return std::unexpected(listed.error());
    for (std::string_view line : text::splitOn(*listed, '\n')) {
        if (!line.starts_with('l')) continue;
        size_t start = line.find(remote);
        if (start == std::string_view::npos) continue;
        std::string_view path = line.substr(start);
        return std::string(path.substr(0, path.find(" -> ")));
    }
    return std::nullopt;
}

// The tree check's refusal, with `tail`, when the server lists a link under the directory of
// `segment`.
Result<void> refuseRemoteLinks(std::stop_token stop, const RestoreLikeFTP& ftp,
                               std::string_view segment, std::string_view tail = {}) {
    auto link = firstRemoteLink(stop, ftp, segment);
    if (link && *link) {
        return fail(
            repositoryEntryRefusal(ftpRemoteDir(ftp, segment), **link).text() + std::string(tail),
            ErrorCode::invalidInput);
    }
    return {};
}

}  // namespace

Result<void> ftpConnectOK(std::stop_token stop, const RestoreLikeFTP& ftp) {
    return runLftpScript(stop, ftp.ftpPassword, ftpScript(ftp, ";pwd;bye"));
}

Result<bool> ftpRemoteHasConfig(std::stop_token stop, const RestoreLikeFTP& ftp,
                                std::string_view segment) {
    std::string remote = ftpRemoteDir(ftp, segment);
    auto listed =
        runLftpCapture(stop, ftp.ftpPassword,
                       ftpScript(ftp, ";cd " + lftpQuote(remote) + " && cls -1 config;bye"));
    if (listed) return listed->find("config") != std::string::npos;
    // A listing fails for a missing file as it does for a server that is gone: only a server
    // that still answers makes the failure a "no".
    if (auto reached = ftpConnectOK(stop, ftp); !reached) return std::unexpected(reached.error());
    return false;
}

Result<void> lftpMirrorDown(std::stop_token stop, const std::string& dir, const RestoreLikeFTP& ftp,
                            std::string_view segment) {
    if (auto made = fs::makeDirs(dir, 0700); !made) return made;
    return runLftpScript(
        stop, ftp.ftpPassword,
        ftpScript(ftp, ";mirror --no-perms --no-symlinks --parallel=2 " +
                           lftpQuote(ftpRemoteDir(ftp, segment)) + " " + lftpQuote(dir) + ";bye"));
}

Result<void> lftpMirrorUp(std::stop_token stop, const std::string& stage, const RestoreLikeFTP& ftp,
                          std::string_view segment) {
    auto held = lockFTPStage(stage, stop);
    if (!held) return std::unexpected(held.error());
    auto own = fs::readFile(stage + "/config");
    if (!own) return wrap("ftp upload: read stage config", own.error());
    std::string remote = ftpRemoteDir(ftp, segment);
    auto theirs = runLftpCapture(
        stop, ftp.ftpPassword, ftpScript(ftp, ";cat -b " + lftpQuote(remote + "/config") + ";bye"));
    bool another = theirs && *theirs != *own;
    if (!theirs) {
        // Not readable: fine when the server has no repository there yet.
        auto present = ftpRemoteHasConfig(stop, ftp, segment);
        if (!present) return std::unexpected(present.error());
        another = *present;
    }
    if (another) {
        return failf("ftp upload: {} on the server holds another repository than the stage {}",
                     remote, stage);
    }
    auto uploaded =
        runLftpScript(stop, ftp.ftpPassword,
                      ftpScript(ftp, ";mirror -R --delete --no-perms --parallel=2 " +
                                         lftpQuote(stage) + " " + lftpQuote(remote) + ";bye"));
    if (!uploaded) {
        // The server refuses to replace its links; say so rather than what lftp said.
        if (auto plain = refuseRemoteLinks(stop, ftp, segment); !plain) {
            return wrap("ftp upload", plain.error());
        }
    }
    return uploaded;
}

Result<void> ensureFTPStageLocal(std::stop_token stop, const std::string& stage,
                                 const RestoreLikeFTP& ftp, std::string_view segment) {
    std::string config = stage + "/config";
    if (fs::fileExists(config)) return checkRepositoryTree(stage);
    auto held = lockFTPStage(stage, stop);
    if (!held) return std::unexpected(held.error());
    // Another download may have made it ready while this one waited.
    if (fs::fileExists(config)) return checkRepositoryTree(stage);
    if (auto reached = ftpConnectOK(stop, ftp); !reached) {
        return wrap("FTP-Ziel nicht erreichbar", reached.error());
    }

    // The download goes beside the stage, so that a stage never holds half a repository.
    std::string partial = stage + ".tamrel-partial";
    if (auto cleared = fs::removeTreeBeneath(stageParent(stage), partial); !cleared) {
        return cleared;
    }
    auto down = lftpMirrorDown(stop, partial, ftp, segment);
    // What the server listed must not lead restic's writes out of the stage, and a repository
    // whose links were left out is not the server's.
    if (down) {
        auto plain = refuseRemoteLinks(stop, ftp, segment, ": refused before restic runs");
        if (plain) plain = checkRepositoryTree(partial);
        if (!plain) {
            (void)fs::removeTreeBeneath(stageParent(stage), partial);
            return plain;
        }
    }
    if (down && fs::fileExists(partial + "/config")) return installFTPStage(partial, stage);
    if (stop.stop_requested()) {
        (void)fs::removeTreeBeneath(stageParent(stage), partial);
        return fail("cancelled", ErrorCode::cancelled);
    }

    auto present = ftpRemoteHasConfig(stop, ftp, segment);
    if (!present || *present) {
        logWarn("ftp staging: the server's repository did not arrive",
                {{"stage", stage},
                 {"error",
                  down ? (present ? "config missing after the download" : present.error().text())
                       : down.error().text()}});
        (void)fs::removeTreeBeneath(stageParent(stage), partial);
        if (!present) return wrap("FTP-Ziel nicht erreichbar", present.error());
        return fail(std::string(stageRefusal));
    }
    // No repository on the server: the backup makes one in the stage, the upload copies it.
    // What the download brought of the directory's other files stays with it.
    if (down) return installFTPStage(partial, stage);
    (void)fs::removeTreeBeneath(stageParent(stage), partial);
    return fs::makeDirs(stage, 0700);
}

}  // namespace tamrel::backup
