/*
 * Names, removes and queries a customer's older-style slice unit; removal deletes the unit file
 * under the name that the status query passes to systemctl, so both act on the same unit.
 */
#include "runtimes/slices/legacy_slice.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/exec/checked_run.hpp"
#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"

namespace tamrel::runtimes {

std::string legacySliceName(std::string_view user) {
    return "customer-" + std::string(user) + ".slice";
}

Result<void> removeLegacySlice(std::string_view user, const std::string& unitDir) {
    std::string path = unitDir + "/" + legacySliceName(user);
    // ENOENT falls through to the reload, so removing the same slice twice succeeds both times.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        // The reason is copied out of errno first, because the logging call may overwrite errno.
        std::string why = std::strerror(errno);
        logError("failed to remove systemd slice", {{"error", why}, {"path", path}});
        return fail(std::move(why));
    }
    (void)systemd::daemonReload();
    logInfo("systemd slice removed", {{"username", user}});
    return {};
}

Result<std::string> legacySliceStatus(std::string_view user, std::stop_token stop) {
    exec::CheckedRun run = systemd::show(
        legacySliceName(user), {"CPUUsageNSec", "MemoryCurrent", "TasksCurrent"}, std::move(stop));
    if (!run.ok()) return std::unexpected(run.error());
    return std::string(run.output());
}

}  // namespace tamrel::runtimes
