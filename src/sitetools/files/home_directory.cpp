/*
 * Lists one directory from a single held entry: the type check and the reading both use what
 * holdEntry opened, not the path again.
 */
#include "sitetools/files/home_directory.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "core/fs/sys_error.hpp"
#include "sitetools/files/confined_entry.hpp"
#include "sitetools/files/file_listing.hpp"
#include "sitetools/files/filemanager_answer.hpp"

namespace tamrel::sitetools {

Outcome<Json> listHomeDirectory(const CustomerPath& path) {
    auto held = holdEntry(path);
    if (!held) return refusePath(held.error(), 404, "directory not found");
    // No system call has failed here, so ENOTDIR is passed by hand to form the error text.
    if (!S_ISDIR(held->st.st_mode)) {
        return refuseFile(500, fs::sysError("open", path.absolute, ENOTDIR).text());
    }
    auto listing = listDirectory(held->fd.get(), path.relative, path.absolute);
    if (!listing) return refuseFile(500, listing.error().text());
    return std::move(*listing);
}

}  // namespace tamrel::sitetools
