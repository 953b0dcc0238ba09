/*
 * Captures, writes, looks for and removes the password file that a user and a hash name. Each
 * function builds its path with htpasswdFilePath, so a file written through one is found by the
 * others. A caller that may have to undo a write captures first, since the capture holds what the
 * write replaces.
 */
#include "sitetools/webconf/password_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs/confined_open.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/write_file.hpp"
#include "core/host/group_id.hpp"
#include "sitetools/webconf/protected_path.hpp"

namespace tamrel::sitetools {

Result<PriorFile> capturePasswordFile(std::string_view user, std::string_view hash,
                                      const ProtectionDirs& dirs) {
    PriorFile prior{.path = htpasswdFilePath(user, hash, dirs)};
    struct stat st {};
    if (::lstat(prior.path.c_str(), &st) != 0) {
        // A prior that holds just its path stands for "no file": putting it back means removing
        // what was written there since.
        if (errno == ENOENT) return prior;
        return std::unexpected(fs::sysError("stat", prior.path, errno));
    }
    if (!S_ISREG(st.st_mode)) return prior;
    // O_NONBLOCK matters when a FIFO takes the name after the lstat: a plain read-only open would
    // wait there for a writer.
    auto fd =
        fs::openBeneath(htpasswdHome(user, dirs), htpasswdFileName(hash), O_RDONLY | O_NONBLOCK);
    if (!fd) {
        // Swapped for a link since the look above: not a password file either.
        if (errorIs(fd.error(), ErrorCode::invalidInput)) return prior;
        return std::unexpected(fd.error());
    }
    // The type is checked again on the descriptor, and the content is read through it, so a rename
    // in between cannot swap in another file.
    if (::fstat(fd->get(), &st) != 0)
        return std::unexpected(fs::sysError("stat", prior.path, errno));
    if (!S_ISREG(st.st_mode)) return prior;
    return capturePriorFileAt(fd->get(), std::move(prior.path));
}

Result<void> writePasswordFile(std::string_view user, std::string_view hash,
                               std::string_view content, const ProtectionDirs& dirs) {
    return fs::writeFile(htpasswdFilePath(user, hash, dirs), content,
                         {.mode = 0640, .owner = 0, .group = host::groupId("www-data")});
}

bool passwordFileExists(std::string_view user, std::string_view hash, const ProtectionDirs& dirs) {
    struct stat st {};
    return ::lstat(htpasswdFilePath(user, hash, dirs).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<void> removePasswordFile(std::string_view user, std::string_view hash,
                                const ProtectionDirs& dirs) {
    const std::string path = htpasswdFilePath(user, hash, dirs);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(fs::sysError("remove", path, errno));
    }
    return {};
}

}  // namespace tamrel::sitetools
