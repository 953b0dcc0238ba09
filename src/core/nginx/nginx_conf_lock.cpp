#include "core/nginx/nginx_conf_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/fs/path_parts.hpp"
#include "core/fs/sys_error.hpp"

namespace tamrel::nginx {

Result<ConfLock> lockConf(const std::string& lockFile) {
    const std::string lockDir(fs::parentDir(lockFile));
    if (::mkdir(lockDir.c_str(), 0755) != 0 && errno != EEXIST) {
        return std::unexpected(fs::sysError("mkdir", lockDir, errno));
    }
    // Never through a link: the file is created by root in a root-owned directory.
    fs::UniqueFd fd(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(fs::sysError("open", lockFile, errno));
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return std::unexpected(fs::sysError("lock", lockFile, errno));
    }
    return ConfLock(std::move(fd));
}

}  // namespace tamrel::nginx
