/*
 * Makes a uniquely named directory and ties its life to one object. create fills in the name, a
 * move hands the duty to remove over to the new object, and the destructor removes the tree
 * through a handle on the parent.
 */
#include "core/fs/temp_dir.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "core/fs/remove_beneath.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"

namespace tamrel::fs {

Result<TempDir> TempDir::create(std::string_view prefix) {
    const char* dir = std::getenv("TMPDIR");
    std::string path =
        fmt::format("{}/{}XXXXXX", dir != nullptr && *dir != '\0' ? dir : "/tmp", prefix);
    // mkdtemp makes the directory with mode 0700 and never takes an existing name.
    if (::mkdtemp(path.data()) == nullptr) return std::unexpected(sysError("mkdtemp", path, errno));
    return TempDir(std::move(path));
}

// A moved-from string has unspecified content, so it is cleared: an empty path tells the
// destructor there is nothing to remove.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    size_t slash = path_.rfind('/');
    std::string parent = slash == 0 ? "/" : path_.substr(0, slash);
    UniqueFd parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A destructor cannot return an error, so what could not be removed stays behind.
    if (parentFd) (void)removeEntryAt(parentFd.get(), path_.substr(slash + 1), path_);
}

}  // namespace tamrel::fs
