#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "core/fs/tree_walk.hpp"
#include "core/fs/unique_fd.hpp"

namespace tamrel::fs {

// Owner and mode changes inside trees a customer can write. The agent runs as root, and a
// customer who swaps a directory for a symbolic link at the right moment would otherwise have it
// change a file of the system. So `anchor` (a directory the customer cannot replace, such as the
// customer's home, whose parent belongs to root) is the only path resolved normally; everything
// below it is opened without following links (openat2 RESOLVE_BENEATH|RESOLVE_NO_SYMLINKS, or an
// O_NOFOLLOW walk), and the change is made through the open handle (fchown, fchmod), so what is
// changed is exactly what was checked. `path` is `anchor` itself or a cleaned path inside it.

struct Ownership {
    uid_t uid = 0;
    gid_t gid = 0;
};

// Sets the owner and/or the mode of the one entry at `path`. A symbolic link at `path` or on the
// way to it fails (ErrorCode::invalidInput): "open <path>: path leaves <anchor> or passes a
// symbolic link". Other failures: "<op> <path>: <reason>".
Result<void> setOwnerModeBeneath(const std::string& anchor, const std::string& path,
                                 std::optional<Ownership> owner, std::optional<mode_t> mode);

// Sets the permission bits of the entry held by `fd`, which may be an O_PATH handle (fchmod
// refuses those). "chmod <pathForErrors>: <reason>" on failure.
Result<void> setModeOfHandle(int fd, const std::string& pathForErrors, mode_t mode);

// Opens `path` (open(2) `flags` and `mode`) without following a link below `anchor`.
Result<UniqueFd> openPathBeneath(const std::string& anchor, const std::string& path, int flags,
                                 mode_t mode = 0);

// chownTreeBeneath and removeTreeBeneath go deepestTreeWalk levels deep (tree_walk.hpp); what
// lies deeper is left as it is, and the walk fails with "<op> <path>: deeper than 256 levels".

// Gives `path` and everything below it to `owner`, like chown -R but without following links:
// a link below `path` is left as it is (with a warning), as is a directory swapped for a link
// while the walk runs, and a file with several names that belongs to someone else (it may be a
// hard link to a file outside the tree), and whatever is mounted in the tree (`path` itself
// included, unless it is `anchor`): what a customer mounts there is not asked anything, so a
// stalled FUSE server cannot hold the walk up (isMountRoot).
// Entries whose paths are in `leaveOut` are skipped with everything below them, and so is what
// lies deeper than deepestTreeWalk. The walk goes on past a failed entry and returns the first
// failure.
Result<void> chownTreeBeneath(const std::string& anchor, const std::string& path, Ownership owner,
                              const std::vector<std::string>& leaveOut = {});

// Whether a root-owned directory in a sticky directory open to all (/tmp) is trusted: no one else
// can replace it, but once it is gone anyone can make it again.
enum class StickyParent { trusted, untrusted };

// The longest leading part of the absolute, cleaned `path` that no one but root can replace: each
// step is a real directory whose parent belongs to root and is writable by root alone (or is
// sticky, like /tmp, with the step belonging to root, unless `sticky` is untrusted). A customer's
// home counts (its parent is root's), what lies below it does not. Callers that know no better
// anchor use this one.
std::string trustedAncestor(const std::string& path, StickyParent sticky = StickyParent::trusted);

}  // namespace tamrel::fs
