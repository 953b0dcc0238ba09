/*
 * Creates a directory path from the top down, one mkdir for each prefix, and finally checks that
 * the whole path is a directory.
 */
#include "mailsvc/make_dirs.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "core/fs/sys_error.hpp"

namespace tamrel::mailsvc {

Result<void> makeDirs(const std::string& path, mode_t mode) {
    // For "/a/b" the prefixes are "/a" and then "/a/b"; the search starts at 1 to skip the root
    // slash.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string dir = path.substr(0, slash);
        // mkdir's mode is cut by the umask, so chmod sets it in full, but only on a directory this
        // call has just made.
        if (!dir.empty() && ::mkdir(dir.c_str(), mode) == 0) {
            ::chmod(dir.c_str(), mode);
        } else if (!dir.empty() && errno != EEXIST) {
            return std::unexpected(fs::sysError("mkdir", dir, errno));
        }
        if (slash == std::string::npos) break;
    }
    // EEXIST is also what mkdir reports for a plain file, so the last component still has to be
    // tested.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(fs::sysError("mkdir", path, errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(fs::sysError("mkdir", path, ENOTDIR));
    return {};
}

}  // namespace tamrel::mailsvc
