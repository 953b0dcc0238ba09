#include "core/fs/write_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/fs/path_parts.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/fs/write_all.hpp"

namespace tamrel::fs {

namespace {

// The rename is durable only once the directory entry itself is on disk.
void syncDir(const std::string& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

// The mode and owner the written file ends with.
struct Attributes {
    mode_t mode;
    uid_t owner;
    gid_t group;
};

Attributes attributesFor(const std::string& path, const WriteOptions& options) {
    Attributes attrs{options.mode, options.owner.value_or(::geteuid()),
                     options.group.value_or(::getegid())};
    struct stat st {};
    if (options.keepExisting && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        attrs = {static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
    }
    return attrs;
}

// Writes, sets the attributes and flushes an open file; `name` is the file's name in errors.
Result<void> fill(int fd, const std::string& name, std::string_view content,
                  const Attributes& attrs) {
    if (auto ok = writeAll(fd, content, name); !ok) return ok;
    if ((attrs.owner != ::geteuid() || attrs.group != ::getegid()) &&
        ::fchown(fd, attrs.owner, attrs.group) != 0) {
        return std::unexpected(sysError("chown", name, errno));
    }
    // After the chown, which clears set-id bits.
    if (::fchmod(fd, attrs.mode) != 0) return std::unexpected(sysError("chmod", name, errno));
    if (::fsync(fd) != 0) return std::unexpected(sysError("sync", name, errno));
    return {};
}

Result<void> writeAside(const std::string& path, std::string_view content,
                        const Attributes& attrs) {
    // mkostemp creates exclusively under a fresh name, so neither a planted link nor another
    // writer's temporary file can be met.
    std::string tmp = path + ".tamrel-new-XXXXXX";
    UniqueFd fd(::mkostemp(tmp.data(), O_CLOEXEC));
    if (!fd) return std::unexpected(sysError("create", path + ".tamrel-new", errno));
    auto written = fill(fd.get(), tmp, content, attrs);
    if (written && ::close(fd.release()) != 0) {
        written = std::unexpected(sysError("close", tmp, errno));
    }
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

Result<void> writeInPlace(const std::string& path, std::string_view content,
                          const Attributes& attrs) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, attrs.mode));
    if (!fd) return std::unexpected(sysError("open", path, errno));
    if (::ftruncate(fd.get(), 0) != 0) return std::unexpected(sysError("truncate", path, errno));
    if (auto ok = fill(fd.get(), path, content, attrs); !ok) return ok;
    if (::close(fd.release()) != 0) return std::unexpected(sysError("close", path, errno));
    return {};
}

}  // namespace

Result<void> writeFile(const std::string& path, std::string_view content,
                       const WriteOptions& options) {
    Attributes attrs = attributesFor(path, options);
    if (options.placement == Placement::inPlace) return writeInPlace(path, content, attrs);
    return writeAside(path, content, attrs);
}

}  // namespace tamrel::fs
