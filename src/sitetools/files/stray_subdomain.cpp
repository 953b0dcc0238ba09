#include "sitetools/files/stray_subdomain.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/fs/held_path.hpp"
#include "core/fs/new_root_dir.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/fs/remove_beneath.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/host/group_id.hpp"
#include "core/host/linux_user.hpp"
#include "core/text/random_hex.hpp"

namespace tamrel::sitetools {

namespace {

constexpr const char* prepareFailed = "subdomains-Verzeichnis konnte nicht angelegt werden";

SubdomainRelocation skipped(std::string message, std::string reason) {
    return {.message = std::move(message), .data = RelocationSkipped{.reason = std::move(reason)}};
}

// True when the directory at `relative` below `dirFd` can be read and holds an entry.
bool populated(int dirFd, const std::string& relative) {
    int fd = ::openat(dirFd, relative.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    bool found = false;
    while (dirent* item = ::readdir(dir)) {
        std::string_view name = item->d_name;
        if (name != "." && name != "..") {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// The parent's "subdomains" directory, opened without following a link. A new one belongs to
// the customer with the web server's group, so the document roots below it can be served.
Result<fs::UniqueFd> prepareSubdomainsDir(int homeFd, const std::string& path,
                                          fs::Ownership owner) {
    bool created = ::mkdirat(homeFd, "subdomains", 0750) == 0;
    if (!created && errno != EEXIST) return std::unexpected(fs::sysError("mkdir", path, errno));
    fs::UniqueFd fd(::openat(homeFd, "subdomains", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(fs::sysError("open", path, errno == ENOTDIR ? ELOOP : errno));
    if (created) {
        if (::fchownat(fd.get(), "", owner.uid, owner.gid, AT_EMPTY_PATH) != 0) {
            return std::unexpected(fs::sysError("chown", path, errno));
        }
        if (auto ok = fs::setModeOfHandle(fd.get(), path, 0750); !ok)
            return std::unexpected(ok.error());
    }
    return fd;
}

// The copy for a move across file systems. cp -a writes through a link it finds where it
// copies to, so it copies only into a directory root has just made and found empty: "<label>" in
// a holder ".tamrel-move-<label>-<random>" of root's own below the parent's "subdomains", each
// held open, cp writing through the /proc entry of the handle. The customer may rename the
// holder but change nothing in it. Only the finished copy is renamed into place, which never
// merges into or writes through what the customer put there meanwhile: a target that is no
// longer empty refuses. Whatever the outcome, the holder and a copy left in it go. The failure
// text is the copy's failure and its untrimmed output, or the rename's failure.
Result<void> copyInto(int subdomainsFd, const std::string& subdomainsPath, const std::string& label,
                      const std::string& stray) {
    const std::string holderName = ".tamrel-move-" + label + "-" + text::randomHex(4);
    const std::string holderPath = subdomainsPath + "/" + holderName;
    auto holder = fs::makeNewRootDir(subdomainsFd, holderName, holderPath);
    if (!holder) return std::unexpected(holder.error());
    auto moved = [&]() -> Result<void> {
        auto copy = fs::makeNewRootDir(holder->get(), label, holderPath + "/" + label);
        if (!copy) return std::unexpected(copy.error());
        auto copied = exec::runChecked({"cp", "-a", stray + "/.", fs::heldPath(copy->get()) + "/"},
                                       {.capture = exec::Capture::combined});
        if (!copied.ok()) {
            if (!copied.started) return std::unexpected(*copied.failure);
            return fail(fmt::format("{}: {}", copied.failure->text(), copied.result.out));
        }
        if (::renameat(holder->get(), label.c_str(), subdomainsFd, label.c_str()) != 0) {
            return std::unexpected(fs::sysError("rename", subdomainsPath + "/" + label, errno));
        }
        return {};
    }();
    (void)fs::removeEntryAt(holder->get(), label, holderPath + "/" + label);
    // By name: rmdir removes only an empty directory, whatever stands there now.
    (void)::unlinkat(subdomainsFd, holderName.c_str(), AT_REMOVEDIR);
    return moved;
}

}  // namespace

Outcome<SubdomainRelocation> relocateStraySubdomain(const host::UserAccount& parent,
                                                    const std::string& label,
                                                    const StraySubdomainDirs& dirs) {
    if (host::linuxUserExists(label)) {
        return skipped("übersprungen", "label is a real linux user — left untouched");
    }
    const std::string& base = dirs.customersBase;
    const std::string stray = base + "/" + label;
    const std::string home = base + "/" + parent.name;
    const std::string target = home + "/subdomains/" + label;
    fs::UniqueFd baseFd(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    // The stray entry itself: a link there is no stray directory.
    if (!baseFd || ::fstatat(baseFd.get(), label.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(st.st_mode)) {
        return skipped("nichts zu tun", "no stray top-level directory");
    }
    if (st.st_uid != 0) return skipped("übersprungen", "orphan not root-owned — left untouched");
    // The home is the customer's and is never made here.
    fs::UniqueFd homeFd(
        ::openat(baseFd.get(), parent.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (homeFd && populated(homeFd.get(), "subdomains/" + label)) {
        return skipped("bereits vorhanden", "target docroot already populated");
    }
    if (!homeFd) return refuse(500, fs::sysError("open", home, errno).text(), prepareFailed);
    fs::Ownership owner{.uid = parent.uid,
                        .gid = host::groupId(dirs.webGroup).value_or(parent.gid)};
    auto subdomains = prepareSubdomainsDir(homeFd.get(), home + "/subdomains", owner);
    if (!subdomains) return refuse(500, subdomains.error().text(), prepareFailed);
    (void)::unlinkat(subdomains->get(), label.c_str(), AT_REMOVEDIR);

    if (::renameat(baseFd.get(), label.c_str(), subdomains->get(), label.c_str()) != 0) {
        if (auto copied = copyInto(subdomains->get(), home + "/subdomains", label, stray);
            !copied) {
            return refuse(500, copied.error().text(), "Verschieben fehlgeschlagen");
        }
        (void)fs::removeEntryAt(baseFd.get(), label, stray);
    }
    // Owner and mode through handles beneath the home: nothing below it is followed.
    (void)fs::chownTreeBeneath(home, target, owner);
    (void)fs::setOwnerModeBeneath(home, target, std::nullopt, 0710);
    return SubdomainRelocation{.message = "Subdomain-Verzeichnis verschoben",
                               .data = SubdomainRelocated{.from = stray, .to = target}};
}

}  // namespace tamrel::sitetools
