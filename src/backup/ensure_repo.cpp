#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "backup/backup_handler.hpp"
#include "backup/repo_state.hpp"
#include "core/exec/checked_run.hpp"

namespace tamrel::backup {

bool resticSaysRepoExists(std::string_view said) {
    // What restic says when asked to create a repository that is there already.
    constexpr std::array<std::string_view, 3> alreadyThere{"already initialized", "already exists",
                                                           "config file already"};
    return std::ranges::any_of(
        alreadyThere, [&](std::string_view phrase) { return said.find(phrase) != said.npos; });
}

Result<void> BackupHandler::ensureRepo(std::stop_token stop, const ResticEnv& env) const {
    auto listing = exec::runChecked({"restic", "snapshots", "--no-lock"},
                                    {.env = env, .capture = exec::Capture::none, .stop = stop});
    if (listing.ok()) return {};
    auto init = exec::runChecked({"restic", "init"},
                                 {.env = env, .capture = exec::Capture::combined, .stop = stop});
    if (init.ok()) {
        clearStalePruneState(env);
        return {};
    }
    // A wrong password also lands here: the repository is there, and the next command fails
    // with restic's own message. So does a concurrent first backup that created it meanwhile.
    std::string_view said = init.said();
    if (resticSaysRepoExists(said)) return {};
    return fail("restic init: " + std::string(said));
}

void BackupHandler::clearStalePruneState(const ResticEnv& env) const {
    auto key = repoKey(env);
    if (!key) return;
    std::string stateDir = pruneStateDir(*cfg);
    ::unlink(pruneErrorFile(stateDir, *key).c_str());
    ::unlink(pruneStampFile(stateDir, *key).c_str());
}

}  // namespace tamrel::backup
