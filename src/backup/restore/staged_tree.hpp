#pragma once

#include <string>
#include <string_view>

#include "backup/private_stage.hpp"
#include "core/error/error.hpp"

namespace tamrel::backup {

// Restores into trees a customer can change (the homes under WEB_ROOT) go through a stage:
// restic writes into a private directory of root's (0700) made inside the destination's anchor,
// so on the same file system, and the entries are then moved into place from the anchor's
// handle, one name at a time, never through a link. What a customer placed in its home (a link
// where the snapshot has a directory, a link at a file's name, a link half-way down a restored
// path) is replaced or removed, never followed, so no file of the snapshot lands outside the home.

// A private directory "<anchor>/.tamrel-restore-XXXXXX" (mode 0700, root's), removed through
// handles with everything left in it when the object goes; making one removes the stages that
// unfinished restores left in the anchor (PrivateStage). `anchor` must be a directory only root
// can replace (WEB_ROOT); it is made with its missing parents (0755) when absent.
class RestoreStage {
  public:
    // Fails with "create restore stage in <anchor>: <reason>".
    static Result<RestoreStage> create(const std::string& anchor);

    const std::string& path() const { return dir_.path(); }
    const std::string& anchor() const { return dir_.parent(); }

  private:
    explicit RestoreStage(PrivateStage dir) : dir_(std::move(dir)) {}

    PrivateStage dir_;
};

// Moves what restic restored below `stagedDir` into `destDir` (a directory only root can
// replace), merging with what is there:
// - a directory of the snapshot is entered at the destination only as a real directory (opened
//   with O_NOFOLLOW); a link or another non-directory at its name is removed (never entered) and
//   the staged directory is renamed into its place; an existing directory gets the snapshot's
//   owner, mode and times through its handle;
// - any other entry of the snapshot (files, links, which stay links) is renamed over its name;
//   a real directory standing there is left alone and counts as a failure;
// - a mount point at the destination is not entered or replaced (a failure).
// Entries keep the owners and modes restic gave them. The moves go on past a failure; the first
// is returned: "restore <path>: <reason>".
Result<void> placeStagedTree(const std::string& stagedDir, const std::string& destDir);

}  // namespace tamrel::backup
