#include "core/txn/snapshot.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <unordered_set>

#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"

namespace tamrel {

namespace {

// Restored links are built under this name beside their place and renamed over it.
constexpr std::string_view asideSuffix = ".tamrel-rollback";

std::string joinPath(const std::string& dir, std::string_view name) {
    std::string out = dir;
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

// The names in a directory ("." and ".." left out), or nothing when it cannot be listed.
std::optional<std::vector<std::string>> listDir(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

void captureSingle(const std::string& path, Snapshot& snapshot,
                   std::unordered_set<std::string>& seen) {
    if (!seen.insert(path).second) return;
    SnapshotEntry entry{.path = path};
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        entry.mode = st.st_mode;
        if (S_ISREG(st.st_mode)) {
            if (auto content = fs::readFile(path)) {
                entry.content = std::move(*content);
                entry.existed = true;
            }
        } else if (S_ISLNK(st.st_mode)) {
            std::error_code ec;
            auto target = std::filesystem::read_symlink(path, ec);
            if (!ec) {
                entry.content = target.native();
                entry.existed = true;
            }
        }
    }
    snapshot.push_back(std::move(entry));
}

// Moves `aside` over `path`. Only a directory standing at `path` blocks a rename; an empty one
// is removed, as the plain removal before a rewrite would.
bool moveInto(const std::string& aside, const std::string& path, int& err) {
    if (::rename(aside.c_str(), path.c_str()) == 0) return true;
    err = errno;
    if (err == EISDIR && ::rmdir(path.c_str()) == 0) {
        if (::rename(aside.c_str(), path.c_str()) == 0) return true;
        err = errno;
    }
    ::unlink(aside.c_str());
    return false;
}

void restoreLink(const SnapshotEntry& entry) {
    std::string aside = entry.path + std::string(asideSuffix);
    ::unlink(aside.c_str());
    int err = 0;
    if (::symlink(entry.content.c_str(), aside.c_str()) != 0) {
        err = errno;
    } else if (moveInto(aside, entry.path, err)) {
        return;
    }
    logError("config rollback: symlink restore failed",
             {{"path", entry.path}, {"error", fs::sysError("symlink", entry.path, err)}});
}

// The old bytes are written aside and renamed into place: readers never meet a half-written
// file, and a link the change left at the path is replaced, never written through. A file still
// there keeps its owner; one the change removed comes back owned by the agent (root). An empty
// directory the change put at the path goes, as the plain removal before a rewrite would.
void restoreFile(const SnapshotEntry& entry) {
    const std::string& path = entry.path;
    fs::WriteOptions options{.mode = static_cast<mode_t>(*entry.mode & 0777)};
    struct stat current {};
    if (::lstat(path.c_str(), &current) == 0) {
        if (S_ISREG(current.st_mode)) {
            options.owner = current.st_uid;
            options.group = current.st_gid;
        } else if (S_ISDIR(current.st_mode)) {
            ::rmdir(path.c_str());
        }
    }
    if (auto written = fs::writeFile(path, entry.content, options); !written) {
        logError("config rollback: write failed", {{"path", path}, {"error", written.error()}});
    }
}

}  // namespace

Snapshot snapshotFiles(const std::vector<std::string>& paths) {
    Snapshot snapshot;
    std::unordered_set<std::string> seen;
    for (const std::string& path : paths) {
        if (seen.contains(path)) continue;
        struct stat st {};
        std::optional<std::vector<std::string>> names;
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) names = listDir(path);
        if (!names) {
            captureSingle(path, snapshot, seen);
            continue;
        }
        seen.insert(path);
        SnapshotEntry dir{.path = path, .existed = true, .mode = st.st_mode, .isDir = true};
        for (std::string& name : *names) {
            captureSingle(joinPath(path, name), snapshot, seen);
            dir.children.insert(std::move(name));
        }
        snapshot.push_back(std::move(dir));
    }
    return snapshot;
}

void restoreSnapshot(const Snapshot& snapshot) {
    for (const SnapshotEntry& entry : snapshot) {
        if (!entry.isDir) continue;
        auto names = listDir(entry.path);
        if (!names) continue;
        for (const std::string& name : *names) {
            if (entry.children.contains(name)) continue;
            std::error_code ignored;
            std::filesystem::remove_all(joinPath(entry.path, name), ignored);
        }
    }

    for (const SnapshotEntry& entry : snapshot) {
        if (!entry.mode) ::remove(entry.path.c_str());
    }

    // A captured directory the change removed as a whole must stand again before its files can.
    for (const SnapshotEntry& entry : snapshot) {
        if (entry.isDir && ::mkdir(entry.path.c_str(), 0700) == 0) {
            ::chmod(entry.path.c_str(), *entry.mode & 0777);
        }
    }
    for (const SnapshotEntry& entry : snapshot) {
        if (!entry.existed || entry.isDir) continue;
        if (S_ISLNK(*entry.mode)) {
            restoreLink(entry);
        } else if (S_ISREG(*entry.mode)) {
            restoreFile(entry);
        }
    }
}

}  // namespace tamrel
