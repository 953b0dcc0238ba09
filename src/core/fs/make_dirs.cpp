/*
 * Walks the path from left to right, trying mkdir on each prefix, and checks at the end that a
 * directory stands there.
 */
#include "core/fs/make_dirs.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "core/fs/sys_error.hpp"

namespace tamrel::fs {

Result<void> makeDirs(const std::string& dir, mode_t mode) {
    // Starting at 1 skips the leading slash: /a/b gives /a, then the whole path once find returns
    // npos.
    for (size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
        std::string part = dir.substr(0, at);
        if (!part.empty() && !part.ends_with('/')) {
            if (::mkdir(part.c_str(), mode) == 0) {
                // mkdir honours the umask; the mode asked for is the one the directory keeps.
                if (::chmod(part.c_str(), mode) != 0)
                    return std::unexpected(sysError("chmod", part, errno));
            } else if (errno != EEXIST) {
                return std::unexpected(sysError("mkdir", part, errno));
            }
        }
        if (at == std::string::npos) break;
    }
    struct stat st {};
    // EEXIST also comes from a plain file, so the result is checked here; stat follows links.
    if (::stat(dir.c_str(), &st) != 0) return std::unexpected(sysError("mkdir", dir, errno));
    if (!S_ISDIR(st.st_mode)) return failf("mkdir {}: not a directory", dir);
    return {};
}

}  // namespace tamrel::fs
