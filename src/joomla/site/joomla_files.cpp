/*
 * Inspects entries of an installation and replaces its configuration.php, working from handles
 * opened beneath the customer's home. Holding a handle matters because the customer can rename or
 * swap directories between two steps, and a path looked up again could then lead elsewhere.
 */
#include "joomla/site/joomla_files.hpp"

#include <fcntl.h>

#include <cerrno>

#include "core/fs/sys_error.hpp"
#include "core/fs/write_beneath.hpp"
#include "core/host/user_account.hpp"

namespace tamrel::joomla {

Result<struct stat> statJoomlaEntry(const JoomlaSite& site, std::string_view relative) {
    const std::string path = joomlaFile(site, relative);
    // O_PATH only locates the entry, so a FIFO or device placed there is not actually opened and
    // cannot block the call.
    auto fd = fs::openPathBeneath(site.home, path, O_PATH | O_NOFOLLOW);
    if (!fd) return std::unexpected(fd.error());
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return std::unexpected(fs::sysError("stat", path, errno));
    // O_PATH|O_NOFOLLOW holds a link itself: its status is not the file's.
    if (S_ISLNK(st.st_mode))
        return fail("stat " + path + ": a symbolic link", ErrorCode::invalidInput);
    return st;
}

bool joomlaEntryExists(const JoomlaSite& site, std::string_view relative) {
    auto dir = openJoomlaDir(site);
    if (!dir) return false;
    int parent = dir->get();
    // Owns the subdirectory's descriptor until the end of the function; parent is just a number
    // and would otherwise refer to a closed handle.
    fs::UniqueFd held;
    size_t slash = relative.rfind('/');
    if (slash != std::string_view::npos) {
        // For "administrator/index.php" this opens "administrator" and leaves "index.php" to be
        // looked up in it. A name without a slash is looked up in the installation directory
        // itself.
        auto sub = fs::openDirAt(dir->get(), relative.substr(0, slash), site.dir);
        if (!sub) return false;
        held = std::move(*sub);
        parent = held.get();
        relative = relative.substr(slash + 1);
    }
    struct stat st {};
    // Any failure counts as not there, not just a missing entry. The copy supplies the terminating
    // NUL that a string_view lacks.
    return ::fstatat(parent, std::string(relative).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Result<void> writeJoomlaConfigFile(const JoomlaSite& site, std::string_view text, mode_t mode,
                                   const fs::Ownership& owner) {
    auto dir = openJoomlaDir(site);
    if (!dir) return std::unexpected(dir.error());
    return fs::writeFileAt(dir->get(), "configuration.php", text, {.mode = mode, .owner = owner},
                           site.dir);
}

std::optional<fs::Ownership> joomlaCustomerOwnership(const JoomlaSite& site) {
    auto account = host::lookupUserAccount(site.user);
    if (!account) return std::nullopt;
    return fs::Ownership{.uid = account->uid, .gid = account->gid};
}

}  // namespace tamrel::joomla
