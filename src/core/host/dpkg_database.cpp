#include "core/host/dpkg_database.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "core/fs/confined_open.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/host/host_paths.hpp"
#include "core/log/log.hpp"

namespace tamrel::host {

namespace {

// Far above the status file of a host with every package of the archive installed.
constexpr size_t maxDatabaseFile = size_t{256} << 20;

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The names of dpkg's pending-update files in `dir`, in the order dpkg applies them: only names
// of digits count (a file dpkg is still writing has another name).
std::vector<std::string> updateNames(int dirFd) {
    std::vector<std::string> names;
    int listed = ::dup(dirFd);
    if (listed < 0) return names;
    DIR* dir = ::fdopendir(listed);
    if (dir == nullptr) {
        ::close(listed);
        return names;
    }
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos) {
            names.emplace_back(name);
        }
    }
    ::closedir(dir);
    std::ranges::sort(names, [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return names;
}

// The bounded read of a regular file opened without following a link.
Result<std::string> readDatabaseFile(int dirFd, const std::string& name, const std::string& path) {
    fs::UniqueFd fd(
        ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return std::unexpected(fs::sysError("open", path, errno));
    return fs::readRegularFile(fd.get(), path, maxDatabaseFile);
}

}  // namespace

bool DpkgDatabase::Stamp::operator==(const Stamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           sameTime(modified, other.modified) && updatesInode == other.updatesInode &&
           sameTime(updatesModified, other.updatesModified);
}

std::shared_ptr<const DpkgPackages> DpkgDatabase::packages() {
    const std::string statusPath = adminDir_ + "/status";
    auto status = fs::openBeneath(adminDir_, "status", O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!status) {
        // A host without dpkg has no package installed.
        if (!errorIs(status.error(), ErrorCode::notFound)) {
            logWarn("dpkg database unreadable", {{"error", status.error()}});
        }
        return std::make_shared<const DpkgPackages>();
    }
    struct stat st {};
    if (::fstat(status->get(), &st) != 0) {
        logWarn("dpkg database unreadable", {{"error", fs::sysError("stat", statusPath, errno)}});
        return std::make_shared<const DpkgPackages>();
    }
    Stamp stamp{
        .device = st.st_dev, .inode = st.st_ino, .size = st.st_size, .modified = st.st_mtim};
    auto updates = fs::openBeneath(adminDir_, "updates", O_RDONLY | O_DIRECTORY);
    struct stat ust {};
    if (updates && ::fstat(updates->get(), &ust) == 0) {
        stamp.updatesInode = ust.st_ino;
        stamp.updatesModified = ust.st_mtim;
    }

    std::lock_guard lock(mutex_);
    if (packages_ && stamp == stamp_) return packages_;
    auto text = fs::readRegularFile(status->get(), statusPath, maxDatabaseFile);
    if (!text) {
        logWarn("dpkg database unreadable", {{"error", text.error()}});
        return std::make_shared<const DpkgPackages>();
    }
    auto read = std::make_shared<DpkgPackages>();
    read->merge(*text);
    if (updates) {
        for (const std::string& name : updateNames(updates->get())) {
            const std::string path = adminDir_ + "/updates/" + name;
            // One that is gone was merged into a new status file meanwhile, which the next
            // look-up reads by its new inode.
            if (auto update = readDatabaseFile(updates->get(), name, path)) {
                read->merge(*update);
            } else if (!errorIs(update.error(), ErrorCode::notFound)) {
                logWarn("dpkg pending update unreadable", {{"error", update.error()}});
            }
        }
    }
    stamp_ = stamp;
    packages_ = std::move(read);
    return packages_;
}

DpkgDatabase& hostDpkgDatabase() {
    static DpkgDatabase database(dpkgAdminDir);
    return database;
}

}  // namespace tamrel::host
