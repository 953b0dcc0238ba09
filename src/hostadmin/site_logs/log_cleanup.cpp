#include "hostadmin/site_logs/log_cleanup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/fs/confined_open.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/sitelogs/site_log_paths.hpp"

namespace tamrel::hostadmin {

namespace {

Result<fs::UniqueFd> openLogDir(std::string_view user) {
    return fs::openBeneath(std::string(sitelogs::siteLogsRoot), user,
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
}

// Truncates the entry `name` of `dirFd` when it is a regular file with a single name, checked on
// the open handle; returns the bytes it held, 0 when it was left alone or could not be truncated.
std::uint64_t truncateLog(int dirFd, const char* name) {
    fs::UniqueFd fd(
        ::openat(dirFd, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return 0;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return 0;
    if (::ftruncate(fd.get(), 0) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

FreedLogs cleanupSiteLogs(std::string_view user) {
    FreedLogs freed;
    auto dirFd = openLogDir(user);
    if (!dirFd) return freed;
    DIR* dir = ::fdopendir(dirFd->get());
    if (dir == nullptr) return freed;
    dirFd->release();  // the stream owns it now
    while (const dirent* entry = ::readdir(dir)) {
        if (!std::string_view(entry->d_name).ends_with(".log")) continue;
        ++freed.files;
        struct stat st {};
        // Only what looks like a regular file is opened at all: opening a FIFO or a device for
        // writing is an action of its own.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode)) {
            continue;
        }
        freed.bytes += truncateLog(::dirfd(dir), entry->d_name);
    }
    ::closedir(dir);
    return freed;
}

Result<std::uint64_t> cleanupPHPErrorLog(std::string_view user) {
    auto dirFd = openLogDir(user);
    if (!dirFd) {
        if (errorIs(dirFd.error(), ErrorCode::notFound)) return 0;
        return std::unexpected(dirFd.error());
    }
    const std::string name(sitelogs::phpErrorLogName);
    struct stat st {};
    if (::fstatat(dirFd->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return 0;
        return std::unexpected(fs::sysError("stat", sitelogs::siteLogFile(user, name), errno));
    }
    if (!S_ISREG(st.st_mode)) return 0;
    return truncateLog(dirFd->get(), name.c_str());
}

}  // namespace tamrel::hostadmin
