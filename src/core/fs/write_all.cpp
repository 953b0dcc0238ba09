/*
 * Advances the view by what each write took: if 4 of 10 bytes go out, the next call offers the
 * last 6. Empty content makes no call.
 */
#include "core/fs/write_all.hpp"

#include <unistd.h>

#include <cerrno>

#include "core/fs/sys_error.hpp"

namespace tamrel::fs {

Result<void> writeAll(int fd, std::string_view content, std::string_view pathForErrors) {
    while (!content.empty()) {
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(sysError("write", pathForErrors, errno));
        }
        content.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

}  // namespace tamrel::fs
