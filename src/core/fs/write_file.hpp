#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::fs {

// How new content reaches the path.
enum class Placement {
    // Written under a temporary name of its own in the same directory ("<path>.tamrel-new-XXXXXX"),
    // flushed to disk and renamed over the path: readers see the old or the new file, never half
    // of one, and concurrent writers of one path never touch each other's temporary file. A link
    // at the path is replaced, never written through. The rule for configuration files.
    aside,
    // The file at the path is truncated and rewritten, so it keeps its inode (hard links, bind
    // mounts). A link at the path fails with "open <path>: Too many levels of symbolic links".
    inPlace,
};

struct WriteOptions {
    // Permission bits the file gets whatever the umask.
    mode_t mode = 0644;
    // Owner and group; unset: left as the system makes them (the writing process's for a new
    // file, root for the agent).
    std::optional<uid_t> owner{};
    std::optional<gid_t> group{};
    // When a regular file is at the path already, its mode, owner and group stay as they are and
    // the three fields above apply to a new file only.
    bool keepExisting = false;
    Placement placement = Placement::aside;
};

// Writes `content` to `path` as `options` says and flushes it to disk. Failures read
// "<op> <file>: <reason>" (create, write, chmod, chown, sync, rename; a missing directory carries
// ErrorCode::notFound). With Placement::aside a failure leaves the old file as it was and
// removes the temporary file; after a crash a temporary file may stay behind, never the path
// half-written. With Placement::inPlace a failure can leave the file half-written.
Result<void> writeFile(const std::string& path, std::string_view content,
                       const WriteOptions& options);

}  // namespace tamrel::fs
