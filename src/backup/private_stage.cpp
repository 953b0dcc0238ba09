#include "backup/private_stage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "core/fs/remove_beneath.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/log/log.hpp"

namespace tamrel::backup {

namespace {

// The stages this process works in, and the leftovers one of its runs is removing: a sweep
// never takes what another run of this process still uses or already removes.
struct LiveStages {
    std::mutex mutex;
    std::set<std::string, std::less<>> paths;
};

LiveStages& liveStages() {
    static LiveStages stages;
    return stages;
}

std::string stageChildPath(const std::string& parent, std::string_view name) {
    return (parent == "/" ? std::string() : parent) + "/" + std::string(name);
}

bool namedLikeStage(std::string_view name, std::string_view prefix) {
    return name.size() == prefix.size() + 6 && name.starts_with(prefix);
}

// The names of the directory open at `dirFd` that look like a stage of `prefix` and are real
// directories of root's.
std::vector<std::string> stageLikeEntries(int dirFd, std::string_view prefix) {
    std::vector<std::string> names;
    int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return names;
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        ::close(listFd);
        return names;
    }
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (!namedLikeStage(name, prefix)) continue;
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode) && st.st_uid == 0) names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

void forgetStages(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    std::lock_guard lock(liveStages().mutex);
    for (const std::string& path : paths) liveStages().paths.erase(path);
}

}  // namespace

Result<PrivateStage> PrivateStage::create(const std::string& parent, std::string_view prefix) {
    fs::UniqueFd parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parentFd) return std::unexpected(Error(std::strerror(errno)));
    std::string path = stageChildPath(parent, std::string(prefix) + "XXXXXX");
    std::vector<std::string> stale;
    {
        // Claimed and made under one lock, so that no other run's sweep sees the new stage
        // before it is known, and two sweeps never remove the same leftover.
        std::lock_guard lock(liveStages().mutex);
        for (const std::string& name : stageLikeEntries(parentFd.get(), prefix)) {
            std::string leftover = stageChildPath(parent, name);
            if (liveStages().paths.insert(leftover).second) stale.push_back(std::move(leftover));
        }
        if (::mkdtemp(path.data()) == nullptr) {
            int err = errno;
            for (const std::string& leftover : stale) liveStages().paths.erase(leftover);
            return std::unexpected(Error(std::strerror(err)));
        }
        liveStages().paths.insert(path);
    }
    for (const std::string& leftover : stale) {
        std::string name = leftover.substr(leftover.find_last_of('/') + 1);
        if (auto removed = fs::removeEntryAt(parentFd.get(), name, leftover); !removed) {
            logWarn("stage left by an unfinished run not removed", {{"error", removed.error()}});
        } else {
            logInfo("stage left by an unfinished run removed", {{"path", leftover}});
        }
    }
    forgetStages(stale);
    return PrivateStage(parent, std::move(path));
}

PrivateStage::PrivateStage(PrivateStage&& other) noexcept
    : parent_(std::move(other.parent_)), path_(std::exchange(other.path_, std::string())) {}

PrivateStage::~PrivateStage() {
    if (path_.empty()) return;
    fs::UniqueFd parent(::open(parent_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Result<void> removed =
        parent ? fs::removeEntryAt(parent.get(), path_.substr(path_.find_last_of('/') + 1), path_)
               : Result<void>(std::unexpected(fs::sysError("open", parent_, errno)));
    if (!removed) logWarn("stage not removed", {{"error", removed.error()}});
    forgetStages({path_});
}

}  // namespace tamrel::backup
