#include <fmt/format.h>

#include "backup/backup_handler.hpp"
#include "backup/restic_version.hpp"
#include "core/exec/checked_run.hpp"

namespace tamrel::backup {

Result<std::vector<ResticSnapshot>> BackupHandler::runResticForget(
    std::stop_token stop, const ResticEnv& env, std::int64_t keep,
    const std::string& ftpHost) const {
    // The empty group puts every snapshot of the repository into one group, so the newest `keep`
    // survive whatever host, paths or tags they have.
    ResticVersion version = installedResticVersion();
    std::vector<std::string> argv = resticCommand(
        version, {"restic", "forget"}, {"--group-by", "", "--keep-last", fmt::format("{}", keep)});
    LockWait lockWait(version, stop);
    exec::CheckedRun forget;
    do
        forget =
            exec::runChecked(argv, {.env = env, .capture = exec::Capture::combined, .stop = stop});
    while (!forget.ok() && lockWait.again(forget.said()));
    if (!forget.ok()) {
        return std::unexpected(forget.errorAs("restic forget"));
    }
    maybePrune(env, ftpHost);
    return listResticSnapshots(stop, env);
}

}  // namespace tamrel::backup
