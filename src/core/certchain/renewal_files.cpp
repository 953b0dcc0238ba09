/*
 * Lists the renewal files and replaces one of them while carrying its mode and owner over. Callers
 * pass a path from the list back to the rewrite.
 */
#include "core/certchain/renewal_files.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>

#include "core/certchain/letsencrypt_paths.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/fs/sys_error.hpp"

namespace tamrel {

std::vector<std::string> renewalFilePaths() {
    std::vector<std::string> paths;
    std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(letsencrypt::renewalDir()), ::closedir);
    if (!handle) return paths;
    while (const dirent* entry = ::readdir(handle.get())) {
        std::string_view name = entry->d_name;
        if (!name.ends_with(".conf")) continue;
        std::string path = std::string(letsencrypt::renewalDir()) + "/" + std::string(name);
        struct stat st {};
        // A link is not a directory to lstat, so it stays in the list.
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        paths.push_back(std::move(path));
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

Result<void> rewriteRenewalFile(const std::string& path, const std::string& text) {
    struct stat st {};
    // Mode and owner must be read before the write, which replaces the file they belong to.
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(fs::sysError("stat", path, errno));
    if (auto ok = fs::writeFileAtomic(path, text, st.st_mode & 07777); !ok) return ok;
    // chown is skipped when the process already has the file's owner and group. When it fails, the
    // new text is already in place although an error is returned.
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
        ::chown(path.c_str(), st.st_uid, st.st_gid) != 0) {
        return std::unexpected(fs::sysError("chown", path, errno));
    }
    return {};
}

}  // namespace tamrel
