/*
 * Makes, fills and removes the directories of a staging copy, and makes the snapshot directory a
 * push writes its backup into. Directory work starts from a handle on the customer's home or from
 * the home's path through the fs helpers, while rsync runs as the customer. For a snapshot the
 * order is makeSnapshotDir, then createSnapshotFile for each file, then confirmSnapshotPath once
 * writing is done. SnapshotDir carries the path for messages and answers and the handle for the
 * actual work.
 */
#include "staging/home/staging_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "core/customer/customer_paths.hpp"
#include "core/exec/customer_run.hpp"
#include "core/fs/new_root_dir.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/fs/remove_beneath.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/write_beneath.hpp"
#include "core/host/user_account.hpp"
#include "core/text/last_line.hpp"
#include "core/text/random_hex.hpp"
#include "wordpress/updates/wp_snapshots.hpp"

namespace tamrel::staging {

namespace {

Result<fs::UniqueFd> openHome(const std::string& home) {
    // The home is both the base and the path opened. O_PATH is enough, since the handle only
    // serves as the starting point of further calls.
    return fs::openPathBeneath(home, home, O_PATH | O_DIRECTORY);
}

}  // namespace

Result<void> makeStagingDir(const std::string& user, const std::string& home,
                            const std::string& path, mode_t mode) {
    // This test also makes the substr below valid: with home "/h/bob" and path "/h/bob/a/b" the
    // part handed on is "a/b", relative to the home's handle.
    if (!path.starts_with(home + "/")) return failf("{} lies outside {}", path, home);
    auto account = host::lookupUserAccount(user);
    if (!account) return std::unexpected(account.error());
    auto homeFd = openHome(home);
    if (!homeFd) return std::unexpected(homeFd.error());
    auto made = fs::makeDirsAt(homeFd->get(), std::string_view(path).substr(home.size() + 1), mode,
                               fs::Ownership{account->uid, account->gid}, home);
    if (!made) return std::unexpected(made.error());
    return {};
}

Result<void> removeStagingDir(const std::string& home, const std::string& path) {
    return fs::removeTreeBeneath(home, path);
}

Result<void> copyTreeAsCustomer(const std::string& user, const std::vector<std::string>& options,
                                const std::string& from, const std::string& to,
                                const DBLimits& limits) {
    std::vector<std::string> argv{"rsync", "-a", "--no-devices", "--no-specials"};
    argv.insert(argv.end(), options.begin(), options.end());
    // The closing slash on the source makes rsync copy the directory's contents, not the directory
    // itself: "live/index.php" arrives as "copy/index.php", not as "copy/live/index.php".
    argv.insert(argv.end(), {from + "/", to + "/"});
    auto ran = exec::runAsCustomer(
        {.user = user}, argv,
        {.capture = exec::Capture::combined, .deadline = limits.deadline, .stop = limits.stop});
    if (!ran) return std::unexpected(ran.error());
    // A program that ran but ended badly gets rsync's last output line added to its error, while
    // the original error stays wrapped inside.
    if (!ran->ok()) {
        Error failure = ran->failure();
        return std::unexpected(Error::wrapping(
            fmt::format("{}: {}", failure.text(), text::lastLine(ran->out)), failure));
    }
    return {};
}

Result<SnapshotDir> makeSnapshotDir(const std::string& home, std::time_t now) {
    auto homeFd = openHome(home);
    if (!homeFd) return std::unexpected(homeFd.error());
    // The customer may swap any entry of its home, so root writes nowhere it made there by
    // name: only in a folder that is root's own, held open, where the customer can change
    // nothing.
    const std::string folderPath = home + "/" + customer::prePushSnapshotsDir;
    auto folder = wordpress::openSnapshotDir(homeFd->get(), home, customer::prePushSnapshotsDir);
    if (!folder) return std::unexpected(folder.error());
    // A second push within the same second takes the same second with a random part: mkdirat
    // never reuses an existing entry.
    constexpr int attempts = 8;
    for (int attempt = 0;; ++attempt) {
        // The first try is the bare second, such as "1700000000"; each later one adds a fresh
        // random part, as in "1700000000-<hex>".
        const std::string name =
            attempt == 0 ? fmt::format("{}", now) : fmt::format("{}-{}", now, text::randomHex(4));
        const std::string path = folderPath + "/" + name;
        if (::mkdirat(folder->get(), name.c_str(), 0700) != 0) {
            // Only a taken name is worth another try; every other error returns at once. On the
            // eighth try (attempt 7) EEXIST returns as well, which is what ends a loop that has no
            // condition of its own.
            if (errno != EEXIST || attempt + 1 == attempts) {
                return std::unexpected(fs::sysError("mkdir", path, errno));
            }
            continue;
        }
        // mkdirat gives no descriptor, so the new directory has to be opened in a second step.
        // From here on files are made through that handle, and a later rename of the folder does
        // not redirect them.
        auto held = fs::holdNewRootDir(folder->get(), name, path);
        if (!held) return std::unexpected(held.error());
        return SnapshotDir{.path = path, .fd = std::move(*held)};
    }
}

Result<void> confirmSnapshotPath(const std::string& home, const SnapshotDir& dir) {
    auto reached = fs::openPathBeneath(home, dir.path, O_PATH | O_DIRECTORY);
    if (!reached) return std::unexpected(reached.error());
    struct stat there {};
    struct stat held {};
    if (::fstat(reached->get(), &there) != 0 || ::fstat(dir.fd.get(), &held) != 0) {
        return std::unexpected(fs::sysError("stat", dir.path, errno));
    }
    // Device and inode together identify a directory; an inode number alone is unique only within
    // one file system.
    if (there.st_dev != held.st_dev || there.st_ino != held.st_ino) {
        return failf("snapshot {} was moved while it was written", dir.path);
    }
    return {};
}

Result<fs::UniqueFd> createSnapshotFile(const SnapshotDir& dir, const std::string& name) {
    // O_EXCL makes an existing entry an error, a link included, so a snapshot file never
    // overwrites or continues another. The descriptor passes to the UniqueFd, which closes it.
    int fd = ::openat(dir.fd.get(), name.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(fs::sysError("create", dir.path + "/" + name, errno));
    return fs::UniqueFd(fd);
}

}  // namespace tamrel::staging
