#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/fs/unique_fd.hpp"

namespace tamrel::wordpress {

// The customer's snapshot directories in its home, and the prefix of the core update snapshots.
inline constexpr const char* wpSnapshotDirName = ".wp-snapshots";
inline constexpr const char* joomlaSnapshotDirName = ".joomla-snapshots";
inline constexpr std::string_view coreSnapshotPrefix = "pre-core-update-";

// Removes, of the entries of the directory open at `dirFd` that are not directories and whose
// names begin with `prefix`, all but the `keep` with the greatest names (the time stamp in the
// name sorts like the time). Returns how many went; a failed removal is skipped.
size_t pruneSnapshots(int dirFd, std::string_view prefix, size_t keep);

// pruneSnapshots of the snapshot directory `name` of the home open at `homeFd`, opened without
// following a link (a link there is left alone). A missing directory gives 0.
size_t pruneSnapshotsIn(int homeFd, const char* name, std::string_view prefix, size_t keep);

// The snapshot directory `name` of the home open at `homeFd` (`homePath` names it in errors),
// made 0700 when missing. Only a real directory of root's with no rights for others is used:
// one the customer made or a link is refused, since root writes database dumps into it.
Result<fs::UniqueFd> openSnapshotDir(int homeFd, const std::string& homePath, const char* name);

// Writes the gzip stream of what `produce` hands to its sink into `name` in the directory open
// at `dirFd`: first under a fresh random name made exclusively there without following links,
// renamed over `name` only when `produce` succeeded and the stream is complete, removed otherwise.
Result<void> writeGzipSnapshot(
    int dirFd, const std::string& dirPath, const std::string& name,
    const std::function<Result<void>(const std::function<bool(std::string_view)>&)>& produce);

}  // namespace tamrel::wordpress
