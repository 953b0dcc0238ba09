/*
 * Opens and lists customers' logs without following links. Both paths start from a directory
 * opened beneath the log root, and both accept only regular files with a link count of 1. Opening
 * reports why a file was refused, whereas listing silently leaves it out.
 */
#include "core/sitelogs/customer_logs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "core/fs/confined_open.hpp"
#include "core/fs/sys_error.hpp"
#include "core/sitelogs/site_log_paths.hpp"

namespace tamrel::sitelogs {

namespace {

constexpr std::string_view accessLogSuffix = ".access.log";

// A file the reports may read: regular, and with no other name that a hard link gave it.
bool readableLog(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_nlink == 1;
}

}  // namespace

std::string customerLogPath(std::string_view user, std::string_view name) {
    return siteLogFile(user, name);
}

Result<fs::UniqueFd> openCustomerLog(std::string_view user, std::string_view name,
                                     std::string_view logsRoot) {
    // O_NONBLOCK makes the open of a FIFO return at once instead of waiting for a writer; the type
    // check below then refuses it.
    auto fd = fs::openBeneath(std::string(logsRoot), fmt::format("{}/{}", user, name),
                              O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    if (!fd) return fd;
    struct stat st {};
    // The checks read the opened descriptor, not the path, so they describe the very file the
    // caller will read.
    if (::fstat(fd->get(), &st) != 0) {
        return std::unexpected(fs::sysError("stat", customerLogPath(user, name), errno));
    }
    if (!S_ISREG(st.st_mode))
        return failf("open {}: not a regular file", customerLogPath(user, name));
    if (st.st_nlink != 1) {
        return failf("open {}: the file has other names (hard links)", customerLogPath(user, name));
    }
    return fd;
}

std::vector<std::string> listAccessLogs(std::string_view user, std::string_view logsRoot) {
    std::vector<std::string> names;
    auto dirFd = fs::openBeneath(std::string(logsRoot), user, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!dirFd) return names;
    DIR* dir = ::fdopendir(dirFd->get());
    if (dir == nullptr) return names;
    // Ownership passes only after fdopendir succeeded: closedir will close the descriptor, and
    // keeping it here too would close it twice.
    dirFd->release();  // the stream owns it now
    while (const dirent* entry = ::readdir(dir)) {
        // With FNM_PERIOD the "*" does not match a leading dot, so hidden names are skipped,
        // ".access.log" among them.
        if (::fnmatch("*.access.log", entry->d_name, FNM_PERIOD) != 0) continue;
        struct stat st {};
        // An entry that vanished since readdir is skipped too; a link is examined itself, not its
        // target.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (readableLog(st)) names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    std::ranges::sort(names);
    return names;
}

std::string_view accessLogDomain(std::string_view name) {
    // Only a final suffix is cut: "example.com.access.log.1" comes back unchanged. The result
    // views the caller's text, which must outlive it.
    if (name.ends_with(accessLogSuffix)) name.remove_suffix(accessLogSuffix.size());
    return name;
}

}  // namespace tamrel::sitelogs
