#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/fs/unique_fd.hpp"

namespace tamrel::fs {

// Files and directories the agent places into a tree a customer can change (a WordPress
// installation, say), given a handle of a directory in it that was opened without following links
// (openPathBeneath). Everything is made relative to that handle, one name at a time and never
// through a link, and owner and mode are set on the new descriptor, so a link the customer put
// at a name cannot lead root's write, chown or chmod anywhere else.

// Opens the directory `relative` below `baseFd`, making each missing component with `mode` (the
// umask does not apply) and, when given, `newOwner`; existing directories keep their owner and
// mode. A link on the way, or something else than a directory, fails (ErrorCode::invalidInput:
// "open <path>: path leaves … or passes a symbolic link"). The handle is O_PATH, good for the
// *at calls below. `pathForErrors` names `baseFd`'s directory in error texts.
Result<UniqueFd> makeDirsAt(int baseFd, std::string_view relative, mode_t mode,
                            std::optional<Ownership> newOwner, const std::string& pathForErrors);

// Opens the existing directory `relative` below `baseFd` the same way, making nothing: a missing
// one fails with "open <path>: …" (ErrorCode::notFound).
Result<UniqueFd> openDirAt(int baseFd, std::string_view relative, const std::string& pathForErrors);

struct WriteAtOptions {
    mode_t mode = 0644;
    // The owner of the new file; unset: root's.
    std::optional<Ownership> owner{};
};

// Writes `content` as the entry `name` of the directory held by `dirFd`, aside: a new file under
// a random temporary name made with O_CREAT|O_EXCL|O_NOFOLLOW, owner and mode set on its
// descriptor, written, flushed and renamed over `name`. Readers see the old or the new file,
// never half of one; a link at `name` is replaced, not written through; a directory at `name`
// fails. On failure the temporary file is removed and `name` stays as it was. Errors read
// "<op> <dirPath>/<name>: <reason>".
Result<void> writeFileAt(int dirFd, std::string_view name, std::string_view content,
                         const WriteAtOptions& options, const std::string& dirPath);

// The same with content of any size: `fill` writes it into the new file's descriptor (its owner
// and mode already set) and returns its failure, which stops the write.
Result<void> writeFileAt(int dirFd, std::string_view name,
                         const std::function<Result<void>(int fd, const std::string& path)>& fill,
                         const WriteAtOptions& options, const std::string& dirPath);

}  // namespace tamrel::fs
