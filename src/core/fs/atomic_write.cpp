/*
 * Thin forms over writeFile. The writeIfChanged that takes a mode forwards to the one that takes
 * options, which reads the present content and writes only on a difference.
 */
#include "core/fs/atomic_write.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/write_file.hpp"

namespace tamrel::fs {

Result<void> writeFileAtomic(const std::string& path, std::string_view content, mode_t mode) {
    return writeFile(path, content, {.mode = mode});
}

Result<bool> writeIfChanged(const std::string& path, std::string_view content, mode_t mode) {
    return writeIfChanged(path, content, WriteOptions{.mode = mode});
}

Result<bool> writeIfChanged(const std::string& path, std::string_view content,
                            const WriteOptions& options) {
    // A file that is missing or cannot be read counts as changed and goes on to the write.
    if (auto old = readFile(path); old && *old == content) {
        if (options.keepExisting) return false;
        struct stat st {};
        // The mask drops the file type bits, so a regular file's 0100644 compares as 0644.
        if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 07777) != options.mode &&
            ::chmod(path.c_str(), options.mode) != 0) {
            return std::unexpected(sysError("chmod", path, errno));
        }
        return false;
    }
    if (auto ok = writeFile(path, content, options); !ok) return std::unexpected(ok.error());
    return true;
}

}  // namespace tamrel::fs
