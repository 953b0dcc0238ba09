#include "backup/restic_backup.hpp"

#include "backup/backup_handler.hpp"
#include "core/exec/checked_run.hpp"

namespace tamrel::backup {

void removeStaleLocks(std::stop_token stop, const ResticEnv& env) {
    exec::runChecked({"restic", "unlock"},
                     {.env = env, .capture = exec::Capture::none, .stop = stop});
}

Result<ResticSummary> BackupHandler::runResticBackup(std::stop_token stop, const ResticEnv& env,
                                                     const std::vector<std::string>& paths) const {
    removeStaleLocks(stop, env);
    // No host name and no tags: restic records its default host name, and the retention groups
    // the repository's snapshots as one whatever they hold.
    std::vector<std::string> args{"backup", "--json", "--retry-lock", "5m",
                                  "--exclude=**/.local/share/containers"};
    args.insert(args.end(), paths.begin(), paths.end());
    WatchedRun run = runResticWatched(stop, env, args, times.watch);
    if (run.error) return wrap("restic backup", *run.error);
    return findResticSummary(run.output);
}

}  // namespace tamrel::backup
