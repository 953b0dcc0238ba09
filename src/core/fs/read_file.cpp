#include "core/fs/read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"

namespace tamrel::fs {

Result<std::string> readAll(int fd, std::string_view pathForErrors) {
    std::string content;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(sysError("read", pathForErrors, errno));
        }
        if (n == 0) return content;
        content.append(buf, static_cast<size_t>(n));
    }
}

Result<std::string> readFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(sysError("open", path, errno));
    return readAll(fd.get(), path);
}

}  // namespace tamrel::fs
