#include "core/fs/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/fs/write_all.hpp"

namespace tamrel::fs {

namespace {

std::string parentDir(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The rename is durable only once the directory entry itself is on disk.
void syncDir(const std::string& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

Result<void> writeTemp(const std::string& tmp, std::string_view content, mode_t mode) {
    // A leftover temporary could be a link planted to redirect the write; start from nothing and
    // create exclusively, so the write never lands in another file.
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(sysError("remove", tmp, errno));
    }
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) return std::unexpected(sysError("create", tmp, errno));
    if (::fchmod(fd.get(), mode) != 0) return std::unexpected(sysError("chmod", tmp, errno));
    if (auto ok = writeAll(fd.get(), content, tmp); !ok) return ok;
    if (::fsync(fd.get()) != 0) return std::unexpected(sysError("sync", tmp, errno));
    if (::close(fd.release()) != 0) return std::unexpected(sysError("close", tmp, errno));
    return {};
}

}  // namespace

Result<void> writeFileAtomic(const std::string& path, std::string_view content, mode_t mode) {
    std::string tmp = path + ".tamrel-new";
    auto written = writeTemp(tmp, content, mode);
    if (written && ::rename(tmp.c_str(), path.c_str()) != 0) {
        written = std::unexpected(sysError("rename", tmp, errno));
    }
    if (!written) {
        ::unlink(tmp.c_str());
        return written;
    }
    syncDir(parentDir(path));
    return {};
}

Result<bool> writeIfChanged(const std::string& path, std::string_view content, mode_t mode) {
    if (auto old = readFile(path); old && *old == content) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 07777) != mode &&
            ::chmod(path.c_str(), mode) != 0) {
            return std::unexpected(sysError("chmod", path, errno));
        }
        return false;
    }
    if (auto ok = writeFileAtomic(path, content, mode); !ok) return std::unexpected(ok.error());
    return true;
}

}  // namespace tamrel::fs
