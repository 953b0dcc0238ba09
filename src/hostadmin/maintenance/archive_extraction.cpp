/*
 * Unpacks an archive by feeding it to tar over a pipe, after settling whose rights each step uses.
 * That choice is made once, from the cleaned destination: a HomePath in extractor means the
 * directories are made and tar runs as that customer, an empty one means root. The request is
 * checked first, then the archive is opened, then the destination is made, and tar starts last.
 * Each step that fails ends the run with its own outcome, except the final change of owner.
 */
#include "hostadmin/maintenance/archive_extraction.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/customer/managed_customer.hpp"
#include "core/exec/customer_run.hpp"
#include "core/exec/run.hpp"
#include "core/fs/clean_path.hpp"
#include "core/fs/customer_fs_rights.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "hostadmin/maintenance/home_path.hpp"

namespace tamrel::hostadmin {

namespace {

using Outcome = Extraction::Outcome;

// "/a/b" gives "/a", while "/a" and a text without a slash both give "/", so a loop that climbs
// with this function ends at "/".
std::string parentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// A directory no one but root can change: it and every directory above it belong to root and
// are writable by root alone.
bool rootOnlyDirectory(const std::string& dir) {
    if (fs::trustedAncestor(dir, fs::StickyParent::untrusted) != dir) return false;
    struct stat st {};
    // lstat does not follow a link in the last place, so a symbolic link fails the directory test
    // even when it points to a directory.
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Opens the archive for reading; a FIFO or device must not block or feed the extraction.
Result<fs::UniqueFd> openRegular(const std::string& path, int extraFlags) {
    // O_NONBLOCK lets the open of a FIFO without a writer return at once. The type is then tested
    // on the descriptor, not on the path, so the file tested is the file read later.
    fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extraFlags));
    if (!fd) return std::unexpected(fs::sysError("open", path, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(fs::sysError("stat", path, errno));
    if (!S_ISREG(st.st_mode)) return fail(path + " is not a regular file");
    // Clears O_NONBLOCK, which was needed for the open alone; the reads that feed tar are ordinary
    // blocking ones.
    if (::fcntl(fd.get(), F_SETFL, 0) != 0) {
        return std::unexpected(fs::sysError("fcntl", path, errno));
    }
    return fd;
}

// The rights object lives until the function returns, so the open happens under the customer's
// rights. The kernel checks access at the open, so the descriptor stays readable afterwards. No
// O_NOFOLLOW is passed: a link is followed as far as the customer may go.
Result<fs::UniqueFd> openAs(const host::UserAccount& account, const std::string& path) {
    auto rights = fs::CustomerFsRights::take(account.uid, account.gid);
    if (!rights) return std::unexpected(rights.error());
    return openRegular(path, 0);
}

// The archive opened with the rights of whoever may read it: the customer the extraction is
// for, or root where only root could have put it.
Result<fs::UniqueFd> openArchive(const Config& cfg, const std::string& path,
                                 const std::optional<HomePath>& extractor) {
    const bool rootPlaced = rootOnlyDirectory(parentOf(path));
    if (extractor) {
        auto opened = openAs(extractor->account, path);
        // The customer's own attempt comes first. Root tries again only for an archive in a
        // root-only directory, for example a backup the customer may not read; otherwise the
        // customer's error stands.
        if (opened || !rootPlaced) return opened;
        return openRegular(path, O_NOFOLLOW);
    }
    if (rootPlaced) return openRegular(path, O_NOFOLLOW);
    // Here root fills the destination, but an archive in a customer's home is still opened with
    // that customer's rights, so a link placed there cannot reach a file the customer may not
    // read.
    if (auto owner = homePathOf(cfg.webRoot, path)) return openAs(owner->account, path);
    return fail(path + " lies where others than root can change it");
}

// Makes the missing directories of `dest`, mode 0750, with the calling thread's rights.
Result<void> makeDirectories(const std::string& dest) {
    // Climbs from dest to the first directory that exists and notes the missing ones on the way,
    // deepest first. With only /a present, /a/b/c gives {/a/b/c, /a/b}, and the reverse loop makes
    // /a/b before /a/b/c. The path must be absolute, or the climb would not go through its real
    // parents.
    std::vector<std::string> missing;
    for (std::string dir = dest; dir != "/"; dir = parentOf(dir)) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return fail("mkdir " + dir + ": not a directory");
            break;
        }
        // Every stat error counts as missing; if the cause was something else, such as a denied
        // search, the mkdir below reports it.
        missing.push_back(dir);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // EEXIST is accepted because another process may have made the directory since the climb.
        if (::mkdir(it->c_str(), 0750) != 0 && errno != EEXIST) {
            return std::unexpected(fs::sysError("mkdir", *it, errno));
        }
    }
    return {};
}

// A destination root fills: the part that exists must be a directory only root can change.
Result<void> makeRootDestination(const std::string& dest) {
    std::string existing = dest;
    struct stat st {};
    while (existing != "/" && ::lstat(existing.c_str(), &st) != 0) existing = parentOf(existing);
    // The climb used lstat, so a dangling link counts as existing and is refused here instead of
    // being passed over as a missing directory.
    if (!rootOnlyDirectory(existing)) {
        return fail(existing + " lies where others than root can change it");
    }
    return makeDirectories(dest);
}

// The rights are held while the directories are made, so the new ones belong to the customer, and
// a place the customer cannot write to fails.
Result<void> makeCustomerDestination(const HomePath& dest) {
    auto rights = fs::CustomerFsRights::take(dest.account.uid, dest.account.gid);
    if (!rights) return std::unexpected(rights.error());
    return makeDirectories(dest.path);
}

// Picks the most telling cause, in order: the run gave no result, a file passed the size limit,
// reading the archive failed, and last tar's own failure. The kernel sends SIGXFSZ to a process
// that writes past its file-size limit.
std::string extractFailure(const Result<exec::RunResult>& ran, const ExtractLimits& limits) {
    if (!ran) return ran.error().text();
    if (ran->signal == SIGXFSZ) {
        return fmt::format("a file of the archive is larger than {} bytes", limits.maxFileBytes);
    }
    if (ran->inputError) return ran->inputError->text();
    return ran->failure().text();
}

}  // namespace

Extraction extractArchive(const Config& cfg, const extractArchiveRequest& request,
                          const ExtractLimits& limits, std::stop_token stop) {
    const RE2& pathPattern = patterns::archivePathPattern();
    if (!patterns::matches(pathPattern, request.ArchivePath)) {
        return {Outcome::invalidArchivePath, "invalid archive_path"};
    }
    if (!patterns::matches(pathPattern, request.DestPath)) {
        return {Outcome::invalidDestPath, "invalid dest_path"};
    }
    if (!request.OwnerUser.empty() && !patterns::matches(pathPattern, request.OwnerUser)) {
        return {Outcome::invalidOwner, "invalid owner_user"};
    }

    // A relative destination lies in the named customer's home. Without an owner it has no base
    // the panel could mean (the agent's own working directory is "/"), so it is refused.
    std::string destPath = request.DestPath;
    if (!destPath.starts_with('/')) {
        if (request.OwnerUser.empty()) {
            return {Outcome::invalidDestPath,
                    "invalid dest_path: a relative path needs owner_user, whose home it is in"};
        }
        // The join comes before the cleaning, so a relative path can climb out of the home. With
        // web root /var/www and owner web1, "../web2/x" becomes /var/www/web2/x; its customer is
        // web2, and the owner check below refuses it.
        destPath = customer::managedCustomerHome(cfg.webRoot, request.OwnerUser) + "/" + destPath;
    }

    // Who extracts: the customer whose home holds the destination, or root outside the homes.
    const std::string dest = absoluteCleanPath(destPath);
    const std::string webRoot = fs::cleanPath(cfg.webRoot);
    std::optional<HomePath> extractor;
    if (dest.starts_with(webRoot + "/")) {
        auto inHome = homePathOf(cfg.webRoot, dest);
        if (!inHome)
            return {Outcome::invalidDestPath, "invalid dest_path: " + inHome.error().text()};
        extractor = std::move(*inHome);
    }
    if (!request.OwnerUser.empty()) {
        auto owner = customer::requireManagedCustomer(request.OwnerUser, cfg.webRoot);
        if (!owner) return {Outcome::invalidOwner, "invalid owner_user: " + owner.error().text()};
        // An owner named for a destination outside the homes is refused too, so from here on a
        // given owner implies that extractor is set.
        if (!extractor || extractor->account.name != request.OwnerUser) {
            return {Outcome::invalidOwner, "invalid owner_user: " + dest +
                                               " is not inside the home of " + request.OwnerUser};
        }
    }

    const std::string archive = absoluteCleanPath(request.ArchivePath);
    // Opened before the destination is made, so an archive that cannot be read leaves no new
    // directories behind.
    auto archiveFd = openArchive(cfg, archive, extractor);
    if (!archiveFd) {
        return {Outcome::archiveNotFound, "archive not found: " + archiveFd.error().text()};
    }
    if (auto made = extractor ? makeCustomerDestination(*extractor) : makeRootDestination(dest);
        !made) {
        return {Outcome::destNotCreated, "create dest directory: " + made.error().text()};
    }

    const int strip = request.StripComponents > 0 ? static_cast<int>(request.StripComponents) : 0;
    logInfo("extracting archive", {{"archive", archive}, {"dest", dest}, {"strip", strip}});
    // tar reads the archive from the agent on its standard input, so it never opens the path
    // itself; the file-size limit is its own and cannot be raised by it.
    std::vector<std::string> argv = {"/usr/bin/prlimit",
                                     fmt::format("--fsize={}", limits.maxFileBytes),
                                     "--",
                                     "tar",
                                     "-xzf",
                                     "-",
                                     "-C",
                                     dest,
                                     "--no-same-owner",
                                     "--no-same-permissions"};
    // With 1, the member site/index.php is written as index.php; tar skips a member that has no
    // name left after the stripping.
    if (strip > 0) argv.push_back(fmt::format("--strip-components={}", strip));
    // One 64 KiB buffer serves every read. The source returns a view into it, so a chunk is valid
    // only until the next call, and both the buffer and archiveFd must outlive the run.
    std::vector<char> buffer(std::size_t{64} << 10);
    const int fd = archiveFd->get();
    // The deadline counts from this point; opening the archive and making the directories do not
    // use up the time limit.
    exec::RunOptions options{.inputSource = [&]() -> Result<std::string_view> {
                                 ssize_t n = 0;
                                 do {
                                     n = ::read(fd, buffer.data(), buffer.size());
                                 } while (n < 0 && errno == EINTR);
                                 if (n < 0)
                                     return std::unexpected(fs::sysError("read", archive, errno));
                                 // At end of file read returns 0 and the view is empty.
                                 return std::string_view(buffer.data(), static_cast<size_t>(n));
                             },
                             .capture = exec::Capture::combined,
                             .captureLimit = limits.outputLimit,
                             .deadline = std::chrono::steady_clock::now() + limits.timeout,
                             .stop = std::move(stop),
                             .killGrace = std::chrono::milliseconds(0)};
    Result<exec::RunResult> ran =
        extractor
            ? exec::runAsCustomer({.user = extractor->account.name, .workDir = dest}, argv, options)
            : exec::run(argv, options);
    if (!ran || !ran->ok()) {
        std::string output = ran ? ran->out : std::string();
        std::string why = extractFailure(ran, limits);
        logError("extract archive failed", {{"error", why}, {"output", output}});
        return {Outcome::tarFailed, "extract failed: " + why, std::move(output)};
    }

    if (!request.OwnerUser.empty()) {
        // Reading extractor without a test relies on the owner check above. The walk is given
        // dest, not a list of unpacked members, so files that were there before change owner as
        // well.
        const host::UserAccount& owner = extractor->account;
        if (auto given = fs::chownTreeBeneath(extractor->home, dest, {owner.uid, owner.gid});
            !given) {
            logWarn("chown after extract failed", {{"error", given.error()}, {"output", ""}});
        }
    }
    logInfo("archive extracted", {{"archive", archive}, {"dest", dest}});
    return {Outcome::extracted};
}

}  // namespace tamrel::hostadmin
