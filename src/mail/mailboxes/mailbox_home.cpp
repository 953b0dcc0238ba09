#include "mail/mailboxes/mailbox_home.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/fs/confined_open.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/fs/remove_beneath.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "mail/mail_paths.hpp"
#include "mail/vmail_tree.hpp"

namespace tamrel::mail {

namespace {

// Makes `name` in the directory `dirFd`; true when it was made, false when it stood already.
Result<bool> makeDirAt(int dirFd, const std::string& name, mode_t mode,
                       const std::string& pathForErrors) {
    if (::mkdirat(dirFd, name.c_str(), mode) == 0) return true;
    if (errno == EEXIST) return false;
    return std::unexpected(fs::sysError("mkdir", pathForErrors, errno));
}

}  // namespace

Result<bool> makeMailboxHome(const MailboxKey& key, mode_t mode) {
    struct stat st {};
    if (::lstat(vmailDir, &st) != 0) prepareVmailDir(vmailOwnership());
    // /var/vmail itself lies in root's /var: the anchor, opened normally.
    fs::UniqueFd base(::open(vmailDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!base) return std::unexpected(fs::sysError("open", vmailDir, errno));
    const std::string domainPath = std::string(vmailDir) + "/" + key.domain;
    if (auto made = makeDirAt(base.get(), key.domain, mode, domainPath); !made) {
        return std::unexpected(made.error());
    }
    auto domainDir = fs::openBeneath(vmailDir, key.domain, O_RDONLY | O_DIRECTORY);
    if (!domainDir) return std::unexpected(domainDir.error());
    auto made = makeDirAt(domainDir->get(), key.localPart, mode, key.home());
    if (!made) return made;
    // A home that stands must be a directory, not a link or file put in its place.
    if (!*made) {
        auto home = fs::openBeneath(vmailDir, key.homeRelative(), O_RDONLY | O_DIRECTORY);
        if (!home) return std::unexpected(home.error());
    }
    return made;
}

void handHomeToVmail(const MailboxKey& key, std::optional<mode_t> homeMode,
                     std::optional<mode_t> domainMode) {
    const auto vmail = vmailOwnership();
    if (vmail) (void)fs::chownTreeBeneath(vmailDir, key.home(), *vmail);
    if (homeMode) (void)fs::setOwnerModeBeneath(vmailDir, key.home(), std::nullopt, *homeMode);
    (void)fs::setOwnerModeBeneath(vmailDir, std::string(vmailDir) + "/" + key.domain, vmail,
                                  domainMode);
}

Result<void> removeMailboxHome(const MailboxKey& key) {
    return fs::removeTreeBeneath(vmailDir, key.home());
}

std::int64_t mailboxHomeBytes(const MailboxKey& key) {
    std::int64_t total = 0;
    // Directories still to read, relative to /var/vmail; each is opened anew from there, so a
    // directory swapped for a link while the walk runs is refused rather than followed.
    std::vector<std::string> pending{key.homeRelative()};
    while (!pending.empty()) {
        const std::string relative = std::move(pending.back());
        pending.pop_back();
        auto opened = fs::openBeneath(vmailDir, relative, O_RDONLY | O_DIRECTORY);
        if (!opened) continue;
        DIR* dir = ::fdopendir(opened->release());
        if (dir == nullptr) continue;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                pending.push_back(relative + "/" + std::string(name));
            } else {
                total += st.st_size;
            }
        }
        ::closedir(dir);
    }
    return total;
}

}  // namespace tamrel::mail
