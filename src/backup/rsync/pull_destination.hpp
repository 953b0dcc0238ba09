#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "core/error/error.hpp"
#include "core/fs/owner_mode.hpp"

namespace tamrel::backup {

// The local end of a directory pull, looked at one component at a time from "/" without
// following any link.
struct PullDestination {
    // The cleaned absolute path.
    std::string path;
    // Every directory from "/" to the destination belongs to root and only root can write it
    // (missing ones will be made so), and the destination is not in the customers' homes: root
    // may write there by name.
    bool rootOnly = false;
    // The deepest directory above the destination that only root can change: where a private
    // stage of the copy can be made.
    std::string stageParent = "/";
    // The owner of the deepest existing directory on the way, when that is not root: the
    // account whose tree the destination lies in.
    std::optional<uid_t> treeOwner;
};

// Looks at the existing part of the way to `dest`. Failure: a link or a non-directory on the
// way ("dest_path <path>: <component> is a symbolic link or not a directory",
// ErrorCode::invalidInput), or the error of a directory that cannot be opened.
Result<PullDestination> inspectPullDestination(const std::string& dest);

// Makes the missing directories of the destination (0755) from "/" without following a link,
// owned by `owner` when given (in a customer's tree), else by root.
Result<void> makePullDestination(const PullDestination& destination,
                                 std::optional<fs::Ownership> owner);

}  // namespace tamrel::backup
