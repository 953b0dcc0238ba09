/*
 * Reads a descriptor to its end into a string, through one loop that retries interrupted reads and
 * stops once a byte bound is passed. readFile and readAll run it without a bound; readRegularFile
 * first checks type and size with fstat, and readCustomerFile puts a confined open before that.
 * Reading starts at the descriptor's current offset, and an empty file gives an empty string, not
 * an error.
 */
#include "core/fs/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs/owner_mode.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"

namespace tamrel::fs {

namespace {

// Reads until the end or until more than `maxBytes` have come; `maxBytes` SIZE_MAX reads all.
Result<std::string> readUpTo(int fd, std::string_view pathForErrors, size_t maxBytes) {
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
        // Checked after the append, so the content passes the bound by at most one buffer (65536
        // bytes) before the read stops. Exactly `maxBytes` bytes are still accepted.
        if (content.size() > maxBytes) {
            return std::unexpected(
                Error(fmt::format("read {}: larger than {} bytes", pathForErrors, maxBytes),
                      ErrorCode::invalidInput));
        }
    }
}

}  // namespace

Result<std::string> readAll(int fd, std::string_view pathForErrors) {
    return readUpTo(fd, pathForErrors, SIZE_MAX);
}

Result<std::string> readFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(sysError("open", path, errno));
    return readAll(fd.get(), path);
}

Result<std::string> readRegularFile(int fd, std::string_view pathForErrors, size_t maxBytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(sysError("stat", pathForErrors, errno));
    if (!S_ISREG(st.st_mode)) {
        return std::unexpected(Error(fmt::format("read {}: not a regular file", pathForErrors),
                                     ErrorCode::invalidInput));
    }
    // A first look only: a file that reports 0 bytes here and then yields more still meets the
    // bound in readUpTo.
    if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
        return std::unexpected(
            Error(fmt::format("read {}: larger than {} bytes", pathForErrors, maxBytes),
                  ErrorCode::invalidInput));
    }
    return readUpTo(fd, pathForErrors, maxBytes);
}

Result<std::string> readCustomerFile(const std::string& anchor, const std::string& path,
                                     size_t maxBytes) {
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, so the type check can
    // refuse it; O_NOCTTY keeps a terminal from becoming the controlling one.
    auto fd = openPathBeneath(anchor, path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) return std::unexpected(fd.error());
    return readRegularFile(fd->get(), path, maxBytes);
}

}  // namespace tamrel::fs
