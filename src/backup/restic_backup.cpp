#include "backup/restic_backup.hpp"

#include "backup/backup_handler.hpp"
#include "backup/restic_version.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/mount_root.hpp"

namespace tamrel::backup {

void removeStaleLocks(std::stop_token stop, const ResticEnv& env) {
    exec::runChecked({"restic", "unlock"},
                     {.env = env, .capture = exec::Capture::none, .stop = stop});
}

namespace {

// `path` as a restic pattern that matches it alone: its wildcard characters escaped.
std::string literalPattern(std::string_view path) {
    std::string pattern;
    for (char c : path) {
        if (c == '*' || c == '?' || c == '[' || c == '\\') pattern += '\\';
        pattern += c;
    }
    return pattern;
}

}  // namespace

std::vector<std::string> resticBackupArgs(const ResticVersion& version,
                                          const std::vector<std::string>& paths,
                                          const std::vector<std::string>& mounts) {
    // No host name and no tags: restic records its default host name, and the retention groups
    // the repository's snapshots as one whatever they hold.
    std::vector<std::string> tail{"--exclude=**/.local/share/containers"};
    for (const std::string& mount : mounts) tail.push_back("--exclude=" + literalPattern(mount));
    std::vector<std::string> args = resticCommand(version, {"backup", "--json"}, tail);
    args.insert(args.end(), paths.begin(), paths.end());
    return args;
}

Result<ResticSummary> BackupHandler::runResticBackup(std::stop_token stop, const ResticEnv& env,
                                                     const std::vector<std::string>& paths) const {
    removeStaleLocks(stop, env);
    ResticVersion version = installedResticVersion();
    std::vector<std::string> args = resticBackupArgs(version, paths, fs::mountPointsBelow(paths));
    LockWait lockWait(version, stop);
    WatchedRun run;
    do run = runResticWatched(stop, env, args, times.watch);
    while (run.error && lockWait.again(run.error->text()));
    if (run.error) return wrap("restic backup", *run.error);
    return findResticSummary(run.output);
}

}  // namespace tamrel::backup
