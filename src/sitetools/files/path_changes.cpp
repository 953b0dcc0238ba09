#include "sitetools/files/path_changes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/fs/owner_mode.hpp"
#include "core/fs/remove_beneath.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/write_all.hpp"
#include "sitetools/files/confined_entry.hpp"
#include "sitetools/files/filemanager_answer.hpp"

namespace tamrel::sitetools {

namespace {

// The customer becomes owner and group of what the agent wrote for them; a failure changes
// nothing for the answer.
void handOver(int fd, const CustomerPath& path) {
    (void)::fchownat(fd, "", path.account.uid, path.account.gid, AT_EMPTY_PATH);
}

Result<void> writeWhole(const CustomerPath& path, std::string_view content) {
    auto parent = holdParent(path);
    if (!parent) return std::unexpected(parent.error());
    // O_NONBLOCK: a FIFO standing there fails at once instead of waiting for a reader.
    fs::UniqueFd fd(::openat(parent->fd.get(), parent->name.c_str(),
                             O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                             0644));
    if (!fd) {
        if (errno == ELOOP)
            return fail(std::string(outsideCustomerDirectory), ErrorCode::invalidInput);
        return std::unexpected(fs::sysError("open", path.absolute, errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return std::unexpected(fs::sysError("stat", path.absolute, errno));
    if (!S_ISREG(st.st_mode))
        return fail(fmt::format("write {}: not a regular file", path.absolute));
    if (foreignHardLink(st, path.account.uid)) {
        return fail(std::string(outsideCustomerDirectory), ErrorCode::invalidInput);
    }
    if (::ftruncate(fd.get(), 0) != 0) {
        return std::unexpected(fs::sysError("truncate", path.absolute, errno));
    }
    if (auto ok = fs::writeAll(fd.get(), content, path.absolute); !ok) return ok;
    handOver(fd.get(), path);
    return {};
}

// Makes the directory with its missing parents below the home (never the home itself), walking
// one component at a time without following links; each directory it creates is handed to the
// customer. Returns a handle on the last directory.
Result<fs::UniqueFd> makeDirectories(const CustomerPath& path) {
    fs::UniqueFd dir(::open(path.home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::unexpected(fs::sysError("mkdir", path.home, errno));
    std::string current = path.home;
    std::string_view rest = path.relative;
    while (!rest.empty()) {
        std::string name(rest.substr(0, rest.find('/')));
        rest.remove_prefix(std::min(rest.size(), name.size() + 1));
        current += "/" + name;
        const bool created = ::mkdirat(dir.get(), name.c_str(), 0755) == 0;
        if (!created && errno != EEXIST) {
            return std::unexpected(fs::sysError("mkdir", current, errno));
        }
        fs::UniqueFd next(
            ::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            int err = errno;
            struct stat st {};
            if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode)) {
                return fail(std::string(outsideCustomerDirectory), ErrorCode::invalidInput);
            }
            return std::unexpected(fs::sysError("mkdir", current, err));
        }
        // What this request created belongs to the customer, through the handle just opened
        // without following a link; directories that were there keep their owner.
        if (created) handOver(next.get(), path);
        dir = std::move(next);
    }
    return dir;
}

// The parent of one end of a rename; `side` ("source", "destination") names the end when it
// leaves the home.
Outcome<HeldParent> holdRenameEnd(const CustomerPath& path, std::string_view side) {
    auto parent = holdParent(path);
    if (parent) return std::move(*parent);
    if (leavesHome(parent.error())) {
        return refuseFile(403, std::string(side) + ": " + parent.error().text());
    }
    return refuseFile(500, parent.error().text());
}

}  // namespace

Outcome<> writeCustomerFile(const CustomerPath& path, std::string_view content) {
    // A missing directory on the way is the request's fault, answered like the listing's.
    if (auto ok = writeWhole(path, content); !ok) {
        return refusePath(ok.error(), 404, "directory not found");
    }
    return {};
}

Outcome<> makeCustomerDirectory(const CustomerPath& path) {
    auto made = makeDirectories(path);
    if (!made) return refusePath(made.error());
    // The directory asked for goes to the customer even when it was there; the home stays as
    // it is.
    if (!path.relative.empty()) handOver(made->get(), path);
    return {};
}

Outcome<> renameCustomerEntry(const CustomerPath& from, const CustomerPath& to) {
    if (from.relative.empty() || to.relative.empty()) {
        return refuseFile(403, "cannot rename the site root directory");
    }
    auto fromParent = holdRenameEnd(from, "source");
    if (!fromParent) return std::unexpected(std::move(fromParent.error()));
    auto toParent = holdRenameEnd(to, "destination");
    if (!toParent) return std::unexpected(std::move(toParent.error()));
    if (::renameat(fromParent->fd.get(), fromParent->name.c_str(), toParent->fd.get(),
                   toParent->name.c_str()) != 0) {
        return refuseFile(500,
                          fs::sysError("rename", from.absolute + " " + to.absolute, errno).text());
    }
    return {};
}

Outcome<> deleteCustomerEntry(const CustomerPath& path) {
    if (path.relative.empty()) return refuseFile(403, "cannot delete the site root directory");
    auto parent = holdParent(path);
    if (!parent) {
        // Nothing to remove where the way to it does not exist.
        if (errorIs(parent.error(), ErrorCode::notFound)) return {};
        return refusePath(parent.error());
    }
    if (auto ok = fs::removeEntryAt(parent->fd.get(), parent->name, path.absolute); !ok) {
        return refuseFile(500, ok.error().text());
    }
    return {};
}

Outcome<> setCustomerMode(const CustomerPath& path, std::uint32_t mode) {
    auto held = holdEntry(path);
    if (!held) return refusePath(held.error());
    if (foreignHardLink(held->st, path.account.uid)) {
        return refuseFile(403, std::string(outsideCustomerDirectory));
    }
    if (auto ok = fs::setModeOfHandle(held->fd.get(), path.absolute, mode); !ok) {
        return refuseFile(500, ok.error().text());
    }
    return {};
}

}  // namespace tamrel::sitetools
