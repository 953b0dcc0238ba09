/*
 * Makes a uniquely named file and ties both its name and its descriptor to one object. Moving
 * passes both on and empties the old path, so the file is unlinked once, by the last owner.
 */
#include "core/fs/temp_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace tamrel::fs {

Result<TempFile> TempFile::create(std::string_view prefix, std::string_view suffix) {
    const char* dir = std::getenv("TMPDIR");
    std::string path =
        fmt::format("{}/{}XXXXXX{}", dir != nullptr && *dir != '\0' ? dir : "/tmp", prefix, suffix);
    // mkostemps makes the file with mode 0600 and never opens an existing name.
    UniqueFd fd(::mkostemps(path.data(), static_cast<int>(suffix.size()), O_CLOEXEC));
    // By now mkostemps has written the random name into `path`, ahead of the suffix.
    if (!fd) return failf("create temp file {}: {}", path, std::strerror(errno));
    return TempFile(std::move(path), std::move(fd));
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::move(other.fd_)) {
    other.path_.clear();
}

TempFile::~TempFile() {
    // The name goes first; `fd_` is a member and is destroyed after this body.
    if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace tamrel::fs
