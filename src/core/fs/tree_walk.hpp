#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/fs/unique_fd.hpp"

namespace tamrel::fs {

// How many directory levels below its start root's recursive walks (walkTree, chownTreeBeneath,
// removeTreeBeneath) go: each level holds handles and a longer path, so a customer's endlessly
// nested tree would otherwise exhaust the agent's descriptors and memory. What lies deeper is left
// as it is.
inline constexpr int deepestTreeWalk = 256;

// One entry a walk reaches, examined as itself (a link is the link, never its target).
struct WalkEntry {
    const struct stat& st;
    const std::string& path;    // the start's path, then "/" and the names below it
    std::string_view relative;  // the part of `path` below the start; empty for the start
    int depth;                  // 0 for the start
    int parent;                 // the directory it was listed in; -1 for the start
    const char* name;           // its name there; nullptr for the start
    int fd;  // an O_PATH handle on the start and on each directory; -1 for the other entries

    // An O_PATH handle on the entry, which is still what was examined and no mount: a copy of
    // `fd`, or opened by name ("open <path>: …", "<path> changed while it was walked").
    Result<UniqueFd> handle() const;
};

// What a visitor answers for a directory: whether the walk reads what is in it.
enum class WalkOn { descend, skipBelow };

using WalkVisitor = std::function<WalkOn(const WalkEntry&)>;

// What a walk left out: mounts (counted once each, never entered) and directories at the
// deepest level, whose entries were not read.
struct WalkReport {
    std::size_t mountsLeftOut = 0;
    std::size_t deeperLeftOut = 0;
};

// Root's walk of a tree that someone else can change: the start, then every entry below it,
// each directory's entries after the directory. It stays on the start's file system and never
// asks a mounted file system anything, so a customer's FUSE server that stopped answering
// cannot hold it up: each entry is examined by name without a sync (statx AT_STATX_DONT_SYNC,
// which tells a mount's root from what the kernel already holds), a mount or a directory of
// another device is left out, and a directory is read only through a handle that is checked to
// be what was examined. A start that is itself a mount's root is left out too (a customer may
// mount over its own home). Links are never followed. Entries that vanish or cannot be examined are
// passed over, and so is what lies deeper than `deepest` levels below the start. At most
// `deepest` directories are open at once, which bounds the walk's descriptors and memory
// whatever the tree holds.
WalkReport walkTree(int startFd, const std::string& startPath, const WalkVisitor& visit,
                    int deepest = deepestTreeWalk);

// The same from a path (a link there is examined as itself). "open <path>: …" when the start
// cannot be opened.
Result<WalkReport> walkTree(const std::string& startPath, const WalkVisitor& visit,
                            int deepest = deepestTreeWalk);

}  // namespace tamrel::fs
