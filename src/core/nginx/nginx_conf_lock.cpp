#include "core/nginx/nginx_conf_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/fs/sys_error.hpp"

namespace tamrel {

namespace {

constexpr const char* lockDir = "/run/tamrel";

}  // namespace

Result<NginxConfLock> lockNginxConf() {
    if (::mkdir(lockDir, 0755) != 0 && errno != EEXIST) {
        return std::unexpected(fs::sysError("mkdir", lockDir, errno));
    }
    // Never through a link: the file is created by root in a root-owned directory.
    fs::UniqueFd fd(::open(nginxConfLockPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(fs::sysError("open", nginxConfLockPath, errno));
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return std::unexpected(fs::sysError("lock", nginxConfLockPath, errno));
    }
    return NginxConfLock(std::move(fd));
}

}  // namespace tamrel
