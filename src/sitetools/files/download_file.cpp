/*
 * Opens one regular file for sending in two steps: holdEntry pins it without opening it for I/O,
 * the type and link checks run on that pin, and only then does reopenHeld make it readable. The
 * checks must stay ahead of the reopen, since opening a FIFO could block.
 */
#include "sitetools/files/download_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "core/fs/path_parts.hpp"
#include "sitetools/files/confined_entry.hpp"
#include "sitetools/files/filemanager_answer.hpp"

namespace tamrel::sitetools {

Outcome<DownloadFile> openDownload(const CustomerPath& path) {
    auto held = holdEntry(path);
    if (!held) {
        if (leavesHome(held.error())) return refuseFile(403, held.error().text());
        return refuseFile(404, "file not found");
    }
    if (!S_ISREG(held->st.st_mode)) return refuseFile(404, "file not found");
    if (foreignHardLink(held->st, path.account.uid)) {
        return refuseFile(403, std::string(outsideCustomerDirectory));
    }
    auto fd = reopenHeld(held->fd.get(), O_RDONLY, path.absolute);
    if (!fd) return refuseFile(500, fd.error().text());
    return DownloadFile{.fd = std::move(*fd), .name = std::string(fs::baseName(path.absolute))};
}

}  // namespace tamrel::sitetools
