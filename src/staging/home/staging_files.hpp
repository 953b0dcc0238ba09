#pragma once

#include <ctime>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "core/fs/unique_fd.hpp"
#include "staging/databases/staging_db.hpp"

namespace tamrel::staging {

// The files of a staging copy live in the customer's home, a tree the customer can change at
// any moment: root makes and removes directories there through handles only, and the copies run
// as the customer, so they hold the customer's rights and make the customer's files.

// Makes `path` (inside the customer's home `home`, checked) with its missing parents, each new
// one with `mode` and owned by the customer; a link on the way fails.
Result<void> makeStagingDir(const std::string& user, const std::string& home,
                            const std::string& path, mode_t mode);

// Removes `path` with everything in it without following a link (fs::removeTreeBeneath from
// the customer's home `home`). A path that is already gone counts as removed.
Result<void> removeStagingDir(const std::string& home, const std::string& path);

// rsync -a --no-devices --no-specials, then `options`, from `from`/ into `to`/, run as the
// customer under `limits`. Fails with "<run error>: <last line rsync wrote>".
Result<void> copyTreeAsCustomer(const std::string& user, const std::vector<std::string>& options,
                                const std::string& from, const std::string& to,
                                const DBLimits& limits);

// A new pre-push snapshot directory "<home>/.tamrel-prepush/<unix time>" for the second `now`,
// root's, 0700, empty, held open. The folder customer::prePushSnapshotsDir is root's and closed
// to everyone else (made when missing; anything else found under that name refuses): the
// customer owns the home and may rename that folder, but nothing in it, and root holds it by
// handle. When that name is taken (a push earlier in the same second),
// "-<random hex>" follows the time, so no two pushes share a directory. Returns its path and a
// handle.
struct SnapshotDir {
    std::string path;
    fs::UniqueFd fd;
};
Result<SnapshotDir> makeSnapshotDir(const std::string& home, std::time_t now = std::time(nullptr));

// Fails unless `dir.path`, reached beneath `home` without following a link, still leads to the
// directory held as `dir.fd`: the customer may have renamed the snapshot folder while root wrote,
// and the path answered must be where the snapshot is. "snapshot <path> was moved while it was
// written", or the error of opening the path.
Result<void> confirmSnapshotPath(const std::string& home, const SnapshotDir& dir);

// A new file `name` (mode 0600, root's) in the snapshot directory, made without following a
// link. Returns its descriptor.
Result<fs::UniqueFd> createSnapshotFile(const SnapshotDir& dir, const std::string& name);

}  // namespace tamrel::staging
