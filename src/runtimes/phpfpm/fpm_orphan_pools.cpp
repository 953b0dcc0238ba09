/*
 * Takes pool files that no longer belong in the shared PHP-FPM directories out of them and keeps
 * them as time-stamped backups. MoveOrphanSharedFPMPools judges each pool by the user its file
 * name carries and returns the branches that lost one. It restarts no master itself, so a caller
 * has to act on that list, as cleanupOrphanSharedFPMPools does.
 */
#include "runtimes/phpfpm/fpm_orphan_pools.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "core/fs/atomic_write.hpp"
#include "core/fs/file_exists.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/host/linux_user.hpp"
#include "core/log/log.hpp"
#include "core/php/php_paths.hpp"
#include "core/systemd/systemctl.hpp"
#include "runtimes/phpfpm/customer_fpm_paths.hpp"

namespace tamrel::runtimes {

namespace {

namespace stdfs = std::filesystem;

// The empty text means the pool stays. A customer with a master configuration of its own is an
// orphan here even though the account exists, as the shared file would be a second pool for it.
std::string orphanReason(const std::string& user) {
    if (fs::fileExists(customerFPMMasterConfPath(user))) return "per-customer FPM active";
    if (!host::linuxUserExists(user)) return "linux user no longer exists";
    return {};
}

std::string localStamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // The stamp has 15 characters (eight digits, a dash, six digits), so it fits with its ending
    // NUL.
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
    return buf;
}

// Renames `from` to `to`; across file systems (the backup lies under /var, often a file system
// of its own) copies the file and removes the original. Failure: the reason, `from` untouched.
Result<void> moveFile(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return {};
    // Only EXDEV, a rename across file systems, is worth a copy; other errors would not be cured
    // by one.
    if (errno != EXDEV) return fail(std::strerror(errno));
    auto content = fs::readFile(from);
    if (!content) return std::unexpected(content.error());
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0) return fail(std::strerror(errno));
    // The mask keeps the permission bits and drops the file type: 0100644 becomes 0644.
    if (auto copied = fs::writeFileAtomic(to, *content, st.st_mode & 07777); !copied) {
        return copied;
    }
    if (::unlink(from.c_str()) != 0) {
        // Saved first because the unlink of the copy may overwrite errno. The copy goes so that a
        // failed move does not leave the pool in both places.
        int err = errno;
        ::unlink(to.c_str());
        return fail(std::strerror(err));
    }
    return {};
}

std::vector<std::string> poolFilesIn(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // A directory that cannot be opened gives an empty list, and an error midway ends the scan
    // with the names found so far.
    for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->symlink_status(typeError).type() == stdfs::file_type::directory) continue;
        std::string name = it->path().filename().string();
        if (name.size() >= 5 && name.ends_with(".conf")) names.push_back(std::move(name));
    }
    // Directory order is unspecified; sorting makes the order of moves and log lines repeatable.
    std::ranges::sort(names);
    return names;
}

}  // namespace

std::vector<std::string> MoveOrphanSharedFPMPools(std::string_view version,
                                                  const OrphanPoolPaths& paths) {
    std::vector<std::string> moved;
    std::vector<std::string> dirs = fs::globPaths(paths.poolDirsGlob);
    if (dirs.empty()) return moved;
    std::error_code ignored;
    // An error is ignored here because each move into a missing directory then fails and is logged
    // on its own.
    stdfs::create_directories(paths.backupDir, ignored);
    ::chmod(paths.backupDir.c_str(), 0755);

    for (const std::string& dir : dirs) {
        // php::poolDir(<version>)
        std::string dirVersion = stdfs::path(dir).parent_path().parent_path().filename().string();
        // An empty `version` takes every branch. The branch is the name two levels above the pool
        // directory: "/etc/php/8.3/fpm/pool.d" gives "8.3".
        if (!version.empty() && dirVersion != version) continue;
        bool lost = false;
        for (const std::string& name : poolFilesIn(dir)) {
            // Skipped by name, as otherwise "www" would be looked up as a customer.
            if (name == "www.conf") continue;
            // Drops the 5 characters of ".conf": "bob.conf" gives "bob".
            std::string user = name.substr(0, name.size() - 5);
            std::string reason = orphanReason(user);
            if (reason.empty()) continue;
            std::string pool = dir + "/" + name;
            std::string backup =
                fmt::format("{}/{}-{}-{}.conf", paths.backupDir, dirVersion, user, localStamp());
            if (auto ok = moveFile(pool, backup); !ok) {
                logWarn("fpm: move orphan pool failed",
                        {{"pool", pool}, {"reason", reason}, {"error", ok.error()}});
                // A pool that could not be moved does not mark its branch as changed, and the
                // remaining pools are still handled.
                continue;
            }
            logInfo("fpm: moved orphan shared pool",
                    {{"pool", pool}, {"backup", backup}, {"reason", reason}});
            lost = true;
        }
        // Several matched directories may yield the same branch, which is listed once.
        if (lost && std::ranges::find(moved, dirVersion) == moved.end()) {
            moved.push_back(dirVersion);
        }
    }
    return moved;
}

void cleanupOrphanSharedFPMPools() {
    for (const std::string& version : MoveOrphanSharedFPMPools("")) {
        // The failed state is cleared first, as systemd may otherwise refuse the start of a unit
        // that hit its start limit. A restart that fails is logged and the next branch follows.
        std::string unit = sharedFPMUnit(version);
        (void)systemd::resetFailed(unit);
        exec::CheckedRun restarted = systemd::restart(unit);
        if (!restarted.ok()) {
            logWarn("hardening: restart shared FPM after cleanup failed",
                    {{"svc", unit}, {"error", *restarted.failure}});
        } else {
            logInfo("hardening: restarted shared FPM after pool cleanup", {{"svc", unit}});
        }
    }
}

}  // namespace tamrel::runtimes
