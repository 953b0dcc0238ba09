#pragma once

#include <sys/types.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tamrel {

// One captured path of a configuration transaction, held in memory for the length of the
// transaction only.
struct SnapshotEntry {
    // The path as captured; a directory's children carry the directory path joined with their name.
    std::string path{};
    // A regular file's content or a symbolic link's target.
    std::string content{};
    // The path was there and its content or link target was read.
    bool existed = false;
    // The file type and permission bits found at capture time; empty when the path was absent.
    std::optional<mode_t> mode{};
    // The entry stands for a directory whose direct children were captured.
    bool isDir = false;
    // For a directory entry: the names of its direct children at capture time.
    std::set<std::string> children{};
};

using Snapshot = std::vector<SnapshotEntry>;

// Captures each path: a directory (symbolic links followed) one level deep, with one entry per
// direct child followed by its own entry; anything else as one entry. Never fails: what cannot
// be read is recorded as present but not captured, and a path given twice is captured once.
Snapshot snapshotFiles(const std::vector<std::string>& paths);

// Puts the captured state back: children that appeared in a captured directory are removed with
// all below them, paths that were absent are removed, and captured files and links get their old
// bytes, target and permission bits. Files are replaced by a rename, so nothing reads a
// half-restored file. Failures are logged and the rest goes on.
void restoreSnapshot(const Snapshot& snapshot);

}  // namespace tamrel
