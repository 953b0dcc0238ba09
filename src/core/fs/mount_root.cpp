#include "core/fs/mount_root.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/fs/sys_error.hpp"

namespace tamrel::fs {

Result<bool> isMountRoot(int fd, const std::string& pathForErrors) {
    struct statx stx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE, &stx) != 0) {
        return std::unexpected(sysError("stat", pathForErrors, errno));
    }
    return (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

}  // namespace tamrel::fs
